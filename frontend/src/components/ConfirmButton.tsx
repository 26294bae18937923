// A button whose action can't be taken back asks first, in place: the question with "Keep" and
// the action itself. "Keep" takes the focus, so Enter pressed out of habit keeps things as they are.
import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { useOnce } from '../lib/once';

interface Props {
  /** The button's text, and the confirming button's. */
  label: string;
  tip: string;
  /** What is asked, naming what the action does. */
  question: ComponentChildren;
  /** The action; it reports its own failures. */
  onConfirm: () => Promise<unknown>;
}

export function ConfirmButton({ label, tip, question, onConfirm }: Props) {
  const [asking, setAsking] = useState(false);
  const acting = useOnce();
  const keep = useRef<HTMLButtonElement>(null);
  const first = useRef<HTMLButtonElement>(null);
  const wasAsking = useRef(false);
  useLayoutEffect(() => {
    if (asking) keep.current?.focus();
    else if (wasAsking.current) first.current?.focus();
    wasAsking.current = asking;
  }, [asking]);

  if (!asking) {
    return (
      <button ref={first} type="button" class="btn small" data-tip={tip} onClick={() => setAsking(true)}>
        {label}
      </button>
    );
  }
  return (
    <span
      class="confirm-inline"
      role="group"
      aria-label={label}
      onKeyDown={(e) => {
        if (e.key === 'Escape') {
          e.stopPropagation();
          setAsking(false);
        }
      }}
    >
      <span class="confirm-question">{question}</span>
      <button
        type="button"
        class="btn small accent"
        disabled={acting.busy}
        onClick={() => void acting.run(() => onConfirm().finally(() => setAsking(false)))}
      >
        {label}
      </button>
      <button ref={keep} type="button" class="btn small" onClick={() => setAsking(false)}>
        Keep
      </button>
    </span>
  );
}
