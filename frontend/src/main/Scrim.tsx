// Modal layers: the scrim with its dialog, the setup wizard, the typed-path prompt. The topmost
// layer owns the keyboard: focus starts inside it, Tab and Shift+Tab stay inside it, Escape closes
// it where it may be closed, everything else on the page is inert (no pointer, no focus, hidden from
// assistive technology), and when it goes the focus goes back to where it was when it opened.
import type { ComponentChildren, RefObject } from 'preact';
import { createPortal } from 'preact/compat';
import { useLayoutEffect, useRef } from 'preact/hooks';
import { layerChanged } from './settle';

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), ' +
  'textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/** Marks a body-level element that stays live above every modal layer (toasts, the tooltip). */
export const MODAL_FREE = 'data-modal-free';

interface Layer {
  el: HTMLElement;
  /** The window's shortcuts still act while this layer is on top (the search palette). */
  keepsShortcuts: boolean;
}

/** The open layers, oldest first; only the last one answers keys. */
const layers: Layer[] = [];
/** The elements this module made inert, so it never lifts an `inert` that someone else set. */
const madeInert = new Set<Element>();

function focusables(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((el) => !el.closest('[inert]'));
}

/** The first control a layer wants focused: one marked `data-autofocus`, else the first it has. */
export function focusInto(root: HTMLElement) {
  const marked = root.querySelector<HTMLElement>('[data-autofocus]');
  (marked && !marked.closest('[inert]') ? marked : (focusables(root)[0] ?? root)).focus();
}

/** True while no modal layer is open, or the one on top leaves the window's shortcuts on. */
export function shortcutsAllowed(): boolean {
  return layers.length === 0 || layers[layers.length - 1].keepsShortcuts;
}

// Everything in the body beside the top layer's own branch becomes inert; what was inert only
// because of an earlier layer comes back when that layer is the top again or goes.
function applyInert() {
  const top = layers[layers.length - 1]?.el;
  let branch: Element | null = top ?? null;
  while (branch && branch.parentElement !== document.body) branch = branch.parentElement;
  const want = new Set<Element>();
  if (top) {
    for (const child of Array.from(document.body.children)) {
      if (child !== branch && !child.hasAttribute(MODAL_FREE)) want.add(child);
    }
  }
  for (const el of Array.from(madeInert)) {
    if (!want.has(el)) {
      el.removeAttribute('inert');
      madeInert.delete(el);
    }
  }
  for (const el of want) {
    if (!el.hasAttribute('inert')) {
      el.setAttribute('inert', '');
      madeInert.add(el);
    }
  }
}

/**
 * Makes the element, rendered straight into the document body, a modal layer while it is mounted. `onClose` is what Escape does; without it
 * Escape leaves the layer open.
 */
export function useModalLayer(
  ref: RefObject<HTMLElement>,
  opts: { onClose?: () => void; keepsShortcuts?: boolean } = {},
) {
  const close = useRef(opts.onClose);
  close.current = opts.onClose;

  // Taken before the content's own layout effects move the focus into it.
  useLayoutEffect(() => {
    const el = ref.current!;
    const opener = document.activeElement as HTMLElement | null;
    const layer: Layer = { el, keepsShortcuts: opts.keepsShortcuts === true };
    layers.push(layer);
    applyInert();
    layerChanged();
    return () => {
      layers.splice(layers.indexOf(layer), 1);
      applyInert();
      layerChanged();
      if (opener && opener !== document.body && opener.isConnected && !opener.closest('[inert]')) opener.focus();
      else if (layers.length > 0) focusInto(layers[layers.length - 1].el);
    };
  }, []);

  // From the moment the layer is shown: a key pressed at once must already reach it.
  useLayoutEffect(() => {
    const el = ref.current!;
    if (!el.contains(document.activeElement)) focusInto(el);
    const onKey = (e: KeyboardEvent) => {
      if (layers[layers.length - 1]?.el !== el) return;
      if (e.key === 'Escape') {
        // A control that handled Escape itself (an open list, the palette's field) has done so.
        if (e.defaultPrevented || !close.current) return;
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
}

export function Scrim({
  onClose,
  keepsShortcuts,
  children,
}: {
  onClose: () => void;
  keepsShortcuts?: boolean;
  children: ComponentChildren;
}) {
  const root = useRef<HTMLDivElement>(null);
  useModalLayer(root, { onClose, keepsShortcuts });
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
