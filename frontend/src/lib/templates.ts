// The templates screen's rules: grouping by DAW, which template is selected after a listing,
// the blank REAPER template, and the edits of a REAPER template's track list.
import type { DawTemplate, LiveView, ReaperSpec, TrackSpec } from './types';

/** Track colours on offer, "none" first. */
export const TRACK_COLOURS: readonly string[] = [
  '',
  '#d4645a',
  '#e0a24a',
  '#e8d25a',
  '#6aa84f',
  '#3ddc97',
  '#5bc0eb',
  '#4a86e8',
  '#a46ad6',
  '#e66fa8',
  '#8a8f98',
];

export const BLANK_NAME = 'New REAPER template';

export function blankSpec(): ReaperSpec {
  return { sampleRate: 48000, tempo: 120, beatsPerBar: 4, tracks: [{ name: 'Track 1', color: '', child: false }] };
}

/** One DAW's templates, in list order. */
export interface TemplateGroup {
  daw: string;
  templates: DawTemplate[];
}

/** Groups in the order their DAW first occurs. */
export function groupByDaw(list: DawTemplate[]): TemplateGroup[] {
  const groups: TemplateGroup[] = [];
  for (const t of list) {
    let g = groups.find((x) => x.daw === t.daw);
    if (!g) {
      g = { daw: t.daw, templates: [] };
      groups.push(g);
    }
    g.templates.push(t);
  }
  return groups;
}

/**
 * The selection after a listing: the template the action named, else the current one, else (when
 * nothing is selected and the list isn't empty, as when the screen opens) the first one.
 */
export function selectAfterListing(list: DawTemplate[], named: string | null, current: string | null, initial: boolean): string | null {
  if (named !== null) return named;
  if (current !== null) return current;
  return initial && list.length > 0 ? list[0].id : null;
}

/** Whether the live state knows the path of a session open in REAPER or Pro Tools. */
export function hasOpenSession(live: LiveView): boolean {
  const reaper = live.reaper?.project?.path;
  const protools = live.protools?.path;
  return (typeof reaper === 'string' && reaper !== '') || (typeof protools === 'string' && protools !== '');
}

/** A typed number, or `fallback` for an empty, zero or unreadable entry. */
export function numberOr(text: string, fallback: number): number {
  const n = Number(text);
  return text.trim() === '' || !Number.isFinite(n) || n === 0 ? fallback : n;
}

/** Swaps track `i` with its neighbour in direction `by` (-1 up, +1 down); each keeps its folder flag. */
export function moveTrack(tracks: TrackSpec[], i: number, by: -1 | 1): TrackSpec[] {
  const j = i + by;
  if (j < 0 || j >= tracks.length) return tracks;
  const next = tracks.slice();
  [next[i], next[j]] = [next[j], next[i]];
  return next;
}

export function changeTrack(tracks: TrackSpec[], i: number, patch: Partial<TrackSpec>): TrackSpec[] {
  return tracks.map((t, k) => (k === i ? { ...t, ...patch } : t));
}

export function removeTrack(tracks: TrackSpec[], i: number): TrackSpec[] {
  return tracks.filter((_, k) => k !== i);
}

export function addTrack(tracks: TrackSpec[]): TrackSpec[] {
  return [...tracks, { name: `Track ${tracks.length + 1}`, color: '', child: false }];
}
