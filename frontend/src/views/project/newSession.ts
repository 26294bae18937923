// The new session box's choices: which DAW it starts on, what that DAW will do, which templates
// it offers, and how an answer reads.
import { dawName } from '../../lib/daws';
import type { DawTemplate, NewSessionResult } from '../../lib/types';

/** The DAW the box shows: the project's own, else the "new.daw" setting once known, else REAPER. */
export function initialDaw(projectDaw: string, setting: string | null | undefined): string {
  if (projectDaw) return projectDaw;
  if (setting) return setting;
  return 'reaper';
}

/** The DAW templates kept for `daw`, in the store's order. */
export function templatesFor(templates: readonly DawTemplate[], daw: string): DawTemplate[] {
  return templates.filter((t) => t.daw === daw);
}

const DAW_MADE: Record<string, string> = { 'pro-tools': 'Pro Tools', audacity: 'Audacity', resolve: 'Resolve' };
const DAWPROJECT = new Set(['bitwig', 'studio-pro', 'cubase']);

/** One sentence on what "Create and open" does for `daw`. */
export function whatItDoes(daw: string, templateCount: number, running: readonly string[]): string {
  if (templateCount > 0) return 'Copies your starting session';
  if (daw === 'reaper') return 'A new, empty REAPER project';
  if (DAWPROJECT.has(daw)) return `A DAWproject file that ${dawName(daw)} opens`;
  const made = DAW_MADE[daw];
  if (made) return running.includes(daw) ? `Created in ${made}, which is open` : `Created in ${made} once it's open`;
  return 'Needs one empty session of yours to copy';
}

/** The tooltip of "Create and open": the file it will make, or the DAWproject file already
 * waiting in the folder (`waiting`), which a DAWproject DAW is given again and any other DAW's
 * session is numbered after. */
export function createTip(does: string, what: string, unitFolder: string | null, daw: string, waiting: string | null = null): string {
  const where = `in this ${unitFolder ? "track's" : "project's"} folder`;
  const name = waiting?.split('/').pop() ?? '';
  if (waiting && DAWPROJECT.has(daw)) return `Opens ${name} again, the DAWproject file waiting ${where}`;
  const taken = /_v(\d{1,4})\.dawproject$/i.exec(name);
  const next = taken ? String(Number(taken[1]) + 1).padStart(3, '0') : '001';
  return `${does}, named ${what}_v${next}, ${where}`;
}

/** The toast after a session was made; none when nothing was made (the box shows the answer). */
export function resultToast(r: NewSessionResult, daw: string): { text: string; bad: boolean } | null {
  if (!r.path) return null;
  // The box always asks to open what it makes: a session made but not opened means the opening
  // failed, and the message says why. That is shown as a failure, not as a success.
  if (!r.opened) return { text: r.message, bad: true };
  const text = r.message.endsWith('.') ? r.message.slice(0, -1) : r.message;
  return { text: `${text}. Opening ${dawName(daw)}…`, bad: false };
}

/** Sessions of Logic Pro and GarageBand are bundles, chosen as folders. */
export function choosesFolder(daw: string): boolean {
  return daw === 'logic' || daw === 'garageband';
}

/** "Or start from" shows only while nothing was made yet and there is a choice to make. */
export function offersTemplates(templateCount: number, result: NewSessionResult | null): boolean {
  return result === null && templateCount > 1;
}
