// A cue at the foot of a scrolling dialog: while part of it lies below the fold (behind its
// sticky buttons), the foot casts a shadow and says so, and pressing the cue scrolls there.
import { useEffect, useState } from 'preact/hooks';
import { Icon } from './Icon';

/** Whether the element given to the returned ref scrolls and isn't scrolled to its end. */
export function useMoreBelow(): { ref: (el: HTMLElement | null) => void; el: HTMLElement | null; more: boolean } {
  const [el, ref] = useState<HTMLElement | null>(null);
  const [more, setMore] = useState(false);
  useEffect(() => {
    if (!el) return;
    const check = () => setMore(el.scrollHeight - el.scrollTop - el.clientHeight > 4);
    check();
    el.addEventListener('scroll', check, { passive: true });
    window.addEventListener('resize', check);
    // The content grows as fields appear (another library, a frame rate): looked at again then.
    const grows = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(check);
    grows?.observe(el);
    for (const child of Array.from(el.children)) grows?.observe(child);
    const changes = typeof MutationObserver === 'undefined' ? null : new MutationObserver(check);
    changes?.observe(el, { childList: true, subtree: true });
    return () => {
      el.removeEventListener('scroll', check);
      window.removeEventListener('resize', check);
      grows?.disconnect();
      changes?.disconnect();
    };
  }, [el]);
  return { ref, el, more: el !== null && more };
}

/** The cue itself, for the left end of the dialog's buttons. */
export function MoreBelowCue({ target }: { target: HTMLElement | null }) {
  return (
    <button
      type="button"
      class="link more-below"
      onClick={() => {
        target?.scrollTo({ top: target.scrollHeight, behavior: 'smooth' });
      }}
    >
      <Icon name="down" size={14} />
      More below
    </button>
  );
}
