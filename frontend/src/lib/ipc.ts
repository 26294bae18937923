// The one channel between a page and the back end. Two transports carry it:
//  - the desktop window: a WebKit script message handler named "vellora". The page posts
//    {id, cmd, args, key}; the shell answers by calling window.__vellora.reply(id, ok, value)
//    and delivers events by calling window.__vellora.event(name, payload). The invoke key is
//    injected by the shell as window.__velloraKey before the page's scripts run.
//  - serve mode: POST /invoke/<cmd> with the key in the X-Vellora-Key header (and the calling
//    window in X-Vellora-Window), events from the
//    EventSource at /events?window=<label>&key=<key>. The key comes from the URL fragment #key=.

import type { EventName, EventPayloads } from './contract';
import { Places, answerBound, holdsLong, noAnswerText } from './deadline';

export type Json = null | boolean | number | string | Json[] | { [k: string]: Json };
/** A subscriber to one event: gets the event's payload. */
export type Handler<E extends EventName = EventName> = (payload: EventPayloads[E]) => void;
type AnyHandler = (payload: unknown) => void;

interface DesktopHandler {
  postMessage(message: unknown): void;
}

interface Bridge {
  reply(id: number, ok: boolean, value: unknown): void;
  event(name: string, payload: unknown): void;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { vellora?: DesktopHandler } };
    __velloraKey?: string;
    __vellora?: Bridge;
  }
}

/** The window label this page reports to the back end: "main" or "assistant". */
export function windowLabel(): 'main' | 'assistant' {
  return document.documentElement.classList.contains('assistant') ? 'assistant' : 'main';
}

/** The invoke key of serve mode, read from the URL fragment "#key=KEY". */
export function keyFromFragment(hash: string): string {
  const text = hash.startsWith('#') ? hash.slice(1) : hash;
  for (const part of text.split('&')) {
    const eq = part.indexOf('=');
    if (eq > 0 && part.slice(0, eq) === 'key') return decodeURIComponent(part.slice(eq + 1));
  }
  return '';
}

const subscribers = new Map<string, Set<AnyHandler>>();

function dispatchEvent(name: string, payload: unknown) {
  const set = subscribers.get(name);
  if (!set) return;
  for (const handler of [...set]) {
    try {
      handler(payload);
    } catch (e) {
      console.error(`vellora: handler of ${name} failed`, e);
    }
  }
}

/** One transport: a way to call a command and a way to learn of an event name being wanted.
 * When `signal` aborts, the page has stopped waiting: `invoke` lets the call go and rejects
 * with the signal's reason. */
interface Transport {
  invoke(cmd: string, args: object, signal?: AbortSignal): Promise<unknown>;
  want(name: string): void;
}

function desktopTransport(handler: DesktopHandler): Transport {
  let next = 1;
  const pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: unknown) => void }>();
  window.__vellora = {
    reply(id, ok, value) {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      if (ok) call.resolve(value);
      else call.reject(value);
    },
    event: dispatchEvent,
  };
  return {
    invoke(cmd, args, signal) {
      return new Promise((resolve, reject) => {
        const id = next++;
        pending.set(id, { resolve, reject });
        signal?.addEventListener('abort', () => {
          if (pending.delete(id)) reject(signal.reason);
        });
        try {
          handler.postMessage({ id, cmd, args, key: window.__velloraKey ?? '' });
        } catch (e) {
          pending.delete(id);
          reject(e instanceof Error ? e.message : String(e));
        }
      });
    },
    want() {},
  };
}

/** Calls that may hold a connection for minutes, at once, from the main page and from the assistant page. */
export const LONG_CALLS_MAIN = 2;
export const LONG_CALLS_ASSISTANT = 1;

function serveTransport(key: string): Transport {
  let source: EventSource | null = null;
  const wanted = new Set<string>();
  const attach = (name: string) => {
    source?.addEventListener(name, (e) => {
      const data = (e as MessageEvent).data;
      let payload: unknown = null;
      try {
        payload = data === '' || data === undefined ? null : JSON.parse(data);
      } catch {
        payload = data;
      }
      dispatchEvent(name, payload);
    });
  };
  // The event stream holds one connection for the page's life; calls that can take minutes
  // get at most these many more, so the page's quick calls always find one of the browser's six
  // per host free, with the main page and the assistant page open side by side (3 + 2).
  const long = new Places(windowLabel() === 'main' ? LONG_CALLS_MAIN : LONG_CALLS_ASSISTANT);
  const send = async (cmd: string, args: object, signal?: AbortSignal) => {
    let res: Response;
    try {
      res = await fetch(`/invoke/${encodeURIComponent(cmd)}`, {
        method: 'POST',
        // Refusals come back as 200 marked "X-Vellora-Refused": a 400 would be logged in the
        // console as a failed resource for every message the page shows on purpose.
        headers: {
          'Content-Type': 'application/json',
          'X-Vellora-Key': key,
          'X-Vellora-Window': windowLabel(),
          'X-Vellora-Refusals': 'marked',
        },
        body: JSON.stringify(args),
        signal,
      });
    } catch (e) {
      if (signal?.aborted) throw signal.reason;
      throw `Vellora isn't reachable: ${e instanceof Error ? e.message : String(e)}`;
    }
    let text: string;
    try {
      text = await res.text();
    } catch (e) {
      if (signal?.aborted) throw signal.reason;
      throw e;
    }
    let value: unknown = text;
    try {
      value = text === '' ? null : JSON.parse(text);
    } catch {
      // A body that is not JSON is passed on as its text.
    }
    if (res.ok && res.headers.get('X-Vellora-Refused') !== 'true') return value;
    if (res.status === 403) throw 'This page is not allowed to talk to Vellora (wrong or missing key)';
    throw typeof value === 'string' ? value : text || `Request failed (${res.status})`;
  };
  return {
    async invoke(cmd, args, signal) {
      if (!holdsLong(cmd)) return send(cmd, args, signal);
      const release = await long.take();
      try {
        // The page gave up while the call waited for its turn: it is never sent.
        if (signal?.aborted) throw signal.reason;
        return await send(cmd, args, signal);
      } finally {
        release();
      }
    },
    want(name) {
      if (typeof EventSource === 'undefined') return;
      if (!source) {
        const url = `/events?window=${windowLabel()}&key=${encodeURIComponent(key)}`;
        source = new EventSource(url);
      }
      if (!wanted.has(name)) {
        wanted.add(name);
        attach(name);
      }
    },
  };
}

let transport: Transport | null = null;

function current(): Transport {
  if (transport) return transport;
  const handler = window.webkit?.messageHandlers?.vellora;
  transport = handler ? desktopTransport(handler) : serveTransport(keyFromFragment(location.hash));
  return transport;
}

/** Whether the page runs in the desktop window (and not in a browser against serve mode). */
export function isDesktop(): boolean {
  return !!window.webkit?.messageHandlers?.vellora;
}

/** Replaces the transport (unit tests and the benchmark feed the views through this). */
export function setTransport(t: Transport | null) {
  transport = t;
}
export type { Transport };

/** Calls a back-end command; resolves with its JSON result, rejects with its message text.
 * A call that gets no answer within its bound (see deadline.ts) rejects saying so.
 * The caller names the result's type: the typed calls of the contract are in commands.ts. */
export function invoke<T = unknown>(cmd: string, args: object = {}): Promise<T> {
  const bound = answerBound(cmd);
  if (bound === null) return current().invoke(cmd, args) as Promise<T>;
  const stop = new AbortController();
  const timer = setTimeout(() => stop.abort(noAnswerText(bound)), bound);
  const answer = current().invoke(cmd, args, stop.signal);
  // A side branch: the caller's own handlers see the answer as soon as without a bound.
  answer.then(
    () => clearTimeout(timer),
    () => clearTimeout(timer),
  );
  return answer as Promise<T>;
}

/** Subscribes to an event; the handler gets the payload only. Returns the unsubscribe function. */
export function listen<E extends EventName>(name: E, handler: Handler<E>): () => void {
  const wrapped = handler as AnyHandler;
  let set = subscribers.get(name);
  if (!set) subscribers.set(name, (set = new Set()));
  set.add(wrapped);
  current().want(name);
  return () => {
    subscribers.get(name)?.delete(wrapped);
  };
}

/** Delivers an event to this page's subscribers as if the back end had sent it. */
/** The payload is not checked, as a real one isn't: tests use this to send malformed ones. */
export function emitLocal(name: EventName, payload: unknown) {
  dispatchEvent(name, payload);
}

// In the desktop window the shell may deliver an event before the page calls anything, so the
// reply and event functions are in place as soon as this module runs.
if (typeof window !== 'undefined' && window.webkit?.messageHandlers?.vellora) current();
