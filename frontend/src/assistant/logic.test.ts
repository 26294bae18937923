import { describe, expect, test } from 'vitest';
import type { ActiveSession, InboxItem, LiveContext, LiveDaw } from '../lib/contract';
import { liveDaw, reaperOpen } from '../test/records';
import {
  ShapeSwitcher,
  derive,
  displayName,
  dropMessage,
  footer,
  idleDue,
  inboxMatches,
  recordingStep,
  type IdleFacts,
  type Mode,
  type ShapeState,
} from './logic';

const last = <T,>(list: T[]): T => list[list.length - 1];

/** A switcher on a virtual clock: timers, animation frames and window calls are recorded. */
function rig(start: Mode, { reduced = false, fail = false } = {}) {
  let now = 0;
  let nextId = 1;
  const timers = new Map<number, { at: number; fn: () => void }>();
  let frames: (() => void)[] = [];
  const resized: { mode: Mode; at: number }[] = [];
  const states: ShapeState[] = [];
  const answers: (() => void)[] = [];
  const s = new ShapeSwitcher(
    {
      setTimer: (fn, ms) => {
        const id = nextId++;
        timers.set(id, { at: now + ms, fn });
        return id;
      },
      clearTimer: (id) => timers.delete(id as number),
      frame: (fn) => frames.push(fn),
      reducedMotion: () => reduced,
      resize: (mode) => {
        resized.push({ mode, at: now });
        return new Promise((resolve, reject) => answers.push(() => (fail ? reject('no window') : resolve(null))));
      },
      changed: (st) => states.push(st),
    },
    start,
  );
  /** Moves the clock, answering window calls and running frames as they come. */
  const run = async (ms: number) => {
    const end = now + ms;
    for (;;) {
      while (answers.length) answers.shift()!();
      await Promise.resolve();
      await Promise.resolve();
      if (frames.length) {
        const f = frames;
        frames = [];
        f.forEach((fn) => fn());
        continue;
      }
      const due = [...timers.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
      if (!due) break;
      timers.delete(due[0]);
      now = due[1].at;
      due[1].fn();
    }
    now = end;
  };
  return { s, run, resized, states };
}

describe('switching shapes', () => {
  test.each<[Mode, Mode, boolean, boolean, number]>([
    // from, to, reduced motion, plays a leave, ms before the window is resized
    ['pill', 'panel', false, false, 0],
    ['panel', 'pill', false, true, 220],
    ['panel', 'dot', false, true, 220],
    ['pill', 'dot', false, true, 180],
    ['dot', 'pill', false, true, 130],
    ['dot', 'panel', false, true, 130],
    ['panel', 'pill', true, false, 0],
  ])('%s to %s (reduced motion %s)', async (from, to, reduced, leaves, wait) => {
    const { s, run, resized, states } = rig(from, { reduced });
    s.request(to);
    expect(states[0]).toEqual({ mode: from, target: to, leaving: leaves });
    await run(wait - 1 < 0 ? 0 : wait - 1);
    if (wait > 0) expect(resized).toEqual([]);
    await run(1);
    expect(resized).toEqual([{ mode: to, at: wait }]);
    // The new shape is drawn only after the window has its size.
    expect(last(states)).toEqual({ mode: to, target: to, leaving: false });
  });

  test('a switch asked for while another waits replaces it: only the latest resizes the window', async () => {
    const { s, run, resized, states } = rig('panel');
    s.request('pill');
    await run(100);
    s.request('dot');
    await run(1000);
    expect(resized.map((r) => r.mode)).toEqual(['dot']);
    expect(last(states)).toEqual({ mode: 'dot', target: 'dot', leaving: false });
  });

  test('switching back before the shape changed resizes at once to the shape shown', async () => {
    const { s, run, resized, states } = rig('panel');
    s.request('pill');
    s.request('panel');
    await run(1000);
    expect(resized).toEqual([{ mode: 'panel', at: 0 }]);
    expect(last(states)).toEqual({ mode: 'panel', target: 'panel', leaving: false });
  });

  test('a window that cannot be resized still gets the new shape on the page', async () => {
    const { s, run, states } = rig('pill', { fail: true });
    s.request('panel');
    await run(10);
    expect(last(states)).toEqual({ mode: 'panel', target: 'panel', leaving: false });
  });

  test('a shape set from outside shows at once, cancels a waiting switch and never calls the window', async () => {
    const { s, run, resized, states } = rig('panel');
    s.request('pill');
    s.set('dot');
    await run(1000);
    expect(resized).toEqual([]);
    expect(last(states)).toEqual({ mode: 'dot', target: 'dot', leaving: false });
    s.request('dot');
    expect(resized).toEqual([]);
  });

  test('a late frame of an older switch does not draw its shape', async () => {
    const { s, run, states } = rig('pill');
    s.request('panel');
    // The window answers, but before the two frames pass the native side sets the dot.
    s.set('dot');
    await run(10);
    expect(last(states)).toEqual({ mode: 'dot', target: 'dot', leaving: false });
  });
});

describe('recording', () => {
  test.each<[string, boolean, Mode, Mode | null, { to: Mode | null; remembered: Mode | null }]>([
    ['starts while the panel is open', true, 'panel', null, { to: 'dot', remembered: 'panel' }],
    ['goes on as a dot', true, 'dot', 'panel', { to: null, remembered: 'panel' }],
    ['stops: back to the panel', false, 'dot', 'panel', { to: 'panel', remembered: null }],
    ['starts while already a dot', true, 'dot', null, { to: null, remembered: null }],
    ['stops with nothing remembered', false, 'dot', null, { to: null, remembered: null }],
  ])('%s', (_what, recording, mode, remembered, want) => expect(recordingStep(recording, mode, remembered)).toEqual(want));
});

describe('idleness', () => {
  const quiet: IdleFacts = {
    mode: 'panel',
    visible: true,
    busy: false,
    dragOver: false,
    pointerInside: false,
    focused: false,
    lastInput: 0,
    now: 20001,
  };
  test.each<[string, Partial<IdleFacts>, boolean]>([
    ['20 s without input', {}, true],
    ['exactly 20 s', { now: 20000 }, false],
    ['the pointer is over the page', { pointerInside: true }, false],
    ['the window is hidden', { visible: false }, false],
    ['an action runs', { busy: true }, false],
    ['files are dragged over', { dragOver: true }, false],
    ['the page has keyboard focus', { focused: true }, false],
    ['already the dot', { mode: 'dot' }, false],
  ])('%s', (_what, over, due) => expect(idleDue({ ...quiet, ...over })).toBe(due));
});

test.each([
  ['Mix_v012.rpp', 'Mix'],
  ['Song - v3.als', 'Song'],
  ['Take5', 'Take5'],
  ['Vocal v2 final.rpp', 'Vocal v2 final'],
  ['Beat-V07.flp', 'Beat'],
])('%s shows as %s', (name, shown) => expect(displayName({ name })).toBe(shown));

const activeSession = (over: Partial<ActiveSession> = {}): ActiveSession => ({
  source: 'reaper-bridge',
  confident: true,
  daw: 'reaper',
  name: 'Night Drive_v003.rpp',
  path: '/lib/Album/Night Drive_v003.rpp',
  version: 3,
  modified: 1000,
  project: { id: 'p1', name: 'Album', client: 'Acme', path: '/lib/Album', unitLabel: 'Track' },
  unit: null,
  capabilities: ['live.save_version', 'live.import', 'live.marker', 'live.save'],
  ...over,
});

const context = (over: Partial<LiveContext> = {}): LiveContext => ({
  reaper: null,
  protools: null,
  connected: [],
  running: [],
  active: null,
  notes: [],
  ...over,
});

const reaper = (dirty: boolean, recording = false) => {
  const r = reaperOpen('/lib/Album/Night Drive_v003.rpp');
  r.project = { ...r.project!, dirty, recording, tempo: 119.6, tracks: 12 };
  return r;
};

const ardour = (over: Partial<LiveDaw> = {}) =>
  liveDaw({ daw: 'ardour', name: 'Night Drive', tempo: 90, sampleRate: 48000, tracks: 1, ...over });

describe('what the live context says', () => {
  test.each<[string, LiveContext, string, string | null, string]>([
    ['REAPER saved', context({ reaper: reaper(false), active: activeSession() }), 'saved', 'ok', ' Live with REAPER · 120 BPM · 12 tracks'],
    ['REAPER unsaved', context({ reaper: reaper(true), active: activeSession() }), 'unsaved', 'warn', ' Live with REAPER · 120 BPM · 12 tracks'],
    ['REAPER recording', context({ reaper: reaper(false, true), active: activeSession() }), 'recording', 'rec', ' Live with REAPER · 120 BPM · 12 tracks'],
    [
      'Ardour playing, not sure of the project',
      context({ connected: [ardour({ playing: true })], active: activeSession({ source: 'ardour-osc', daw: 'ardour', confident: false }) }),
      'playing · not sure which project yet',
      null,
      'Live with Ardour / Mixbus · 90 BPM · 48 kHz · 1 track · not sure which project yet',
    ],
    [
      'Audacity open, the session a guess',
      context({
        connected: [liveDaw({ daw: 'audacity', name: 'Voice memo cleanup' })],
        active: activeSession({ source: 'audacity-pipe', daw: 'audacity', confident: false }),
      }),
      'in Audacity · not sure which project yet',
      null,
      'Live with Audacity · not sure which project yet',
    ],
    [
      'Ardour stopped',
      context({ connected: [ardour()], active: activeSession({ source: 'ardour-osc', daw: 'ardour' }) }),
      'in Ardour / Mixbus',
      'ok',
      'Live with Ardour / Mixbus · 90 BPM · 48 kHz · 1 track',
    ],
    [
      'a session open in Vellora',
      context({ connected: [ardour()], active: activeSession({ source: 'vellora-app', daw: 'ardour', modified: null }) }),
      'saved never',
      null,
      ' What you have open in Vellora',
    ],
    [
      'DAWs running, no idea which project',
      context({ running: ['reaper', 'ableton'], active: activeSession({ source: 'recent', modified: null }) }),
      'saved never',
      null,
      "REAPER, Ableton Live open · can't tell which project yet, so this is your latest save. Save once to link it.",
    ],
    ['nothing at all', context(), '', null, 'Showing your most recent save'],
  ])('%s', (_what, ctx, status, led, foot) => {
    const d = derive(ctx, 1_000_000);
    expect([d.status, d.led, footer(ctx, d).text]).toEqual([status, led, foot]);
  });

  test('a connected DAW that records makes the whole context record', () => {
    expect(derive(context({ connected: [ardour({ recording: true })] })).recording).toBe(true);
  });
});

describe('inbox matches', () => {
  const item = (name: string, projectId: string | null): InboxItem => ({
    path: `/in/${name}`,
    name,
    size: 1,
    modified: 0,
    kind: 'audio',
    audio: null,
    warning: null,
    suggestion: projectId
      ? { projectId, projectName: '', client: '', subfolder: 'Audio', unit: null, score: 1, reason: '' }
      : null,
  });
  const items = [item('a.wav', 'p1'), item('b.wav', 'p2'), item('c.wav', null), item('d.wav', 'p1')];
  test.each<[string, ActiveSession | null, string[]]>([
    ['the project of a known session', activeSession(), ['a.wav', 'd.wav']],
    ['a session Vellora is not sure of', activeSession({ confident: false }), []],
    ['a session outside any project', activeSession({ project: null }), []],
    ['no session', null, []],
  ])('%s', (_what, active, names) => expect(inboxMatches(active, items).map((i) => i.name)).toEqual(names));
});

test.each([
  [[{ file: '/a.wav', copiedTo: '/p/a.wav', onTrack: true, message: 'a.wav is on a new track' }], 'a.wav is on a new track'],
  [
    [
      { file: '/a.wav', copiedTo: null, onTrack: true, message: '' },
      { file: '/b.wav', copiedTo: '/p/b.wav', onTrack: false, message: '' },
    ],
    '2 files: 1 on tracks, 1 filed',
  ],
])('dropped files tell what became of them', (results, text) => expect(dropMessage(results)).toBe(text));
