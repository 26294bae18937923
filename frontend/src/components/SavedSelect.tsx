// A select whose choice is saved by a call. It never shows a choice as made before the answer:
// while the call runs it keeps the saved value and says what it is changing to; a refusal or a call that got no answer puts the saved
// value back and offers to try again.
import { useEffect, useState } from 'preact/hooks';
import { errorText } from '../lib/errors';

interface Props {
  /** The saved value, as the page last read it. */
  value: string;
  options: readonly string[];
  /** Saves a choice; resolves once the back end answered that it was made. */
  save: (value: string) => Promise<unknown>;
  /** Reports a failure's text (a toast), beside the inline "Not saved". */
  onError?: (text: string) => void;
  class?: string;
  label?: string;
  tip?: string;
}

type Change = { to: string; state: 'saving' | 'saved' } | { to: string; state: 'failed'; error: string };

export function SavedSelect(p: Props) {
  const [change, setChange] = useState<Change | null>(null);
  // The page read the value again: from here on it is the truth.
  useEffect(() => setChange(null), [p.value]);

  const send = (to: string) => {
    setChange({ to, state: 'saving' });
    p.save(to).then(
      () => setChange((c) => (c?.to === to ? { to, state: 'saved' } : c)),
      (e) => {
        const error = errorText(e);
        setChange((c) => (c?.to === to ? { to, state: 'failed', error } : c));
        p.onError?.(error);
      },
    );
  };

  const shown = change?.state === 'saved' ? change.to : p.value;
  const options = p.options.includes(shown) ? p.options : [shown, ...p.options];
  return (
    <span class="saved-select" aria-busy={change?.state === 'saving'}>
      <select
        class={p.class ?? 'select'}
        aria-label={p.label}
        data-tip={p.tip}
        value={shown}
        disabled={change?.state === 'saving'}
        onChange={(e) => {
          const to = e.currentTarget.value;
          // Back to what the page showed until the answer comes.
          e.currentTarget.value = shown;
          if (to !== shown) send(to);
        }}
      >
        {options.map((o) => (
          <option key={o} value={o}>
            {o}
          </option>
        ))}
      </select>
      {change?.state === 'saving' && (
        <span class="saved-note muted" role="status">
          Changing to {change.to}…
        </span>
      )}
      {change?.state === 'failed' && (
        <span class="saved-note bad" role="alert" data-tip={change.error}>
          Not saved.{' '}
          <button type="button" class="link" onClick={() => send(change.to)}>
            Try again
          </button>
        </span>
      )}
    </span>
  );
}
