// The assistant panel's rules that don't need a page: what the live context says (name, status,
// light, footer), the shape switcher with its timings, idleness, and the messages of drops and
// filing.
import type { ActiveSession, DropResult, InboxItem, LiveContext, LiveDaw } from '../lib/contract';
import { dawName } from '../lib/daws';
import { plural, relativeTime } from '../lib/format';

/** The three shapes of the assistant window. */
export type Mode = 'dot' | 'pill' | 'panel';

/** A mode text from the back end or the settings as a shape; anything else is the pill, as the
 * window places it. */
export function modeOf(text: unknown): Mode {
  return text === 'dot' || text === 'panel' ? text : 'pill';
}

/** How long the shape shown plays its leave animation before the window is resized. */
export const LEAVE_MS: Record<Mode, number> = { panel: 220, pill: 180, dot: 130 };
/** How often the live context is read while the window shows. */
export const CONTEXT_EVERY_MS = 5000;
/** How often idleness is checked, and after how long without input the shape tucks away. */
export const IDLE_CHECK_MS = 2000;
export const IDLE_AFTER_MS = 20000;
/** How long the dot plays its arrival. */
export const ARRIVE_MS = 2600;

/** What the shape switcher shows. */
export interface ShapeState {
  mode: Mode;
  target: Mode;
  leaving: boolean;
}

/** The timers and the window call the switcher runs on; tests give their own. */
export interface ShapeDeps {
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(id: unknown): void;
  /** Runs `fn` at the next animation frame. */
  frame(fn: () => void): void;
  reducedMotion(): boolean;
  /** Asks the native side to resize the window for `mode`. */
  resize(mode: Mode): Promise<unknown>;
  changed(state: ShapeState): void;
}

/**
 * Switches the page between its shapes: the shape shown leaves, then the window is resized, then
 * the new shape is drawn once the window has its size. Every switch takes a new generation, so a
 * late step of an older switch does nothing and only the latest switch resizes the window.
 */
export class ShapeSwitcher {
  mode: Mode;
  target: Mode;
  leaving = false;
  generation = 0;
  private pending: unknown = null;

  constructor(
    private deps: ShapeDeps,
    start: Mode = 'pill',
  ) {
    this.mode = start;
    this.target = start;
  }

  state(): ShapeState {
    return { mode: this.mode, target: this.target, leaving: this.leaving };
  }

  private notify() {
    this.deps.changed(this.state());
  }

  private cancel() {
    if (this.pending !== null) this.deps.clearTimer(this.pending);
    this.pending = null;
  }

  /** The page itself asks for shape `t`. */
  request(t: Mode) {
    if (t === this.target) return;
    const shown = this.mode;
    this.target = t;
    const g = ++this.generation;
    this.cancel();
    const finish = () =>
      this.deps.frame(() =>
        this.deps.frame(() => {
          if (this.generation !== g) return;
          this.leaving = false;
          this.mode = t;
          this.notify();
        }),
      );
    const resize = () => {
      this.pending = null;
      if (this.generation !== g) return;
      // The page changes shape even when the window could not be resized.
      this.deps.resize(t).then(finish, finish);
    };
    if (t === shown || this.deps.reducedMotion() || (shown === 'pill' && t === 'panel')) {
      this.leaving = false;
      this.notify();
      resize();
      return;
    }
    this.leaving = true;
    this.notify();
    this.pending = this.deps.setTimer(resize, LEAVE_MS[shown]);
  }

  /** The shape comes from outside (the stored mode, or the native side): shown at once, the
   * window is not asked again. */
  set(t: Mode) {
    if (t === this.target) return;
    this.generation++;
    this.cancel();
    this.target = t;
    this.leaving = false;
    this.mode = t;
    this.notify();
  }
}

/** The mode to switch to when recording starts or stops, and the mode to remember after. */
export function recordingStep(
  recording: boolean,
  mode: Mode,
  remembered: Mode | null,
): { to: Mode | null; remembered: Mode | null } {
  if (recording && mode !== 'dot') return { to: 'dot', remembered: mode };
  if (!recording && remembered !== null) return { to: remembered, remembered: null };
  return { to: null, remembered };
}

/** What the idle check looks at. */
export interface IdleFacts {
  mode: Mode;
  visible: boolean;
  busy: boolean;
  dragOver: boolean;
  pointerInside: boolean;
  focused: boolean;
  lastInput: number;
  now: number;
}

/** Whether the shape should tuck away to the dot for idleness now. */
export function idleDue(f: IdleFacts): boolean {
  if (f.mode === 'dot' || !f.visible || f.busy || f.dragOver || f.pointerInside || f.focused) return false;
  return f.now - f.lastInput > IDLE_AFTER_MS;
}

/** A session's name as the assistant shows it: no extension, no trailing version ("Mix_v012.rpp" is "Mix"). */
export function displayName(active: Pick<ActiveSession, 'name'> | null | undefined): string {
  if (!active) return 'No session yet';
  let name = active.name;
  const dot = name.lastIndexOf('.');
  if (dot >= 0) name = name.slice(0, dot);
  return name.replace(/[ _-]+[vV][0-9]+$/, '');
}

/** What the live context says, worked out once per context. */
export interface Derived {
  recording: boolean;
  reaperLive: boolean;
  protoolsLive: boolean;
  entry: LiveDaw | null;
  live: boolean;
  led: 'rec' | 'warn' | 'ok' | null;
  name: string;
  status: string;
  /** Set when the session shown is Vellora's best guess at what the DAW has open. */
  guess: string | null;
}

/** Why a guessed session is only a guess, and what makes it sure. */
export const GUESS_TIP = 'Save once in your DAW and Vellora will know exactly which project is open.';

export function derive(ctx: LiveContext | null, now: number = Date.now()): Derived {
  const active = ctx?.active ?? null;
  const project = ctx?.reaper?.project ?? null;
  const connected = Array.isArray(ctx?.connected) ? ctx.connected : [];
  const recording = !!project?.recording || !!ctx?.protools?.recording || connected.some((c) => c.recording);
  const reaperLive = active?.source === 'reaper-bridge';
  const protoolsLive = active?.source === 'protools-bridge';
  const entry =
    active && active.source !== 'vellora-app' ? (connected.find((c) => c.daw === active.daw) ?? null) : null;
  const live = reaperLive || protoolsLive || entry !== null;
  const dirty = !!project?.dirty;
  // A DAW that is connected but hasn't said which session it has open: the name shown is a guess,
  // and the small bar must not present it as the live session.
  const guessed = !reaperLive && !protoolsLive && entry !== null && !!active && !active.confident;
  const led = recording ? 'rec' : reaperLive ? (dirty ? 'warn' : 'ok') : protoolsLive || (entry && !guessed) ? 'ok' : null;
  let status = '';
  if (recording) status = 'recording';
  else if (reaperLive) status = dirty ? 'unsaved' : 'saved';
  else if (protoolsLive) status = 'in Pro Tools';
  else if (entry) status = entry.playing ? 'playing' : `in ${dawName(entry.daw)}`;
  else if (active) status = `saved ${relativeTime(active.modified, now)}`;
  if (guessed) status += ' · not sure which project yet';
  return {
    recording,
    reaperLive,
    protoolsLive,
    entry,
    live,
    led,
    name: displayName(active),
    status,
    guess: guessed ? GUESS_TIP : null,
  };
}

/** Whether the active session offers a capability ("live.save_version", "live.import", …). */
export function can(active: ActiveSession | null | undefined, capability: string): boolean {
  return !!active && Array.isArray(active.capabilities) && active.capabilities.includes(capability);
}

/** The inbox files suggested for the active session's project; only when Vellora is sure which project it is. */
export function inboxMatches(active: ActiveSession | null | undefined, items: readonly InboxItem[]): InboxItem[] {
  if (!active?.confident || !active.project) return [];
  const id = active.project.id;
  return items.filter((i) => i.suggestion?.projectId === id);
}

/** The line naming the inbox matches: "2 new files for Album: a.wav and 1 more." */
export function matchesLine(matches: readonly InboxItem[], projectName: string): { lead: string; first: string; rest: string } {
  const n = matches.length;
  return {
    lead: `${n} new file${n === 1 ? '' : 's'} for ${projectName}: `,
    first: matches[0]?.name ?? '',
    rest: n > 1 ? ` and ${n - 1} more.` : '.',
  };
}

/** The message after files were dropped on the assistant. */
export function dropMessage(results: readonly DropResult[]): string {
  if (results.length === 1) return results[0].message;
  const onTrack = results.filter((r) => r.onTrack).length;
  const copied = results.filter((r) => r.copiedTo).length;
  return `${results.length} files: ${onTrack} on tracks, ${copied} filed`;
}

/** The message after filing the inbox matches. */
export function filedMessage(filed: number, onTracks: number | null): string {
  return onTracks === null ? `Filed ${filed}` : `Filed ${filed}, ${onTracks} on new tracks`;
}

/** The line under the session's name in the panel. */
export function contextLine(ctx: LiveContext | null): string {
  if (!ctx) return "Checking what's open…";
  const a = ctx.active;
  if (!a) return 'Save a session in any DAW and it shows up here';
  const parts: string[] = [];
  if (a.unit && a.project && a.project.unitLabel) parts.push(`${a.project.unitLabel} ${a.unit.number}`);
  if (a.project?.name) parts.push(a.project.name);
  if (a.project?.client) parts.push(a.project.client);
  if (a.daw) parts.push(dawName(a.daw));
  return parts.join(' · ');
}

/** What the drop zone says. */
export function dropZoneText(active: ActiveSession | null | undefined): string {
  if (active?.project) return `Drop files to add them to ${active.project.name}${can(active, 'live.import') ? ' and a new track' : ''}`;
  if (can(active, 'live.import')) return 'Drop files to put them on a new track';
  return 'Drop files here once this session is in a Vellora project';
}

/** The panel's footer: its light, its text and its tooltip. */
export function footer(ctx: LiveContext | null, d: Derived): { led: 'ok' | null; text: string; tip?: string } {
  const active = ctx?.active ?? null;
  const project = ctx?.reaper?.project ?? null;
  if (d.reaperLive) {
    let text = ' Live with REAPER';
    if (project?.tempo) text += ` · ${Math.round(project.tempo)} BPM`;
    text += ` · ${plural(project?.tracks ?? 0, 'track')}`;
    return { led: 'ok', text };
  }
  if (d.protoolsLive) {
    const rate = ctx?.protools?.sampleRate;
    return { led: 'ok', text: ` Live with Pro Tools${rate ? ` · ${rate / 1000} kHz` : ''}` };
  }
  if (d.entry) {
    const e = d.entry;
    let text = `Live with ${dawName(e.daw)}`;
    if (e.tempo) text += ` · ${Math.round(e.tempo)} BPM`;
    if (e.sampleRate) text += ` · ${e.sampleRate / 1000} kHz`;
    if (e.tracks !== null && e.tracks !== undefined) text += ` · ${plural(e.tracks, 'track')}`;
    if (e.detail) text += ` · ${e.detail}`;
    if (active && !active.confident) {
      return {
        led: 'ok',
        text: `${text} · not sure which project yet`,
        tip: GUESS_TIP,
      };
    }
    return { led: 'ok', text };
  }
  if (active?.source === 'vellora-app')
    return {
      led: null,
      text: ' What you have open in Vellora',
      tip: 'Switch to your DAW and the assistant follows the project open there.',
    };
  if (active?.source === 'running') return { led: 'ok', text: ` In ${dawName(active.daw)} · saved since you opened it` };
  const running = Array.isArray(ctx?.running) ? ctx.running : [];
  if (running.length > 0)
    return {
      led: null,
      text: `${running.map(dawName).join(', ')} open · can't tell which project yet, so this is your latest save. Save once to link it.`,
      tip: 'Save once in your DAW and Vellora will know which project is open.',
    };
  return { led: null, text: 'Showing your most recent save' };
}

/** A note's time as the panel shows it: `createdAt` is date-time text. */
export function noteTime(createdAt: string, now: number = Date.now()): string {
  const ms = Date.parse(createdAt);
  return Number.isNaN(ms) ? createdAt : relativeTime(ms / 1000, now);
}

/** The main page beside this one, with the same invoke key: in a browser the assistant opens
 * it in its own tab, as there is no main window to bring back. */
export function mainPageUrl(hash: string): string {
  return `./index.html${hash}`;
}

/** The route of the main window the assistant opens: the active project, else the library. */
export function mainRoute(active: ActiveSession | null | undefined): string {
  return active?.project ? `project:${active.project.id}` : 'library';
}
