// The organise list's decisions, kept apart from its markup: what each candidate starts as, how
// the user's edits survive a reload, what counts as a change and what the screen says.
import { baseName, plural } from '../../lib/format';
import { savedSelection } from '../onboarding/logic';
import type { Decision, OrganizeAction, OrganizeApplyResult, OrganizeCandidate, ProjectSummary, RootRow } from '../../lib/types';

/** One decision kind as the screen offers it. */
export interface ActionInfo {
  key: OrganizeAction;
  label: string;
  description: string;
  /** Whether carrying it out puts files into the library folder. */
  needsLibrary: boolean;
}

/** The decision kinds, in the order every list shows them. */
export const ACTIONS: readonly ActionInfo[] = [
  {
    key: 'adopt',
    label: 'Make it a project here',
    description: 'Nothing moves. Vellora adds a small .vellora folder so it shows up as a project.',
    needsLibrary: false,
  },
  {
    key: 'move',
    label: 'Move into my library',
    description: 'The whole folder moves into your library; links inside it are kept.',
    needsLibrary: true,
  },
  {
    key: 'extract',
    label: 'Give it its own project',
    description: 'The session files move into a new project; media it uses is gathered in (copied if shared).',
    needsLibrary: true,
  },
  {
    key: 'copy',
    label: 'Copy into my library',
    description: 'A copy goes into a new project. The original stays exactly where it is.',
    needsLibrary: true,
  },
  { key: 'leave', label: 'Leave as it is', description: 'Stays indexed and searchable where it is.', needsLibrary: false },
  {
    key: 'ignore',
    label: 'Hide from suggestions',
    description: "Won't be suggested again. You can bring it back in Settings.",
    needsLibrary: false,
  },
];

const byKey = new Map(ACTIONS.map((a) => [a.key, a]));

/** The decision kind's entry; an unknown key (a newer back end) is shown by its name and needs nothing. */
export function actionInfo(key: OrganizeAction): ActionInfo {
  return byKey.get(key) ?? { key, label: key, description: '', needsLibrary: false };
}

/** The project type a new row starts with. */
export const DEFAULT_TEMPLATE = 'music-single';

/** What the user has chosen for one candidate. */
export interface RowRecord {
  action: OrganizeAction;
  name: string;
  client: string;
  templateId: string;
}

/** Row records by candidate id. */
export type Rows = Readonly<Record<string, RowRecord>>;

/** Which candidates are shown: all, one kind, or one DAW's. */
export type Filter = 'all' | 'folder' | 'loose' | { daw: string };

/** The decision a candidate starts at: the suggested one, or "leave" when that needs a library
 * the user hasn't chosen yet. */
export function defaultAction(candidate: OrganizeCandidate, hasLibrary: boolean): OrganizeAction {
  return !hasLibrary && actionInfo(candidate.recommended).needsLibrary ? 'leave' : candidate.recommended;
}

/** Whether `action` may stay a row's decision: offered for the candidate, and possible with or
 * without a library as things are now. */
function keepable(action: OrganizeAction, candidate: OrganizeCandidate, hasLibrary: boolean): boolean {
  if (!hasLibrary && actionInfo(action).needsLibrary) return false;
  return candidate.actions.includes(action);
}

/** The row records for a fresh list of candidates: new candidates get their defaults, edits of
 * candidates still offered are kept (a decision no longer possible falls back to the default),
 * records of candidates that are gone are dropped. Gives `rows` itself when nothing changed. */
export function rebuildRows(rows: Rows, candidates: readonly OrganizeCandidate[], hasLibrary: boolean): Rows {
  const out: Record<string, RowRecord> = {};
  let changed = Object.keys(rows).length !== candidates.length;
  for (const c of candidates) {
    const kept = rows[c.id];
    if (!kept) {
      out[c.id] = { action: defaultAction(c, hasLibrary), name: c.name, client: c.client, templateId: DEFAULT_TEMPLATE };
      changed = true;
    } else if (!keepable(kept.action, c, hasLibrary)) {
      out[c.id] = { ...kept, action: defaultAction(c, hasLibrary) };
      changed = true;
    } else {
      out[c.id] = kept;
    }
  }
  return changed ? out : rows;
}

/** Every row set to `action`, or (with null) back to its default; the other fields stay. */
export function setEveryAction(
  rows: Rows,
  candidates: readonly OrganizeCandidate[],
  hasLibrary: boolean,
  action: OrganizeAction | null,
): Rows {
  const out: Record<string, RowRecord> = { ...rows };
  for (const c of candidates) {
    const row = rows[c.id];
    if (!row) continue;
    const next = action ?? defaultAction(c, hasLibrary);
    if (row.action !== next) out[c.id] = { ...row, action: next };
  }
  return out;
}

/** Whether a filter shows a candidate. */
export function shows(filter: Filter, c: OrganizeCandidate): boolean {
  if (filter === 'all') return true;
  if (filter === 'folder' || filter === 'loose') return c.kind === filter;
  return c.daw === filter.daw;
}

/** The DAWs that occur among the candidates, in order of first occurrence. */
/** The DAWs among `present` that the setup's choice (`stored`, the "daws.selected" text) leaves
 * out, in the order given: the setup counted only the chosen ones. None when nothing readable was
 * stored. */
export function unchosenDaws(present: readonly string[], stored: string | undefined): string[] {
  const chosen = savedSelection(stored);
  return chosen === null ? [] : present.filter((d) => !chosen.includes(d));
}

export function candidateDaws(candidates: readonly OrganizeCandidate[]): string[] {
  const seen = new Set<string>();
  for (const c of candidates) seen.add(c.daw);
  return [...seen];
}

/** The candidates whose decision changes something ("leave" doesn't; "ignore" does). */
export function changedCandidates(candidates: readonly OrganizeCandidate[], rows: Rows): OrganizeCandidate[] {
  return candidates.filter((c) => rows[c.id] && rows[c.id].action !== 'leave');
}

/** What `organize_apply` is sent: one decision per change. */
export function decisionsFor(changes: readonly OrganizeCandidate[], rows: Rows): Decision[] {
  return changes.map((c) => {
    const r = rows[c.id];
    return { id: c.id, action: r.action, name: r.name, client: r.client, templateId: r.templateId };
  });
}

/** How many candidates have each decision (the suggested one where there is no row), keys in
 * order of first occurrence. */
export function decisionCounts(candidates: readonly OrganizeCandidate[], rows: Rows): [OrganizeAction, number][] {
  const counts = new Map<OrganizeAction, number>();
  for (const c of candidates) {
    const key = rows[c.id]?.action ?? c.recommended;
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  return [...counts];
}

/** The footer's summary: the counts except "leave". */
export function summaryText(counts: readonly [OrganizeAction, number][]): string {
  const parts = counts.filter(([key]) => key !== 'leave').map(([key, n]) => `${n} × ${actionInfo(key).label.toLowerCase()}`);
  return parts.length ? parts.join(' · ') : 'Choose what to do with each item';
}

/** Whether a library root is among the roots. */
export function hasLibraryRoot(roots: readonly RootRow[]): boolean {
  return roots.some((r) => r.kind === 'library');
}

/** The distinct clients of the projects, sorted, without the empty one. */
export function knownClients(projects: readonly ProjectSummary[]): string[] {
  const set = new Set<string>();
  for (const p of projects) if (p.meta.client) set.add(p.meta.client);
  return [...set].sort((a, b) => a.localeCompare(b));
}

/** The line above a candidate's location: its kind, how many sessions, when last saved. */
export function whereLine(c: OrganizeCandidate, saved: string): string {
  const kind = c.kind === 'folder' ? 'Project folder' : 'Loose file';
  return `${kind} · ${plural(c.sessions.length, 'session')} · saved ${saved}`;
}

/** Where a candidate is: the folder itself, or the shared folder a loose song sits in. */
export function locationText(c: OrganizeCandidate): string {
  return c.kind === 'folder' ? c.path : `${baseName(c.path)} (shared folder)`;
}

/** The name a row goes by where one is needed: the edited name, else the candidate's, else its folder's. */
export function rowTitle(c: OrganizeCandidate, row: RowRecord | undefined): string {
  return row?.name || c.name || baseName(c.path);
}

/** What a finished run says in its toast. */
export function runToast(result: OrganizeApplyResult): { text: string; bad: boolean } {
  const failed = result.outcomes.filter((o) => !o.ok).length;
  if (failed > 0) return { text: `Done with ${plural(failed, 'problem')}`, bad: true };
  return { text: `Organized ${plural(result.outcomes.length, 'item')}`, bad: false };
}

/** The bold line of the result box. */
export function runHeadline(result: OrganizeApplyResult): string {
  return `${plural(result.projectsCreated, 'project')} set up · ${result.filesMoved} moved · ${result.filesCopied} copied`;
}

/** The failed outcomes of a run as "{name}: {message}", named by the candidates still known. */
export function runProblems(result: OrganizeApplyResult, candidates: readonly OrganizeCandidate[]): string[] {
  const names = new Map(candidates.map((c) => [c.id, c.name]));
  return result.outcomes.filter((o) => !o.ok).map((o) => `${names.get(o.id) || 'Item'}: ${o.message}`);
}

/** The client folder a moved or copied item goes into: the library's folder of its client, or
 * "Unsorted" when no client is given (as organising names it). */
export function destinationFolder(library: string, client: string): string {
  return `${library.replace(/\/+$/, '')}/${client.trim() || 'Unsorted'}`;
}
