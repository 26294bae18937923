// Menus and popovers that open under a button close on Escape, and the focus goes back to that
// button so the keyboard carries on from where the menu was opened.
import type { RefObject } from 'preact';
import { useEffect, useRef } from 'preact/hooks';

/** While `open`, Escape calls `close` and focuses `opener`; once closed, a focus left on nothing goes to `opener`. */
export function useEscapeCloses(open: boolean, close: () => void, opener: RefObject<HTMLElement>) {
  const latest = useRef(close);
  latest.current = close;
  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      // A dialog opened over the page holds the keyboard; the menu behind it waits.
      if (e.key !== 'Escape' || e.defaultPrevented || opener.current?.closest('[inert]')) return;
      // Taken here so that a dialog the menu sits in stays open.
      e.preventDefault();
      latest.current();
      opener.current?.focus();
    };
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('keydown', onKey);
      // However the menu closed (an item chosen, the pointer leaving), a focus left on nothing
      // goes back to its button rather than to the top of the page.
      const focused = document.activeElement;
      const button = opener.current;
      if ((focused === null || focused === document.body) && button?.isConnected && !button.closest('[inert]')) {
        button.focus();
      }
    };
  }, [open]);
}
