// Opening a session and showing a file or folder, from any view. Either can fail
// where no program takes the file; the failure is always said on screen.
import { useMemo } from 'preact/hooks';
import { base } from '../lib/commands';
import { useShell } from './hooks';

/** `openSession` opens a session in its DAW and toasts what the back end says it did; `reveal` shows a
 * file or folder in the file manager. Failures come up as error toasts. */
export function useOpener() {
  const { toast, errorToast } = useShell();
  // The same functions from render to render, so rows that take them can skip rendering.
  return useMemo(
    () => ({
      openSession: (path: string) =>
        base.openSession(path).then((answer) => {
          if (typeof answer === 'string' && answer !== '') toast(answer);
        }, errorToast),
      reveal: (path: string) => base.revealPath(path).catch(errorToast),
    }),
    [toast, errorToast],
  );
}
