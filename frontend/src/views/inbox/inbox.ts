// The inbox view's decisions, kept apart from its markup: which project and folder each file
// goes to, what its row says, and what the header and toasts say.
import { baseName, plural } from '../../lib/format';
import type { InboxFileResult, InboxItem, ProjectSummary } from '../../lib/types';

/** Where the user wants one file to go; an empty project id means none chosen. */
export interface Choice {
  projectId: string;
  subfolder: string;
}

/** Choices by file path. */
export type Choices = Readonly<Record<string, Choice>>;

/** The folders offered while a project's own list is missing, failed or empty. */
export const DEFAULT_FOLDERS = ['Media', 'References', 'Bounces', 'Deliverables'] as const;

/** Gives every item that has no choice yet and has a suggestion the suggested project and folder. */
export function withSuggestedChoices(choices: Choices, items: readonly InboxItem[]): Choices {
  let out: Record<string, Choice> | null = null;
  for (const item of items) {
    if (choices[item.path] || !item.suggestion) continue;
    out ??= { ...choices };
    out[item.path] = { projectId: item.suggestion.projectId, subfolder: item.suggestion.subfolder };
  }
  return out ?? choices;
}

/** The choice after picking a project: the folder chosen before, else the suggested one, else "Media". */
export function chooseProject(previous: Choice | undefined, item: InboxItem, projectId: string): Choice {
  const subfolder = previous?.subfolder ?? (item.suggestion?.subfolder || 'Media');
  return { projectId, subfolder };
}

/** The folders to offer: the current one first, then the project's list (or the default list), no repeats. */
export function folderChoices(current: string, projectFolders: readonly string[] | undefined): string[] {
  const list = projectFolders && projectFolders.length > 0 ? projectFolders : DEFAULT_FOLDERS;
  const out: string[] = [];
  for (const folder of [current, ...list]) {
    if (!out.includes(folder)) out.push(folder);
  }
  return out;
}

/** The items that have a project chosen. */
export function matchedItems(items: readonly InboxItem[], choices: Choices): InboxItem[] {
  return items.filter((item) => !!choices[item.path]?.projectId);
}

/** The file badge: the extension in capitals (or the whole name without one), at most four characters. */
export function badgeText(name: string): string {
  const dot = name.lastIndexOf('.');
  const text = dot < 0 ? name : name.slice(dot + 1);
  return text.slice(0, 4).toUpperCase();
}

/** The duration as minutes and two-digit seconds, rounded to whole seconds. */
export function durationLabel(seconds: number): string {
  const whole = Math.round(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

/** The format cell: rate, bits and length for audio, else the kind. */
export function formatLabel(item: InboxItem): string {
  const a = item.audio;
  if (!a) return item.kind;
  const head = `${a.sampleRate / 1000} kHz · ${a.bits}-bit`;
  return a.duration == null ? head : `${head}\n${durationLabel(a.duration)}`;
}

/** The LED of the match cell. */
export function matchLed(item: InboxItem): 'fault' | 'ok' | 'warn' {
  if (item.warning) return 'fault';
  return item.suggestion ? 'ok' : 'warn';
}

/** The match cell's text. */
export function matchText(item: InboxItem, choice: Choice | undefined, projects: readonly ProjectSummary[]): string {
  const chosen = choice?.projectId;
  const project = chosen && chosen !== item.suggestion?.projectId ? projects.find((p) => p.meta.id === chosen) : undefined;
  // Without a match of its own, a file the user gave a project says only where it goes.
  if (!item.warning && !item.suggestion && project) return `Moving to ${project.meta.name}`;
  const text = item.warning ?? (item.suggestion ? `Matched: ${item.suggestion.reason}` : 'No match. Choose a project.');
  return project ? `${text} · moving to ${project.meta.name}` : text;
}

/** The muted line under the heading; `folders` is null before the first load. */
export function headerLine(items: readonly InboxItem[] | null, folders: readonly string[] | null, matched: number): string {
  if (items === null || folders === null) return 'Checking your watched folders…';
  if (folders.length === 0) return 'No watched folders yet.';
  const names = folders.map(baseName).join(', ');
  const tail = items.length > 0 ? `. ${matched} matched to a project.` : '.';
  return `${plural(items.length, 'new file')} in ${names}${tail}`;
}

/** What a filing says when it answers: the first error, or how many files were filed. */
export function filingToast(result: InboxFileResult): { text: string; bad: boolean } {
  if (result.errors.length > 0) return { text: result.errors[0], bad: true };
  return { text: `Filed ${plural(result.filed.length, 'file')}`, bad: false };
}

/** The projects a file can go into: all but the archived ones. */
export function fileableProjects(projects: readonly ProjectSummary[]): ProjectSummary[] {
  return projects.filter((p) => p.meta.status !== 'Archived');
}

/** The folder list with a folder added, unless it is there already. */
export function addFolder(folders: readonly string[], folder: string): string[] {
  return folders.includes(folder) ? [...folders] : [...folders, folder];
}
