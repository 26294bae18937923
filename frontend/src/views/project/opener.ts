// Opening a session and showing a folder from the project view and its drawer. Either can fail
// where no program takes the file; the failure is always said on screen.
import { base } from '../../lib/commands';
import { useShell } from '../../main/hooks';

/** `openSession` opens a session in its DAW and toasts what the back end says it did; `reveal` shows a
 * file or folder in the file manager. Failures come up as error toasts. */
export function useOpener() {
  const { toast, errorToast } = useShell();
  return {
    openSession: (path: string) =>
      base.openSession(path).then((answer) => {
        if (typeof answer === 'string' && answer !== '') toast(answer);
      }, errorToast),
    reveal: (path: string) => base.revealPath(path).catch(errorToast),
  };
}
