// Native file and folder dialogs. The back end is told while one is open, so the focus tracker
// doesn't take the dialog for the user leaving Vellora. In a browser against serve mode there is
// no native dialog on the user's screen (the program may run headless), so the path is typed in.
import { render, type ComponentChildren } from 'preact';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { base, command } from '../lib/commands';
import type { RootKind, RootRow } from '../lib/contract';
import { errorText } from '../lib/errors';
import { invoke, isDesktop } from '../lib/ipc';
import { Scrim } from './Scrim';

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
  await command('dialog_state', { open: true }).catch(() => {});
  try {
    if (!isDesktop()) return await typedPath(frozen);
    const answer = await invoke<string | string[] | null>(OPEN_DIALOG_COMMAND, { options: frozen });
    return answer ?? null;
  } finally {
    command('dialog_state', { open: false }).catch(() => {});
  }
}

function typedPath(options: DialogOptions): Promise<string | null> {
  return new Promise((resolve) => {
    const host = document.createElement('div');
    document.body.appendChild(host);
    const done = (path: string | null) => {
      render(null, host);
      host.remove();
      resolve(path);
    };
    render(<PathPrompt options={options} onDone={done} />, host);
  });
}

function PathPrompt({ options, onDone }: { options: DialogOptions; onDone: (path: string | null) => void }) {
  const [path, setPath] = useState(options.defaultPath ?? '');
  const field = useRef<HTMLInputElement>(null);
  // The autofocus attribute only acts when a page loads: the field is focused here instead.
  useLayoutEffect(() => field.current?.focus(), []);
  const title = options.title ?? (options.directory ? 'Choose a folder' : 'Choose a file');
  const submit = (e: Event) => {
    e.preventDefault();
    const text = path.trim();
    if (text) onDone(text);
  };
  return (
    <Scrim onClose={() => onDone(null)}>
      <form
        class="dialog"
        role="dialog"
        aria-modal="true"
        aria-label={title}
        onSubmit={submit}
      >
        <h2>{title}</h2>
        <p class="muted">Type the full path of the {options.directory ? 'folder' : 'file'} on the computer Vellora runs on.</p>
        <input
          class="text-input"
          type="text"
          aria-label={options.directory ? 'Folder path' : 'File path'}
          placeholder={options.directory ? '/home/you/Music/Projects' : '/home/you/Music/file.wav'}
          value={path}
          onInput={(e) => setPath(e.currentTarget.value)}
          ref={field}
        />
        <div class="dialog-actions">
          <button type="button" class="btn" onClick={() => onDone(null)}>
            Cancel
          </button>
          <button type="submit" class="btn accent" disabled={path.trim() === ''}>
            Choose
          </button>
        </div>
      </form>
    </Scrim>
  );
}

/** True for the refusal of a folder that isn't there (yet), which the page offers to make. */
export function isMissingFolder(e: unknown): boolean {
  return errorText(e).endsWith(" doesn't exist");
}

/** Adds a folder to the library; a typed folder that isn't there yet is offered to be made
 * ("Create it"), as the setup offers. Resolves with the new root, or null when the user chose
 * not to make it; other refusals reject as `add_root` does. */
export async function addRootOfferingCreate(path: string, kind: RootKind): Promise<RootRow | null> {
  const done = await offeringCreate(path, (create) => base.addRoot(path, kind, create));
  return done && done[0];
}

/** Runs `attempt(false)`; when it is refused because the folder at `path` isn't there yet, asks
 * whether to make it and runs `attempt(true)` on a yes. Resolves with the answer in a one-item
 * list, or null when the user said no; other refusals reject. */
export async function offeringCreate<T>(path: string, attempt: (create: boolean) => Promise<T>): Promise<[T] | null> {
  try {
    return [await attempt(false)];
  } catch (e) {
    if (!isMissingFolder(e)) throw e;
  }
  if (!(await askToCreate(path))) return null;
  return [await attempt(true)];
}

/** Asks whether to make the folder at `path`, which isn't there yet. */
function askToCreate(path: string): Promise<boolean> {
  return askFirst({
    title: 'Create this folder?',
    body: (
      <>
        There's no folder at <span class="mono">{path}</span> yet.
      </>
    ),
    yes: 'Create it',
  });
}

/** A question in a dialog of its own, with Cancel and the `yes` button (focused); resolves with
 * the answer. Escape and a press beside the dialog answer no. */
export function askFirst({ title, body, yes }: { title: string; body: ComponentChildren; yes: string }): Promise<boolean> {
  return new Promise((resolve) => {
    const host = document.createElement('div');
    document.body.appendChild(host);
    const done = (answer: boolean) => {
      render(null, host);
      host.remove();
      resolve(answer);
    };
    render(
      <Scrim onClose={() => done(false)}>
        <div class="dialog" role="dialog" aria-modal="true" aria-label={title}>
          <h2>{title}</h2>
          <p>{body}</p>
          <div class="dialog-actions">
            <button type="button" class="btn" onClick={() => done(false)}>
              Cancel
            </button>
            <button type="button" class="btn accent" data-autofocus onClick={() => done(true)}>
              {yes}
            </button>
          </div>
        </div>
      </Scrim>,
      host,
    );
  });
}
