// The main window's shared hooks: the data loader, the live state, the scanning flag, the
// index-change counter and the assistant's behaviour and shortcut.
import { createContext } from 'preact';
import { useCallback, useContext, useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { base, extended } from '../lib/commands';
import { errorText } from '../lib/errors';
import { listen, type Handler } from '../lib/ipc';
import type { EventName, LiveState } from '../lib/types';
import { shortcutLabel } from '../lib/shortcuts';
import type { LiveView } from '../lib/types';

/** Subscribes to an event for the life of the component. */
export function useEvent<E extends EventName>(name: E, handler: Handler<E>) {
  const ref = useRef(handler);
  ref.current = handler;
  useEffect(() => listen<E>(name, (p) => ref.current(p)), [name]);
}

/** A number that moves by one on every "index-changed": views refetch when it moves. */
export function useIndexCounter(): number {
  const [n, setN] = useState(0);
  useEvent('index-changed', () => setN((x) => x + 1));
  return n;
}

/** True between "scan-started" and the end of that scan. */
export function useScanning(): boolean {
  const [on, setOn] = useState(false);
  useEvent('scan-started', () => setOn(true));
  useEvent('scan-finished', () => setOn(false));
  // A scan whose catalogue write fails sends no "scan-finished", but a root scan always ends
  // with "root-scanned": without this the header would say "Scanning…" until the next scan.
  useEvent('root-scanned', () => setOn(false));
  return on;
}

const EMPTY_LIVE: LiveView = { running: [] };

type LivePart = Partial<Pick<LiveState, 'reaper' | 'protools' | 'running' | 'connected' | 'connectErrors'>>;

function liveFrom(v: LivePart | null | undefined, previous: LiveView): LiveView {
  if (!v || typeof v !== 'object') return previous;
  return {
    reaper: v.reaper ?? null,
    protools: v.protools ?? null,
    running: Array.isArray(v.running) ? v.running : [],
    // A payload without a list of connected DAWs keeps the last one known.
    connected: Array.isArray(v.connected) ? v.connected : previous.connected,
    connectErrors: v.connectErrors && typeof v.connectErrors === 'object' ? v.connectErrors : previous.connectErrors,
  };
}

/** What the DAWs have open: `live_context` first, then every "live-changed". */
export function useLive(): LiveView {
  const [live, setLive] = useState<LiveView>(EMPTY_LIVE);
  useEffect(() => {
    let alive = true;
    base.liveContext().then(
      (v) => alive && setLive((prev) => liveFrom(v, prev)),
      () => {},
    );
    return () => {
      alive = false;
    };
  }, []);
  useEvent('live-changed', (v) => setLive((prev) => liveFrom(v, prev)));
  return live;
}

/** The assistant's behaviour setting ("auto" until the back end says otherwise). */
export function useAssistantBehaviour(): string {
  const [b, setB] = useState('auto');
  useEffect(() => {
    let alive = true;
    extended.getAssistantBehaviour().then(
      (v) => alive && typeof v === 'string' && setB(v),
      () => {},
    );
    return () => {
      alive = false;
    };
  }, []);
  useEvent('assistant-behaviour', (v) => typeof v === 'string' && setB(v));
  return b;
}

/** The assistant's global shortcut and how it reads. */
export function useAssistantShortcut(): { accelerator: string; label: string } {
  const [s, setS] = useState('Control+Alt+Space');
  useEffect(() => {
    let alive = true;
    extended.getAssistantShortcut().then(
      (v) => alive && typeof v === 'string' && setS(v),
      () => {},
    );
    return () => {
      alive = false;
    };
  }, []);
  useEvent('assistant-shortcut', (v) => typeof v === 'string' && setS(v));
  return { accelerator: s, label: shortcutLabel(s) };
}

/** What the data loader reports. */
export interface Loaded<T> {
  loading: boolean;
  data: T | undefined;
  error: string | null;
  reload: () => void;
}

interface LoadState<T> {
  key: unknown;
  loading: boolean;
  data: T | undefined;
  error: string | null;
}

/**
 * Runs `fetch` whenever an input changes or `reload` is called. Keeps the previous data while the
 * key stays the same; an answer that arrives after the inputs moved on, or after unmount, is dropped.
 */
export function useData<T>(fetch: () => Promise<T>, inputs: readonly unknown[], key?: unknown): Loaded<T> {
  const [state, setState] = useState<LoadState<T>>({ key, loading: true, data: undefined, error: null });
  const [nonce, setNonce] = useState(0);
  const fetchRef = useRef(fetch);
  fetchRef.current = fetch;
  const seq = useRef(0);
  // Sent as the change is committed, not after the next frame: the answer is what the view waits for.
  useLayoutEffect(() => {
    const mine = ++seq.current;
    setState((s) => (Object.is(s.key, key) ? { ...s, loading: true } : { key, loading: true, data: undefined, error: null }));
    let p: Promise<T>;
    try {
      p = fetchRef.current();
    } catch (e) {
      p = Promise.reject(e);
    }
    p.then(
      (data) => {
        if (seq.current === mine) setState({ key, loading: false, data, error: null });
      },
      (e) => {
        if (seq.current === mine) setState({ key, loading: false, data: undefined, error: errorText(e) });
      },
    );
  }, [...inputs, nonce, key]);
  useEffect(
    () => () => {
      seq.current = -1;
    },
    [],
  );
  const reload = useCallback(() => setNonce((n) => n + 1), []);
  if (!Object.is(state.key, key)) return { loading: true, data: undefined, error: null, reload };
  return { loading: state.loading, data: state.data, error: state.error, reload };
}

/** A view the main window can show. */
export type Route =
  | { view: 'library' }
  | { view: 'project'; id: string }
  | { view: 'sessions' }
  | { view: 'inbox' }
  | { view: 'organize'; under?: string }
  | { view: 'templates' }
  | { view: 'deliveries' }
  | { view: 'settings' };

/** The key that mounts a fresh page (and replays its entrance) whenever it changes. */
export function routeKey(r: Route): string {
  if (r.view === 'project') return `p:${r.id}`;
  if (r.view === 'organize') return `o:${r.under ?? ''}`;
  return r.view;
}

/** The route a "navigate" event asks for, or null for one the main window doesn't show that way. */
export function routeFromText(text: unknown): Route | null {
  if (typeof text !== 'string') return null;
  if (text.startsWith('project:')) return { view: 'project', id: text.slice('project:'.length) };
  switch (text) {
    case 'settings':
    case 'sessions':
    case 'library':
    case 'inbox':
    case 'templates':
      return { view: text };
    case 'organize':
      return { view: 'organize' };
    default:
      return null;
  }
}

/** What views are handed to move around the main window. */
export interface Nav {
  go: (r: Route) => void;
  newProject: () => void;
  palette: () => void;
}

/** Everything the shell shares with its views. */
export interface Shell {
  nav: Nav;
  indexTick: number;
  live: LiveView;
  scanning: boolean;
  toast: (text: string, bad?: boolean) => void;
  errorToast: (e: unknown) => void;
}

export const ShellContext = createContext<Shell | null>(null);

/** The shell's shared state, for views. */
export function useShell(): Shell {
  const s = useContext(ShellContext);
  if (!s) throw new Error('useShell outside the main window');
  return s;
}
