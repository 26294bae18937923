// The library's filters, sort order and grouping: pure functions over `list_projects` rows.
import { shortDate } from './format';
import type { LiveView, ProjectSummary } from './types';

/** The library's filter record, kept in local storage. */
export interface LibraryFilters {
  type: string;
  status: string;
  client: string;
  daw: string;
  due: string;
  q: string;
  sort: string;
  byClient: boolean;
}

export const FILTERS_KEY = 'library.filters';

export const DEFAULT_FILTERS: Readonly<LibraryFilters> = Object.freeze({
  type: 'All',
  status: 'open',
  client: '',
  daw: '',
  due: 'any',
  q: '',
  sort: 'recent',
  byClient: true,
});

/** The stored filters laid over the defaults; the query is never restored. */
export function readFilters(stored: string | null): LibraryFilters {
  let parsed: unknown = null;
  try {
    parsed = stored === null ? null : JSON.parse(stored);
  } catch {
    parsed = null;
  }
  if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) return { ...DEFAULT_FILTERS };
  return { ...DEFAULT_FILTERS, ...(parsed as Partial<LibraryFilters>), q: '' };
}

/** Whether any filter narrows the list (sort and grouping don't count). */
export function filtersActive(f: LibraryFilters): boolean {
  return (
    f.type !== 'All' || f.status !== 'open' || f.client !== '' || f.daw !== '' || f.due !== 'any' || f.q.trim() !== ''
  );
}

const collator = new Intl.Collator();
export const localeCompare = collator.compare;

/** The choices the filter controls offer, from every project. */
export function filterChoices(projects: readonly ProjectSummary[]) {
  const types = new Set<string>();
  const clients = new Set<string>();
  const daws = new Set<string>();
  for (const p of projects) {
    types.add(p.meta.category);
    // A project without a client adds no blank choice beside "All clients".
    if (p.meta.client.trim() !== '') clients.add(p.meta.client);
    for (const d of p.daws) daws.add(d);
  }
  return {
    types: ['All', ...[...types].sort()],
    clients: [...clients].sort(localeCompare),
    daws: [...daws].sort(),
  };
}

/** The due date's instant in ms, or null when there is none or it can't be read. A bare date is midnight UTC. */
export function dueTime(due: string | null | undefined): number | null {
  if (!due) return null;
  const t = Date.parse(due);
  return Number.isNaN(t) ? null : t;
}

const DAY_MS = 86_400_000;

/** Whether a project is overdue: still open (Active or On hold) and more than a full day past
 * midnight UTC at the start of its due date. The card and the "Overdue" filter both ask here, so
 * a finished project is never listed as overdue while its card says otherwise. */
export function isOverdue(due: string | null | undefined, status: string, now: number = Date.now()): boolean {
  if (status !== 'Active' && status !== 'On hold') return false;
  const t = dueTime(due);
  return t !== null && (t - now) / DAY_MS < -1;
}

/** A project's due date as the views show it: "Due Jan 1, 2020", marked when it has passed
 * while the project is still open (Active or On hold). */
export function dueLabel(due: string, status: string, now: number = Date.now()): { text: string; overdue: boolean } {
  const overdue = isOverdue(due, status, now);
  return { text: `Due ${shortDate(due, now)}${overdue ? ' · overdue' : ''}`, overdue };
}

function passesDue(due: string | null | undefined, status: string, filter: string, now: number): boolean {
  if (filter === 'any') return true;
  if (filter === 'none') return !due;
  const t = dueTime(due);
  if (t === null) return false;
  const days = (t - now) / DAY_MS;
  switch (filter) {
    case 'overdue':
      return isOverdue(due, status, now);
    case 'week':
      return days >= -1 && days <= 7;
    case 'month':
      return days >= -1 && days <= 30;
    default:
      return true;
  }
}

/** The projects every filter lets through, in their given order. `now` is in ms. */
export function filterProjects(
  projects: readonly ProjectSummary[],
  f: LibraryFilters,
  now: number = Date.now(),
): ProjectSummary[] {
  const q = f.q.trim().toLowerCase();
  return projects.filter((p) => {
    const m = p.meta;
    if (f.type !== 'All' && m.category !== f.type) return false;
    if (f.status === 'open') {
      if (m.status !== 'Active' && m.status !== 'On hold') return false;
    } else if (f.status !== 'all' && m.status !== f.status) return false;
    if (f.client !== '' && m.client !== f.client) return false;
    if (f.daw !== '' && !p.daws.includes(f.daw)) return false;
    if (!passesDue(m.due, m.status, f.due, now)) return false;
    if (q !== '') {
      const text = `${m.name} ${m.client} ${m.kind ?? ''}`.toLowerCase();
      if (!text.includes(q)) return false;
    }
    return true;
  });
}

function doneRatio(p: ProjectSummary): number {
  return p.unitsTotal > 0 ? p.unitsDone / p.unitsTotal : 1;
}

/** The projects in the chosen order; a stable sort, so ties keep the given order. */
export function sortProjects(projects: readonly ProjectSummary[], sort: string): ProjectSummary[] {
  const list = [...projects];
  switch (sort) {
    case 'recent':
      return list.sort((a, b) => (b.lastModified ?? 0) - (a.lastModified ?? 0));
    case 'due': {
      const key = new Map(list.map((p) => [p, dueTime(p.meta.due)]));
      return list.sort((a, b) => {
        const x = key.get(a)!;
        const y = key.get(b)!;
        if (x === null || y === null) return x === null ? (y === null ? 0 : 1) : -1;
        return x - y;
      });
    }
    case 'name':
      return list.sort((a, b) => localeCompare(a.meta.name, b.meta.name));
    case 'progress':
      return list.sort((a, b) => doneRatio(a) - doneRatio(b));
    default:
      return list;
  }
}

/** One section of the library: a client (empty for no heading) and its cards. */
export interface LibraryGroup {
  client: string;
  projects: ProjectSummary[];
}

/** Sections per client in order of first appearance (alphabetical when sorting by name), or one grid. */
export function groupProjects(sorted: readonly ProjectSummary[], byClient: boolean, sort: string): LibraryGroup[] {
  if (!byClient) return [{ client: '', projects: [...sorted] }];
  const groups = new Map<string, LibraryGroup>();
  for (const p of sorted) {
    let g = groups.get(p.meta.client);
    if (!g) groups.set(p.meta.client, (g = { client: p.meta.client, projects: [] }));
    g.projects.push(p);
  }
  const list = [...groups.values()];
  if (sort === 'name') list.sort((a, b) => localeCompare(a.client, b.client));
  return list;
}

/** Whether a file path lies inside a folder (the folder's path followed by a separator). */
export function isInside(file: string, folder: string): boolean {
  return file.startsWith(`${folder}/`) || file.startsWith(`${folder}\\`);
}

/** The project that holds the REAPER project open now, if any. */
export function openNowProject(projects: readonly ProjectSummary[], live: LiveView): ProjectSummary | null {
  const path = live.reaper?.project?.path;
  if (!path) return null;
  return projects.find((p) => isInside(path, p.path)) ?? null;
}

/** The paths of every session open now in a DAW that is sure of it. */
export function livePaths(live: LiveView): string[] {
  const paths: (string | null | undefined)[] = [live.reaper?.project?.path, live.protools?.path];
  for (const c of live.connected ?? []) if (c.confident) paths.push(c.path);
  return paths.filter((p): p is string => !!p);
}

/** The ids of the projects that hold a session open now. */
export function liveProjectIds(projects: readonly ProjectSummary[], live: LiveView): Set<string> {
  const paths = livePaths(live);
  const ids = new Set<string>();
  if (paths.length === 0) return ids;
  for (const p of projects) if (paths.some((f) => isInside(f, p.path))) ids.add(p.meta.id);
  return ids;
}

/** Done units as a whole percentage; 0 without units. */
export function progressPercent(p: ProjectSummary): number {
  return p.unitsTotal > 0 ? Math.round((p.unitsDone / p.unitsTotal) * 100) : 0;
}

/** Bar heights in percent of the activity strip: filled days scale to the busiest day. */
export function activityBars(activity: readonly number[]): { height: number; filled: boolean }[] {
  const max = Math.max(1, ...activity);
  return activity.map((n) => (n > 0 ? { height: 18 + (n / max) * 82, filled: true } : { height: 12, filled: false }));
}

/** The project's unit noun: its unit label lower-cased, plural unless there is exactly one. */
export function unitNoun(label: string | null | undefined, total: number): string {
  const word = (label || 'unit').toLowerCase();
  return total === 1 ? word : `${word}s`;
}

const labelCache = new WeakMap<readonly ProjectSummary[], Map<string, string>>();

/** What tells a project apart from others of the same name and client, by id: the year it was
 * made, or its folder when the years are the same too; empty for a project with no namesake. */
export function projectTells(projects: readonly ProjectSummary[]): Map<string, string> {
  const cached = labelCache.get(projects);
  if (cached) return cached;
  const key = (p: ProjectSummary) => `${p.meta.name.trim().toLowerCase()}\n${p.meta.client.trim().toLowerCase()}`;
  const alike = new Map<string, ProjectSummary[]>();
  for (const p of projects) alike.set(key(p), [...(alike.get(key(p)) ?? []), p]);
  const year = (p: ProjectSummary) => p.meta.createdAt.slice(0, 4);
  const labels = new Map<string, string>();
  for (const p of projects) {
    const group = alike.get(key(p))!;
    let tell = '';
    if (group.length > 1) {
      const sameYear = group.filter((q) => year(q) === year(p)).length > 1;
      // The folder and the one holding it: enough to tell two places apart without a long path.
      tell = sameYear || !year(p) ? p.path.split('/').filter(Boolean).slice(-2).join('/') : year(p);
    }
    labels.set(p.meta.id, tell);
  }
  labelCache.set(projects, labels);
  return labels;
}
