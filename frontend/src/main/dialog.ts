// Native file and folder dialogs. The back end is told while one is open, so the focus tracker
// doesn't take the dialog for the user leaving Vellora.
import { invoke } from '../lib/ipc';

/** What a native dialog is asked for. */
export interface DialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
  filters?: { name: string; extensions: string[] }[];
}

/** The shell's command that shows the native open dialog. */
export const OPEN_DIALOG_COMMAND = 'open_dialog';

/** Shows a native open dialog; resolves with the chosen path(s), or null when cancelled. */
export async function openNativeDialog(options: DialogOptions): Promise<string | string[] | null> {
  const frozen = Object.freeze({ ...options });
  await invoke('dialog_state', { open: true }).catch(() => {});
  try {
    const answer = await invoke(OPEN_DIALOG_COMMAND, { options: frozen });
    return answer ?? null;
  } finally {
    invoke('dialog_state', { open: false }).catch(() => {});
  }
}
