// One tooltip per page for every element with `data-tip` or `title`. The system tooltip is never
// shown: a `title` is moved into `data-tip` the first time its element is about to show one.

const SLOW_MS = 550;
const WARM_MS = 80;
const WARM_WINDOW_MS = 600;
const FOCUS_MS = 300;

function tipTarget(node: EventTarget | null): HTMLElement | null {
  let el = node instanceof Element ? node : null;
  while (el) {
    if (el instanceof HTMLElement || el instanceof SVGElement) {
      if (el.hasAttribute('data-tip') || el.hasAttribute('title')) return el as HTMLElement;
    }
    el = el.parentElement;
  }
  return null;
}

/** Mounts the tooltip layer once; returns a function that removes it (tests). */
export function mountTooltipLayer(doc: Document = document): () => void {
  const win = doc.defaultView!;
  const tip = doc.createElement('div');
  tip.id = 'app-tooltip';
  tip.setAttribute('role', 'tooltip');
  tip.className = 'tooltip';
  // Tooltips of a dialog's controls show above the page that the dialog makes inert.
  tip.setAttribute('data-modal-free', '');
  const text = doc.createElement('span');
  const arrow = doc.createElement('i');
  arrow.className = 'tooltip-arrow';
  tip.append(text, arrow);
  doc.body.appendChild(tip);

  let target: HTMLElement | null = null;
  let scheduled: HTMLElement | null = null;
  let timer: number | undefined;
  let showing = false;
  let hiddenAt = -Infinity;
  let frame = 0;
  let lastPointer: EventTarget | null = null;

  const hide = () => {
    win.clearTimeout(timer);
    timer = undefined;
    scheduled = null;
    if (target && target.getAttribute('aria-describedby') === 'app-tooltip') target.removeAttribute('aria-describedby');
    if (showing) hiddenAt = performance.now();
    showing = false;
    tip.classList.remove('on');
    tip.removeAttribute('data-side');
    text.textContent = '';
  };

  const show = (el: HTMLElement) => {
    // A dialog that opened while the pointer rested on its button made that button inert.
    if (scheduled !== el || !el.isConnected || el.closest('[inert]')) return;
    const title = el.getAttribute('title');
    if (title !== null) {
      el.setAttribute('data-tip', title);
      el.removeAttribute('title');
    }
    const content = (el.getAttribute('data-tip') ?? '').trim();
    if (!content) return;
    el.setAttribute('aria-describedby', 'app-tooltip');
    text.textContent = content;
    tip.style.left = '0px';
    tip.style.top = '0px';
    tip.style.transform = '';
    arrow.style.marginLeft = '';
    tip.classList.add('on');
    showing = true;
    const r = el.getBoundingClientRect();
    const t = tip.getBoundingClientRect();
    if (el.getAttribute('data-tip-side') === 'right') {
      tip.dataset.side = 'right';
      tip.style.left = `${r.right + 10}px`;
      tip.style.top = `${r.top + r.height / 2 - t.height / 2}px`;
      return;
    }
    const below = r.top < 64;
    tip.dataset.side = below ? 'below' : 'above';
    let left = r.left + r.width / 2 - t.width / 2;
    const maxLeft = win.innerWidth - 8 - t.width;
    const shift = left < 8 ? 8 - left : left > maxLeft ? maxLeft - left : 0;
    left += shift;
    tip.style.left = `${left}px`;
    tip.style.top = below ? `${r.bottom + 8}px` : `${r.top - 8 - t.height}px`;
    arrow.style.marginLeft = `${-shift}px`;
  };

  const schedule = (el: HTMLElement | null, delay?: number) => {
    if (el === target && (showing || scheduled === el)) return;
    if (!el) {
      hide();
      target = null;
      return;
    }
    const warm = showing || performance.now() - hiddenAt < WARM_WINDOW_MS;
    hide();
    target = el;
    scheduled = el;
    timer = win.setTimeout(() => show(el), delay ?? (warm ? WARM_MS : SLOW_MS));
  };

  const onMove = (e: PointerEvent) => {
    if (e.pointerType === 'touch') return;
    lastPointer = e.target;
    if (frame) return;
    frame = win.requestAnimationFrame(() => {
      frame = 0;
      schedule(tipTarget(lastPointer));
    });
  };
  const onFocus = (e: FocusEvent) => {
    const el = tipTarget(e.target);
    if (!el) return;
    let visible = false;
    try {
      visible = (e.target as Element).matches(':focus-visible');
    } catch {
      visible = false;
    }
    if (visible) schedule(el, FOCUS_MS);
  };
  const hideAndForget = () => {
    hide();
    target = null;
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'Escape') hideAndForget();
  };
  const onLeave = (e: PointerEvent) => {
    if (!e.relatedTarget) hideAndForget();
  };

  doc.addEventListener('pointermove', onMove, { passive: true });
  doc.addEventListener('pointerdown', hideAndForget, true);
  doc.addEventListener('focusin', onFocus);
  doc.addEventListener('focusout', hideAndForget);
  doc.addEventListener('keydown', onKey);
  doc.addEventListener('wheel', hideAndForget, { passive: true });
  doc.documentElement.addEventListener('pointerleave', onLeave);
  win.addEventListener('blur', hideAndForget);

  return () => {
    hideAndForget();
    doc.removeEventListener('pointermove', onMove);
    doc.removeEventListener('pointerdown', hideAndForget, true);
    doc.removeEventListener('focusin', onFocus);
    doc.removeEventListener('focusout', hideAndForget);
    doc.removeEventListener('keydown', onKey);
    doc.removeEventListener('wheel', hideAndForget);
    doc.documentElement.removeEventListener('pointerleave', onLeave);
    win.removeEventListener('blur', hideAndForget);
    tip.remove();
  };
}
