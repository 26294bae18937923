import { describe, expect, it } from 'vitest';
import type { LiveView, MediaReport, Note, ParsedSession, ProjectDetail } from '../../lib/types';
import { liveDaw, projectDetail, projectMeta, reaperOpen, sessionGroup, sessionRow } from '../../test/records';
import {
  convertToast,
  autoSelection,
  backupChip,
  focusedSession,
  gatherDetail,
  historyHint,
  isInPlace,
  mediaHeadline,
  notesByPath,
  offersGatherMode,
  openState,
  readoutFacts,
  readoutMedia,
  saveTitle,
  shownTab,
  stageOptions,
  tapeTicks,
} from './logic';

const NOW = 1_700_000_000_000;

function unit(folder: string, sessions: ReturnType<typeof sessionGroup>[] = []) {
  return { unit: { number: folder.slice(0, 2), name: folder.slice(3), stage: 'Mix', folder }, sessions };
}

const older = sessionGroup([sessionRow('/p/S/01 Intro/Intro_v2.rpp', { version: 2, modified: 100 })]);
const newer = sessionGroup([sessionRow('/p/Loose.rpp', { modified: 500 })]);

function project(over: Partial<ProjectDetail>, meta: Parameters<typeof projectMeta>[0] = { id: 'p' }) {
  return projectDetail(projectMeta(meta), over);
}

describe('selection and focus', () => {
  it('selects the first unit, else the first other group, else nothing', () => {
    expect(autoSelection(project({ units: [unit('01 Intro'), unit('02 Dusk')], otherSessions: [newer] }))).toEqual({
      unit: '01 Intro',
    });
    expect(autoSelection(project({ otherSessions: [newer] }))).toEqual({ group: '/p/Loose.rpp' });
    expect(autoSelection(project({}))).toBeNull();
  });

  it('reports the selected session, else the newest session of the project, else none', () => {
    const p = project({ units: [unit('01 Intro', [older]), unit('02 Empty')], otherSessions: [newer] });
    const cases: [Parameters<typeof focusedSession>[1], string | null][] = [
      [{ unit: '01 Intro' }, '/p/S/01 Intro/Intro_v2.rpp'],
      [{ group: '/p/Loose.rpp' }, '/p/Loose.rpp'],
      // A unit without sessions reports the project's newest.
      [{ unit: '02 Empty' }, '/p/Loose.rpp'],
      [null, '/p/Loose.rpp'],
    ];
    for (const [sel, want] of cases) expect(focusedSession(p, sel)).toBe(want);
    expect(focusedSession(project({ units: [unit('01 Intro')] }), { unit: '01 Intro' })).toBeNull();
  });

  it('shows adopted projects and projects without units or template in place, on their sessions tab', () => {
    expect(isInPlace(project({}, { id: 'a', layout: 'adopted' }))).toBe(true);
    expect(isInPlace(project({}, { id: 'b', template: '' }))).toBe(true);
    expect(isInPlace(project({}, { id: 'c', template: 'album' }))).toBe(false);
    expect(shownTab('units', true)).toBe('other');
    expect(shownTab('units', false)).toBe('units');
    expect(shownTab('deliveries', true)).toBe('deliveries');
  });

  it('puts a stage that left the project list first', () => {
    expect(stageOptions('Demo', ['Mix', 'Master'])).toEqual(['Demo', 'Mix', 'Master']);
    expect(stageOptions('Master', ['Mix', 'Master'])).toEqual(['Mix', 'Master']);
  });
});

describe('backup chip', () => {
  const ok = { projectId: 'p', target: '/b', at: NOW / 1000 - 7200, files: 3, bytes: 10, error: null };
  const bad = { ...ok, at: NOW / 1000 - 60, error: 'Drive is full' };
  const running = { projectId: 'p', target: '/b', filesCopied: 12, bytesCopied: 1, done: false, error: null };
  // Two targets backed up in the same second, the failed one listed last.
  const okNow = { ...ok, target: '/a', at: NOW / 1000 - 10 };
  const badNow = { ...bad, target: '/b', at: NOW / 1000 - 10, error: '/b isn\'t writable' };
  it.each([
    ['no target', [], [], null, { plain: true, text: 'Not backed up', tip: 'Add a backup drive in Settings' }],
    ['never backed up', [], ['/b'], null, { led: null, text: 'Back up now', tip: 'Back up now' }],
    ['last one fine', [ok], ['/b'], null, { led: 'ok', text: 'Backed up 2h ago', failed: false }],
    ['only failures', [bad], ['/b'], null, { led: 'fault', text: 'Backup failed', tip: 'Last backup failed: Drive is full', failed: true }],
    [
      'one of two targets failed',
      [okNow, badNow],
      ['/a', '/b'],
      null,
      { led: 'fault', text: '1 of 2 backups failed', tip: "Last backup to /b failed: /b isn't writable", failed: true },
    ],
    ['a failure on a target since removed', [okNow, badNow], ['/a'], null, { led: 'ok', text: 'Backed up just now', failed: false }],
    // One folder stored in two spellings is one place: "1 of 2", not "1 of 3".
    [
      'one place listed twice',
      [okNow, badNow],
      ['/a', '/b', '/b/'],
      null,
      { led: 'fault', text: '1 of 2 backups failed', failed: true },
    ],
    ['running', [bad], ['/b'], running, { led: 'warn', text: 'Backing up… 12 files', running: true }],
  ] as const)('%s', (_, history, targets, progress, want) => {
    expect(backupChip(history, targets, progress, NOW)).toMatchObject(want);
  });
});

describe('version tape', () => {
  const v = (n: number | null, path: string) => sessionRow(path, { version: n, modified: NOW / 1000 - 3600 });
  const note = (path: string, body: string, tag: string | null, id: number): Note => ({
    id,
    sessionPath: path,
    body,
    tag,
    createdAt: '',
  });

  it('puts one version in the middle, labelled with its version', () => {
    const [t] = tapeTicks([v(null, '/s/a.rpp')], new Map(), NOW);
    expect(t).toMatchObject({ at: 0.5, kind: 'last', label: '—', anchor: 'middle', tip: '— · 1h ago' });
  });

  it('spreads versions oldest first, labels notes by tag or the start of the body, and anchors the ends', () => {
    const versions = [v(3, '/s/c.rpp'), v(2, '/s/b.rpp'), v(1, '/s/a.rpp')];
    // Notes arrive newest first for each path: the first one of a path is its label.
    const notes = notesByPath([
      note('/s/a.rpp', 'Vocals comped and tuned', '', 2),
      note('/s/a.rpp', 'older', 'x', 1),
      note('/s/b.rpp', 'Client mix', 'sent', 3),
    ]);
    const ticks = tapeTicks(versions, notes, NOW);
    expect(ticks.map((t) => [t.at, t.kind, t.label, t.anchor])).toEqual([
      [0, 'tagged', 'Vocals comped ', 'start'],
      [0.5, 'tagged', 'sent', 'middle'],
      [1, 'last', 'v003', 'end'],
    ]);
    expect(ticks[0].tip).toBe('v001 · 1h ago · Vocals comped and tuned');
  });
});

describe('open here and saving', () => {
  const group = sessionGroup([sessionRow('/w/Song/Song_v4.rpp', { version: 4 })]);
  it.each([
    ['nothing open', { running: [] }, false, false, 'Open this session in a connected DAW to save versions from here'],
    ['open in REAPER', { running: ['reaper'], reaper: reaperOpen('/w/Song/Song_v4.rpp') }, true, true, 'Save a new version in REAPER'],
    [
      'a connected DAW without saving',
      { running: [], connected: [liveDaw({ daw: 'reaper', confident: true, path: '/w/Song/Other.rpp', actions: ['marker'] })] },
      true,
      false,
      "REAPER can't save versions from Vellora",
    ],
    [
      'a connected DAW it is not sure of',
      { running: [], connected: [liveDaw({ daw: 'reaper', confident: false, path: '/w/Song/x.rpp', actions: ['save_version'] })] },
      false,
      false,
      'Open this session in a connected DAW to save versions from here',
    ],
  ] as const)('%s', (_, live, openHere, canSave, title) => {
    const s = openState(live as unknown as LiveView, group);
    expect([s.openHere, s.canSave, saveTitle(s)]).toEqual([openHere, canSave, title]);
  });
});

describe('history, media and read-out texts', () => {
  it('counts saves and backups with the first backup source', () => {
    const item = (source: string) => ({ path: source, at: 1, size: 1, name: 'x', source, restorable: true });
    expect(historyHint([item('Vellora'), item('REAPER'), item('Vellora'), item('Logic')])).toBe(
      '2 saves, 2 backups from REAPER',
    );
    expect(historyHint([item('REAPER')])).toBe('1 backup from REAPER');
  });

  const report = (over: Partial<MediaReport>): MediaReport => ({
    sessions: ['/s/a.rpp'],
    projectDir: '/s',
    mediaDir: '/s/Media',
    files: [],
    outside: 0,
    outsideBytes: 0,
    missing: 0,
    shared: 0,
    protected: 0,
    ...over,
  });
  const file = (exists: boolean) => ({ written: 'a', resolved: '/a', exists, inside: true, size: 1, sharedWith: [], movable: true });

  it.each([
    [report({}), 'ok', 'No media used yet'],
    [report({ files: [file(true)] }), 'ok', 'Its one media file is inside the project'],
    [report({ files: [file(true), file(true), file(false)] }), 'fault', 'All 2 media files are inside the project'],
    [report({ files: [file(true)], outside: 1, outsideBytes: 2048 }), 'warn', '1 media file outside the project (2 KB)'],
  ] as const)('media headline %#', (r, led, text) => {
    expect(mediaHeadline(r)).toEqual({ led, text });
  });

  it('explains shared and protected files and offers no choice when nothing can move', () => {
    const r = report({ sessions: ['/a', '/b'], outside: 3, shared: 2, protected: 1 });
    expect(gatherDetail(r)).toBe(
      " and point all 2 versions at the new copies. 2 are also used by other sessions, so they're always copied." +
        " 1 lives in a sample library or a folder Vellora doesn't index, so it's copied and the original stays put.",
    );
    expect(offersGatherMode(r)).toBe(false);
    expect(offersGatherMode({ ...r, outside: 4 })).toBe(true);
  });

  const parsed = (over: Partial<ParsedSession>): ParsedSession => ({
    tempo: null,
    sampleRate: null,
    trackCount: null,
    trackNames: [],
    media: [],
    missingMedia: 0,
    plugins: [],
    markers: [],
    timeUnit: 'seconds',
    ...over,
  });

  it('shows the media line except for REAPER and for Audacity without media', () => {
    const two = parsed({ media: [{ path: '/a.wav', exists: true }, { path: '/b.wav', exists: false }], missingMedia: 1 });
    expect(readoutMedia('reaper', two)).toBeNull();
    expect(readoutMedia('audacity', parsed({}))).toBeNull();
    expect(readoutMedia('ardour', parsed({}))).toEqual({ ok: true, text: '0 media files online' });
    expect(readoutMedia('audacity', two)).toEqual({ ok: false, text: '1 of 2 media files missing' });
  });

  it('joins the counts it knows, or says "Read"', () => {
    expect(readoutFacts(parsed({}))).toEqual({ facts: 'Read', extra: [] });
    expect(
      readoutFacts(parsed({ trackCount: 1, plugins: ['a', 'b'], markers: [], sampleRate: 44100, tempo: 119.6 })),
    ).toEqual({ facts: '1 track · 2 plug-ins', extra: ['44.1 kHz', '120 BPM'] });
  });
});

describe('conversion toast', () => {
  const result = { output: '/p/Sessions/Song.dawproject', tracks: 2, audioClips: 3, midiClips: 1, warnings: [] as string[] };
  it.each([
    ['/p/Sessions/Song.rpp', 'Converted: 2 tracks, 3 audio and 1 MIDI clip, into Song.dawproject next to the session'],
    ['/p/Other/Song.rpp', 'Converted: 2 tracks, 3 audio and 1 MIDI clip, into Song.dawproject in Sessions'],
  ])('names the file made from %s and where it is', (session, want) =>
    expect(convertToast(result as Parameters<typeof convertToast>[0], session)).toBe(want),
  );
});
