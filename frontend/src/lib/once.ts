// Buttons that create something (a unit, a note, a template) act once per press: a second click
// or a repeated Enter while the first call is still in flight would make a second one.
import { useRef, useState } from 'preact/hooks';

/** An action that runs one call at a time: `run` does nothing while a call it started is in
 * flight, and `busy` is true meanwhile so the control can show it. The work reports its own
 * failures. */
export function useOnce(): { busy: boolean; run: (work: () => Promise<unknown>) => Promise<void> } {
  const inFlight = useRef(false);
  const [busy, setBusy] = useState(false);
  const run = async (work: () => Promise<unknown>) => {
    if (inFlight.current) return;
    inFlight.current = true;
    setBusy(true);
    try {
      await work();
    } finally {
      inFlight.current = false;
      setBusy(false);
    }
  };
  return { busy, run };
}
