// A modal layer: content above a full-window scrim in the document body; a press on the scrim closes.
import type { ComponentChildren } from 'preact';
import { createPortal } from 'preact/compat';

export function Scrim({ onClose, children }: { onClose: () => void; children: ComponentChildren }) {
  return createPortal(
    <div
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
