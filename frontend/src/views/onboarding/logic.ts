// The first-run setup's rules that don't need a page: the steps, the DAW selection, the
// locations to look in, the scan button and result, and the settings stored at the end.
import type { ScanLocation } from '../../lib/contract';
import { DAWS, dawName } from '../../lib/daws';
import { plural } from '../../lib/format';

export const STEPS = ['welcome', 'daws', 'library', 'scan', 'review', 'done'] as const;
export type Step = (typeof STEPS)[number];

/** The steps laid out in the narrow column. */
export const NARROW: ReadonlySet<Step> = new Set<Step>(['welcome', 'library', 'scan', 'done']);

export function nextStep(s: Step): Step {
  return STEPS[Math.min(STEPS.indexOf(s) + 1, STEPS.length - 1)];
}

export function previousStep(s: Step): Step {
  return STEPS[Math.max(STEPS.indexOf(s) - 1, 0)];
}

/** The DAWs selected once the installed ones are known: those, or REAPER alone when none. */
export function initialSelection(installed: readonly string[]): string[] {
  return installed.length > 0 ? [...installed] : ['reaper'];
}

/** The DAWs chosen at an earlier setup ("daws.selected"), known keys only, or null when none
 * was stored or it can't be read, so the detected ones are offered instead. */
export function savedSelection(stored: string | undefined): string[] | null {
  if (stored === undefined) return null;
  let list: unknown;
  try {
    list = JSON.parse(stored);
  } catch {
    return null;
  }
  if (!Array.isArray(list)) return null;
  const known = new Set(DAWS.map((d) => d.key));
  return list.filter((k): k is string => typeof k === 'string' && known.has(k));
}

/** A chip click: a selected DAW is left out, another is appended. */
export function toggleDaw(selected: readonly string[], key: string): string[] {
  return selected.includes(key) ? selected.filter((k) => k !== key) : [...selected, key];
}

/** The settings stored when the setup finishes, in the order they are stored. `saved` holds the
 * settings as they were: a value already stored is not written again, and the DAW for new
 * sessions stays as it was while that DAW is still selected, so running the setup again and
 * clicking through changes nothing. */
export function finishSettings(
  selected: readonly string[],
  saved: Readonly<Record<string, string>> = {},
): [string, string][] {
  const out: [string, string][] = [
    ['onboarded', 'true'],
    ['daws.selected', JSON.stringify(selected)],
  ];
  if (selected.length > 0) {
    const kept = saved['new.daw'];
    out.push(['new.daw', kept && selected.includes(kept) ? kept : selected.includes('reaper') ? 'reaper' : selected[0]]);
  }
  return out.filter(([key, value]) => saved[key] !== value);
}

const HOME_PICKS = new Set(['Documents', 'Music', 'Desktop']);

/** The locations ticked when they are first offered: Documents, Music and Desktop when not indexed yet. */
export function initialChosen(locations: readonly ScanLocation[]): string[] {
  return locations.filter((l) => l.kind === 'home' && HOME_PICKS.has(l.label) && !l.already).map((l) => l.path);
}

/** A folder's label: its last segment, or the whole path when that is empty. */
export function folderLabel(path: string): string {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1] || path;
}

/** The lists after the user adds a folder: listed once, and chosen. */
export function addFolder(
  locations: readonly ScanLocation[],
  chosen: readonly string[],
  path: string,
): { locations: ScanLocation[]; chosen: string[] } {
  const listed = locations.some((l) => l.path === path);
  return {
    locations: listed ? [...locations] : [...locations, { label: folderLabel(path), path, kind: 'home', already: false }],
    chosen: chosen.includes(path) ? [...chosen] : [...chosen, path],
  };
}

/** The scan step's main button before a result. */
export function scanButton(
  scanning: boolean,
  chosen: readonly string[],
  locations: readonly ScanLocation[],
): { label: string; disabled: boolean } {
  const indexed = locations.some((l) => l.already);
  if (scanning) return { label: 'Scanning…', disabled: true };
  if (chosen.length === 0 && indexed) return { label: 'Continue', disabled: false };
  return { label: 'Scan', disabled: chosen.length === 0 && !indexed };
}

/** What a scan found: the sessions in all and the groups not in a project yet. */
export interface ScanResult {
  total: number;
  loose: number;
}

/** The words under "Found {total} sessions." */
export function resultText(r: ScanResult): string {
  if (r.loose === 0) {
    return r.total === 0
      ? 'Nothing here yet. You can add folders any time in Settings.'
      : 'Everything is already in a project. Nothing to sort.';
  }
  const one = r.loose === 1;
  return `${r.loose} ${one ? "isn't" : "aren't"} in a project yet. Next, choose what to do with ${one ? 'it' : 'them'}.`;
}

/** The bold head of the result box. The count covers the sessions of the selected DAWs only, so
 * it names every one of them. */
export function resultHead(r: ScanResult, daws: readonly string[]): string {
  const counted = plural(r.total, 'session');
  if (daws.length === 0) return `Found ${counted}.`;
  return `Found ${counted} of ${dawNames(daws)}.`;
}

/** DAW keys as their names in a sentence: "REAPER, Ardour / Mixbus and Audacity". */
export function dawNames(daws: readonly string[]): string {
  return new Intl.ListFormat('en', { type: 'conjunction' }).format(daws.map(dawName));
}

/** The count shown while looking. */
export function lookingText(sessions: number): string {
  return `${plural(sessions, 'session')} so far`;
}
