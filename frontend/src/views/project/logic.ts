// The project view's and the session drawer's decisions, as plain functions of their data.
import { dawName } from '../../lib/daws';
import { baseName, distinctFolders, folderKey, plural, relativeTime, sizeLabel, versionLabel } from '../../lib/format';
import type {
  BackupProgress,
  BackupRecord,
  HistoryEntry,
  LiveDaw,
  LiveView,
  MediaGatherResult,
  MediaReport,
  Note,
  ParsedSession,
  ProjectDetail,
  ProjectMeta,
  ProToolsSessionInfo,
  ConvertResult,
  SessionGroup,
  SessionRow,
} from '../../lib/types';

/** The tab state of the project view. */
export type Tab = 'units' | 'other' | 'deliveries';

/** What is selected: a unit folder, or (in the other tab) the latest path of a session group. */
export type Selection = { unit: string } | { group: string } | null;

/** Shown without units: adopted in place, or with no units and no template. */
export function isInPlace(p: ProjectDetail): boolean {
  return p.meta.layout === 'adopted' || (p.units.length === 0 && !p.meta.template);
}

/** The selection a project opens with: its first unit, else its first other session group. */
export function autoSelection(p: ProjectDetail): Selection {
  if (p.units.length > 0) return { unit: p.units[0].unit.folder };
  if (p.otherSessions.length > 0) return { group: p.otherSessions[0].latest.path };
  return null;
}

/** The tab that counts as selected: an in-place project has no units tab. */
export function shownTab(tab: Tab, inPlace: boolean): Tab {
  if (tab === 'deliveries') return 'deliveries';
  if (tab === 'units' && !inPlace) return 'units';
  return 'other';
}

/** The session the main window reports as focused to the back end. */
export function focusedSession(p: ProjectDetail, sel: Selection): string | null {
  if (sel && 'unit' in sel) {
    const u = p.units.find((x) => x.unit.folder === sel.unit);
    if (u && u.sessions.length > 0) return u.sessions[0].latest.path;
  }
  if (sel && 'group' in sel) {
    const g = p.otherSessions.find((x) => x.latest.path === sel.group);
    if (g) return g.latest.path;
  }
  let newest: SessionRow | null = null;
  const consider = (g: SessionGroup) => {
    if (!newest || g.latest.modified > newest.modified) newest = g.latest;
  };
  for (const u of p.units) u.sessions.forEach(consider);
  p.otherSessions.forEach(consider);
  return newest ? (newest as SessionRow).path : null;
}

/** A unit's stage choices: the project's stages, with a stage no longer among them first. */
export function stageOptions(stage: string, stages: readonly string[]): string[] {
  return stages.includes(stage) || stage === '' ? [...stages] : [stage, ...stages];
}

/** The project's fact chips before the unit count: rate and depth, frame rate, loudness. */
export function formatChips(m: ProjectMeta): string[] {
  const chips: string[] = [];
  if (m.sampleRate) chips.push(`${m.sampleRate / 1000} kHz${m.bitDepth ? ` · ${m.bitDepth}-bit` : ''}`);
  if (m.frameRate) chips.push(`${m.frameRate} fps`);
  if (m.loudness) chips.push(m.loudness);
  return chips;
}

/** "1 track" / "4 tracks" from the unit label. */
export function unitCount(n: number, unitLabel: string): string {
  const label = (unitLabel || 'Unit').toLowerCase();
  return `${n} ${n === 1 ? label : `${label}s`}`;
}

/** The plural unit noun as a heading: "Tracks". */
export function pluralNoun(unitLabel: string): string {
  return `${unitLabel || 'Unit'}s`;
}

/** How the backup chip reads. */
export interface BackupChip {
  /** No backup target at all: a plain chip. */
  plain: boolean;
  led: 'ok' | 'warn' | 'fault' | null;
  text: string;
  tip: string;
  failed: boolean;
  running: boolean;
}

export function backupChip(
  history: readonly BackupRecord[],
  targets: readonly string[],
  progress: BackupProgress | null,
  now: number = Date.now(),
): BackupChip {
  // One folder listed twice in two spellings is one place, counted once.
  targets = distinctFolders(targets);
  if (targets.length === 0) {
    return { plain: true, led: null, text: 'Not backed up', tip: 'Add a backup drive in Settings', failed: false, running: false };
  }
  // The history holds the last run to each target; a target no longer in the list says nothing
  // about the project's backups now. One failed target is a failed backup, however recent the
  // others' successes, so several targets finishing in the same second can't hide it.
  const listed = new Set(targets.map(folderKey));
  const rows = history.filter((h) => listed.has(folderKey(h.target)));
  const success = rows.find((h) => !h.error);
  const failures = rows.filter((h) => h.error);
  const running = progress !== null;
  const led = running ? 'warn' : failures.length > 0 ? 'fault' : success ? 'ok' : null;
  let text = success ? `Backed up ${relativeTime(success.at, now)}` : 'Back up now';
  if (running) text = `Backing up… ${plural(progress.filesCopied, 'file')}`;
  else if (failures.length > 0 && success) text = `${failures.length} of ${targets.length} backups failed`;
  else if (failures.length > 0) text = 'Backup failed';
  const tip =
    failures.length === 0
      ? 'Back up now'
      : targets.length === 1
        ? `Last backup failed: ${failures[0].error}`
        : failures.map((f) => `Last backup to ${f.target} failed: ${f.error}`).join('\n');
  return { plain: false, led, text, tip, failed: failures.length > 0, running };
}

/** The toast of a finished backup. */
export function backupDoneToast(p: BackupProgress): { text: string; bad: boolean } {
  if (p.error) return { text: `Backup failed: ${p.error}`, bad: true };
  return { text: `Backed up (${p.filesCopied} new or changed files)`, bad: false };
}

/** The toast after files were dropped into the project. */
export function filedToast(n: number): string {
  return `Filed ${n} ${n === 1 ? 'file' : 'files'} into the project`;
}

// ---- Session drawer ----

/** One tick of the version tape. */
export interface Tick {
  row: SessionRow;
  /** 0..1 along the tape. */
  at: number;
  kind: 'last' | 'tagged' | 'plain';
  label: string;
  anchor: 'start' | 'end' | 'middle';
  tip: string;
}

/** For each session path, its newest note: the first one for that path in the list. */
export function notesByPath(notes: readonly Note[]): Map<string, Note> {
  const map = new Map<string, Note>();
  for (const n of notes) if (!map.has(n.sessionPath)) map.set(n.sessionPath, n);
  return map;
}

/** The tape's ticks, oldest first, from a group's versions (newest first). */
export function tapeTicks(versions: readonly SessionRow[], notes: Map<string, Note>, now: number = Date.now()): Tick[] {
  const rows = [...versions].reverse();
  const h = rows.length;
  return rows.map((row, i) => {
    const at = h === 1 ? 0.5 : i / (h - 1);
    const note = notes.get(row.path);
    const last = i === h - 1;
    const kind = last ? 'last' : note ? 'tagged' : 'plain';
    let label = '';
    if (last) label = versionLabel(row.version);
    else if (note) label = note.tag ? note.tag : note.body.slice(0, 14);
    const anchor = at > 0.85 ? 'end' : at < 0.15 ? 'start' : 'middle';
    let tip = `${versionLabel(row.version)} · ${relativeTime(row.modified, now)}`;
    if (note) tip += ` · ${note.body}`;
    return { row, at, kind, label, anchor, tip };
  });
}

/** The connected DAW that has this group's session folder open, if Vellora is sure of it. */
export function connectedEntry(live: LiveView, group: SessionGroup | null): LiveDaw | null {
  if (!group) return null;
  const dir = (p: string) => p.slice(0, Math.max(p.lastIndexOf('/'), p.lastIndexOf('\\')));
  const mine = dir(group.latest.path);
  return (live.connected ?? []).find((c) => c.confident && c.daw === group.daw && dir(c.path) === mine) ?? null;
}

/** Whether the group's session is open in a DAW now, whether a version can be saved from here,
 * and the DAW that would save it. */
export function openState(live: LiveView, group: SessionGroup | null) {
  const entry = connectedEntry(live, group);
  const reaperPath = live.reaper?.project?.path ?? null;
  const front = reaperPath ?? live.protools?.path ?? null;
  const openHere = !!group && (front === group.latest.path || entry !== null);
  const canSave = openHere && (!entry || entry.actions.includes('save_version'));
  const saveDaw = entry ? dawName(entry.daw) : group && reaperPath === group.latest.path ? 'REAPER' : 'Pro Tools';
  return { entry, openHere, canSave, saveDaw };
}

/** The title of "Save new version". */
export function saveTitle(s: { openHere: boolean; canSave: boolean; saveDaw: string }): string {
  if (s.canSave) return `Save a new version in ${s.saveDaw}`;
  if (s.openHere) return `${s.saveDaw} can't save versions from Vellora`;
  return 'Open this session in a connected DAW to save versions from here';
}

/** The history head's hint: saves made by Vellora, then backups with their source. */
export function historyHint(items: readonly HistoryEntry[]): string {
  const saves = items.filter((i) => i.source === 'Vellora');
  const backups = items.filter((i) => i.source !== 'Vellora');
  const parts: string[] = [];
  if (saves.length > 0) parts.push(plural(saves.length, 'save'));
  if (backups.length > 0) parts.push(`${plural(backups.length, 'backup')} from ${backups[0].source}`);
  return parts.join(', ');
}

/** The media box's headline and its LED. */
export function mediaHeadline(r: MediaReport): { text: string; led: 'ok' | 'warn' | 'fault' } {
  const missing = r.files.filter((f) => !f.exists).length;
  const present = r.files.length - missing;
  const led = r.outside > 0 ? 'warn' : missing > 0 ? 'fault' : 'ok';
  if (r.outside > 0) {
    return {
      led,
      text: `${r.outside} media ${r.outside === 1 ? 'file' : 'files'} outside the project (${sizeLabel(r.outsideBytes)})`,
    };
  }
  if (present === 0) return { led, text: 'No media used yet' };
  if (present === 1) return { led, text: 'Its one media file is inside the project' };
  return { led, text: `All ${present} media files are inside the project` };
}

/** The sentences after "Gather them into {folder}/" on shared and protected files. */
export function gatherDetail(r: MediaReport): string {
  let s = ` and point ${r.sessions.length > 1 ? `all ${r.sessions.length} versions` : 'the session'} at the new copies.`;
  if (r.shared > 0) {
    s +=
      r.shared === 1
        ? ` ${r.shared} is also used by other sessions, so it's always copied.`
        : ` ${r.shared} are also used by other sessions, so they're always copied.`;
  }
  if (r.protected > 0) {
    s +=
      r.protected === 1
        ? ` ${r.protected} lives in a sample library or a folder Vellora doesn't index, so it's copied and the original stays put.`
        : ` ${r.protected} live in a sample library or a folder Vellora doesn't index, so they're copied and the originals stay put.`;
  }
  return s;
}

/** Whether the move/copy choice is offered: some outside file is neither shared nor protected. */
export function offersGatherMode(r: MediaReport): boolean {
  return r.outside - r.shared - r.protected > 0;
}

export function gatherToast(g: MediaGatherResult): string {
  const c = g.result;
  let s = `Gathered: ${c.moved} moved, ${c.copied} copied`;
  if (c.reused > 0) s += `, ${c.reused} already there`;
  s += `. ${c.rewrittenSessions} ${c.rewrittenSessions === 1 ? 'version' : 'versions'} updated`;
  if (g.reopened) s += '; reloaded in REAPER';
  return `${s}.`;
}

export function convertToast(r: ConvertResult, session: string): string {
  const folder = (p: string) => p.slice(0, Math.max(p.lastIndexOf('/'), 0));
  const where = folder(r.output) === folder(session) ? 'next to the session' : `in ${baseName(folder(r.output))}`;
  let s = `Converted: ${plural(r.tracks, 'track')}, ${r.audioClips} audio and ${r.midiClips} MIDI ${r.midiClips === 1 ? 'clip' : 'clips'}, into ${baseName(r.output)} ${where}`;
  if (r.warnings.length > 0) s += `. Note: ${r.warnings[0]}`;
  return s;
}

/** The read-out's media line, or null when none is shown. */
export function readoutMedia(daw: string, s: ParsedSession): { ok: boolean; text: string } | null {
  if (daw === 'reaper') return null;
  if (s.media.length === 0 && daw === 'audacity') return null;
  if (s.missingMedia > 0) return { ok: false, text: `${s.missingMedia} of ${s.media.length} media files missing` };
  return { ok: true, text: `${plural(s.media.length, 'media file')} online` };
}

/** The read-out's facts: counts joined by " · ", or "Read"; then rate and tempo. */
export function readoutFacts(s: ParsedSession): { facts: string; extra: string[] } {
  const parts: string[] = [];
  if (s.trackCount !== null) parts.push(plural(s.trackCount, 'track'));
  if (s.plugins.length > 0) parts.push(plural(s.plugins.length, 'plug-in'));
  if (s.markers.length > 0) parts.push(plural(s.markers.length, 'marker'));
  const extra: string[] = [];
  if (s.sampleRate) extra.push(`${s.sampleRate / 1000} kHz`);
  if (s.tempo !== null && s.tempo !== undefined) extra.push(`${Math.round(s.tempo)} BPM`);
  return { facts: parts.length > 0 ? parts.join(' · ') : 'Read', extra };
}

/** Pro Tools' own read-out: the media line and the tracks line. */
export function protoolsLines(info: ProToolsSessionInfo) {
  const offline = info.media.filter((m) => !m.online).length;
  const active = info.tracks.filter((t) => !t.inactive).length;
  const inactive = info.tracks.length - active;
  const instances = info.plugins.reduce((n, p) => n + p.instances, 0);
  const media =
    offline > 0
      ? { ok: false, text: `${offline} of ${info.media.length} media files offline` }
      : { ok: true, text: `${plural(info.media.length, 'media file')} online` };
  let tracks = plural(info.tracks.length, 'track');
  if (inactive > 0) tracks += ` (${inactive} inactive)`;
  tracks += ` · ${plural(info.plugins.length, 'plug-in')}`;
  if (instances > info.plugins.length) tracks += `, ${instances} instances`;
  return { media, tracks };
}

/** "Show all 5" / "Show fewer" and the items shown. */
export function historyShown<T>(items: readonly T[], expanded: boolean): T[] {
  return expanded ? [...items] : items.slice(0, 4);
}
