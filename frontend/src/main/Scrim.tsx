// A modal layer: content above a full-window scrim in the document body; a press on the scrim closes.
// The topmost layer owns the keyboard: Escape closes it, Tab and Shift+Tab stay inside it, and
// when it goes the focus goes back to where it was when it opened.
import type { ComponentChildren } from 'preact';
import { createPortal } from 'preact/compat';
import { useLayoutEffect, useRef } from 'preact/hooks';

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), ' +
  'textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/** The open layers, oldest first; only the last one answers keys. */
const layers: HTMLElement[] = [];

function focusables(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((el) => !el.closest('[inert]'));
}

export function Scrim({ onClose, children }: { onClose: () => void; children: ComponentChildren }) {
  const root = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  close.current = onClose;

  // Taken before the content's own layout effects move the focus into it.
  useLayoutEffect(() => {
    const el = root.current!;
    const opener = document.activeElement as HTMLElement | null;
    layers.push(el);
    return () => {
      layers.splice(layers.indexOf(el), 1);
      if (opener && opener !== document.body && opener.isConnected) opener.focus();
      else if (layers.length > 0) focusables(layers[layers.length - 1])[0]?.focus();
    };
  }, []);

  // From the moment the layer is shown: a key pressed at once must already reach it.
  useLayoutEffect(() => {
    const el = root.current!;
    if (!el.contains(document.activeElement)) focusables(el)[0]?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (layers[layers.length - 1] !== el) return;
      if (e.key === 'Escape') {
        // A control that handled Escape itself (an open list, the palette's field) has done so.
        if (e.defaultPrevented) return;
        e.preventDefault();
        close.current();
      } else if (e.key === 'Tab') {
        const list = focusables(el);
        if (list.length === 0) {
          e.preventDefault();
          return;
        }
        const first = list[0];
        const last = list[list.length - 1];
        const at = document.activeElement;
        if (!el.contains(at) || (e.shiftKey && at === first) || (!e.shiftKey && at === last)) {
          e.preventDefault();
          (e.shiftKey ? last : first).focus();
        }
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  return createPortal(
    <div
      ref={root}
      class="scrim"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      {children}
    </div>,
    document.body,
  );
}
