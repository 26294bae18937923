// Where new work goes: the library folder named by "new.library", which the setup's library
// step and Settings change. Choosing a folder that is a library folder already only points new
// work at it; a folder that is only indexed becomes a library folder once the user agrees.
import { base } from '../../lib/commands';
import type { RootRow } from '../../lib/contract';
import { NEW_LIBRARY_SETTING } from '../../lib/newProject';
import { askFirst, offeringCreate } from '../../main/dialog';

/** The root a chosen folder already is, by its path (a trailing "/" aside), or undefined. */
export function rootAt(roots: readonly RootRow[], path: string): RootRow | undefined {
  const bare = (p: string) => (p.length > 1 ? p.replace(/\/+$/, '') : p);
  return roots.find((r) => bare(r.path) === bare(path));
}

/** Makes `path` the folder new work goes to: a library folder is taken as it is, an indexed one
 * becomes a library folder after asking, any other is added as a library folder (`create`: made
 * first). Resolves with the library folder new work goes to now, or null when the user said no;
 * a refusal of `add_root` (a folder that doesn't exist among them) rejects with nothing changed. */
export async function pointNewWorkAt(path: string, create = false): Promise<string | null> {
  const known = rootAt(await base.listRoots(), path);
  let library: string;
  if (known?.kind === 'library') {
    library = known.path;
  } else {
    if (known && !(await askIndexedToLibrary(known.path))) return null;
    library = (await base.addRoot(known?.path ?? path, 'library', create)).path;
  }
  await base.setSetting(NEW_LIBRARY_SETTING, library);
  return library;
}

/** `pointNewWorkAt`, where a folder that isn't there yet is offered to be made in a dialog of its
 * own. */
export async function pointNewWorkOfferingCreate(path: string): Promise<string | null> {
  const done = await offeringCreate(path, (create) => pointNewWorkAt(path, create));
  return done && done[0];
}

function askIndexedToLibrary(path: string): Promise<boolean> {
  return askFirst({
    title: 'Make it a library folder?',
    body: (
      <>
        <span class="mono">{path}</span> is indexed: Vellora only searches it. To take new projects it becomes a library
        folder, where new projects are created one folder per client and Organize can move sessions in. Nothing in it
        moves now.
      </>
    ),
    yes: 'Make it a library folder',
  });
}
