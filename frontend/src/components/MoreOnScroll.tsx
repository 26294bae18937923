// The end of a long list that grows as it is scrolled: asks for more when it comes within a few
// screens of the scrolled view.
import { useEffect, useRef } from 'preact/hooks';

export function MoreOnScroll({ onNear, class: cls }: { onNear: () => void; class: string }) {
  const ref = useRef<HTMLDivElement>(null);
  const near = useRef(onNear);
  near.current = onNear;
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    if (typeof IntersectionObserver === 'undefined') {
      near.current();
      return;
    }
    // A fresh observer after every growth reports at once whether the end is still near.
    const observer = new IntersectionObserver((entries) => entries.some((e) => e.isIntersecting) && near.current(), {
      root: el.closest('.scroll'),
      rootMargin: '1600px 0px',
    });
    observer.observe(el);
    return () => observer.disconnect();
  });
  return <div ref={ref} class={cls} aria-hidden="true" />;
}
