// What a view or dialog that this build doesn't have yet shows in its place.
import { Scrim } from '../main/Scrim';

export function Placeholder({ title }: { title: string }) {
  return (
    <section class="page-col placeholder">
      <h1>{title} isn't available in this build yet</h1>
      <p class="muted">It will appear here once it is part of Vellora.</p>
    </section>
  );
}

export function PlaceholderDialog({ title, what, onClose }: { title: string; what: string; onClose: () => void }) {
  return (
    <Scrim onClose={onClose}>
      <div class="dialog" role="dialog" aria-modal="true" aria-label={title}>
        <h2>{title}</h2>
        <p class="muted">{what} isn't available in this build yet.</p>
        <div class="dialog-actions">
          <button type="button" class="btn" onClick={onClose} autoFocus>
            Close
          </button>
        </div>
      </div>
    </Scrim>
  );
}
