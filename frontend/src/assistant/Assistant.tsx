// The assistant panel: the dot, the pill and the panel over whatever DAW the producer works in.
// It follows the live context, offers the actions on the session in front, files matching inbox
// files and takes dropped files.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { Icon } from '../components/Icon';
import { Led } from '../components/Led';
import { Meter } from '../components/Meter';
import { base, extended } from '../lib/commands';
import type { InboxItem, LiveContext } from '../lib/contract';
import { dawName } from '../lib/daws';
import { errorText } from '../lib/errors';
import { isDesktop } from '../lib/ipc';
import { useOnce } from '../lib/once';
import { versionLabel } from '../lib/format';
import { useEvent } from '../main/hooks';
import {
  ARRIVE_MS,
  CONTEXT_EVERY_MS,
  IDLE_CHECK_MS,
  ShapeSwitcher,
  can,
  contextLine,
  derive,
  dropMessage,
  dropZoneText,
  filedMessage,
  footer,
  idleDue,
  inboxMatches,
  mainPageUrl,
  mainRoute,
  matchesLine,
  modeOf,
  noteTime,
  recordingStep,
  type Mode,
  type ShapeState,
} from './logic';

interface Message {
  text: string;
  bad: boolean;
  detail?: string;
  /** The session the action left the DAW in, where it named one (a version saved under a new name). */
  path?: string;
}

/** Whether the shell shows this window: the web view reports its window's visibility as the page's. */
function windowShown(): boolean {
  return typeof document === 'undefined' || document.visibilityState !== 'hidden';
}

const BROWSER_DROP =
  "This browser doesn't tell Vellora where dropped files are. Drop them on the assistant in the Vellora app.";

export function Assistant() {
  const [shape, setShape] = useState<ShapeState>({ mode: 'pill', target: 'pill', leaving: false });
  const switcher = useMemo(
    () =>
      new ShapeSwitcher({
        setTimer: (fn, ms) => window.setTimeout(fn, ms),
        clearTimer: (id) => window.clearTimeout(id as number),
        frame: (fn) => window.requestAnimationFrame(() => fn()),
        reducedMotion: () => window.matchMedia?.('(prefers-reduced-motion: reduce)').matches ?? false,
        resize: (m) => base.assistantMode(m),
        changed: setShape,
      }),
    [],
  );
  const [ctx, setCtx] = useState<LiveContext | null>(null);
  const [ctxError, setCtxError] = useState<string | null>(null);
  const [note, setNote] = useState('');
  const [message, setMessage] = useState<Message | null>(null);
  const [busy, setBusy] = useState(false);
  const [dragOver, setDragOver] = useState(false);
  const [arriving, setArriving] = useState(false);
  const [inbox, setInbox] = useState<InboxItem[]>([]);
  const [visible, setVisible] = useState(true);
  const [shows, setShows] = useState(0);
  // Refreshing waits until the window is known to show.
  const refreshing = useRef(false);
  const remembered = useRef<Mode | null>(null);
  const lastInput = useRef(Date.now());
  const pointerInside = useRef(false);
  const facts = useRef({ busy, dragOver });
  facts.current = { busy, dragOver };

  const refreshContext = () => {
    if (!refreshing.current) return;
    base.liveContext().then(
      (c) => {
        setCtx(c);
        setCtxError(null);
      },
      (e) => setCtxError(errorText(e)),
    );
  };
  const refreshInbox = () => {
    if (!refreshing.current) return;
    extended.inboxItems().then(
      (items) => setInbox(Array.isArray(items) ? items : []),
      // A failed inbox read only leaves out the suggestion box.
      () => {},
    );
  };
  const refs = useRef({ refreshContext, refreshInbox });
  refs.current = { refreshContext, refreshInbox };

  useEffect(() => {
    base.getSettings().then(
      (s) => {
        const stored = s?.['assistant.mode'];
        if (typeof stored === 'string' && stored !== '') switcher.set(modeOf(stored));
      },
      // Without the stored mode the panel starts as the pill.
      () => {},
    );
    const shown = windowShown();
    refreshing.current = shown;
    setVisible(shown);
    if (shown) {
      refs.current.refreshContext();
      refs.current.refreshInbox();
    }
    const timer = window.setInterval(() => refs.current.refreshContext(), CONTEXT_EVERY_MS);
    return () => window.clearInterval(timer);
  }, [switcher]);

  useEvent('live-changed', () => refreshContext());
  useEvent('index-changed', () => refreshContext());
  useEvent('inbox-changed', () => refreshInbox());
  useEvent('assistant-mode', (m) => switcher.set(modeOf(m)));
  const onVisible = (shown: boolean) => {
    refreshing.current = shown;
    setVisible(shown);
    if (shown) {
      setShows((n) => n + 1);
      refreshContext();
      refreshInbox();
    }
  };
  useEvent('assistant-visible', (v) => onVisible(v === true));
  // The web view also knows when its window is shown or hidden; a change it sees that no event
  // reported is taken the same way.
  const visibleRef = useRef(onVisible);
  visibleRef.current = onVisible;
  useEffect(() => {
    const changed = () => {
      const shown = windowShown();
      if (shown !== refreshing.current) visibleRef.current(shown);
    };
    document.addEventListener('visibilitychange', changed);
    return () => document.removeEventListener('visibilitychange', changed);
  }, []);
  // Each arrival lights the dot for its own full time.
  const [arrivals, setArrivals] = useState(0);
  useEvent('assistant-arrive', () => setArrivals((n) => n + 1));
  useEffect(() => {
    if (arrivals === 0) return;
    setArriving(true);
    const t = window.setTimeout(() => setArriving(false), ARRIVE_MS);
    return () => window.clearTimeout(t);
  }, [arrivals]);

  const d = useMemo(() => derive(ctx), [ctx]);
  const active = ctx?.active ?? null;
  const matches = useMemo(() => inboxMatches(active, inbox), [active, inbox]);

  // Recording shrinks the panel to the dot and brings it back when recording stops.
  useEffect(() => {
    const step = recordingStep(d.recording, shape.target, remembered.current);
    remembered.current = step.remembered;
    if (step.to) switcher.request(step.to);
  }, [d.recording, shape.target]);

  // The message belongs to the session it was about; a version saved under a new name moves the
  // DAW to that session, and the message saying so stays with it.
  const activePath = active?.path ?? null;
  useEffect(() => setMessage((m) => (m?.path && m.path === activePath ? m : null)), [activePath]);

  // Idleness: away to the dot after a while without input.
  useEffect(() => {
    if (shape.target !== 'dot') lastInput.current = Date.now();
  }, [shape.target, busy, dragOver]);
  useEffect(() => {
    if (shape.target === 'dot') return;
    const timer = window.setInterval(() => {
      const due = idleDue({
        mode: switcher.target,
        visible: refreshing.current,
        busy: facts.current.busy,
        dragOver: facts.current.dragOver,
        pointerInside: pointerInside.current,
        focused: document.hasFocus(),
        lastInput: lastInput.current,
        now: Date.now(),
      });
      if (due) switcher.request('dot');
    }, IDLE_CHECK_MS);
    return () => window.clearInterval(timer);
  }, [shape.target]);
  useEffect(() => {
    const touch = () => {
      lastInput.current = Date.now();
    };
    const inside = () => {
      pointerInside.current = true;
      touch();
    };
    // The window loses the focus when the producer clicks another window, so the pointer is over
    // that one now, whether or not this page heard it leave: a window that was clicked and grew
    // under the pointer may never hear it, and would then never tuck away.
    const outside = () => {
      pointerInside.current = false;
      touch();
    };
    const root = document.documentElement;
    window.addEventListener('pointermove', inside);
    window.addEventListener('keydown', touch);
    window.addEventListener('focus', touch);
    window.addEventListener('blur', outside);
    root.addEventListener('mouseenter', inside);
    root.addEventListener('mouseleave', outside);
    return () => {
      window.removeEventListener('pointermove', inside);
      window.removeEventListener('keydown', touch);
      window.removeEventListener('focus', touch);
      window.removeEventListener('blur', outside);
      root.removeEventListener('mouseenter', inside);
      root.removeEventListener('mouseleave', outside);
    };
  }, []);

  const drop = (paths: string[]) => {
    base
      .dropOnAssistant(paths, active?.path ?? null)
      .then(
        (results) => setMessage({ text: dropMessage(Array.isArray(results) ? results : []), bad: false }),
        (e) => setMessage({ text: errorText(e), bad: true }),
      )
      .finally(() => refreshContext());
  };

  // The desktop window hands over dropped files with their paths.
  useEvent('file-drag', (e) => {
    if (!e || typeof e !== 'object') return;
    if (e.kind === 'leave') setDragOver(false);
    else if (e.kind === 'drop') {
      setDragOver(false);
      const paths = Array.isArray(e.paths) ? e.paths.filter((p): p is string => typeof p === 'string') : [];
      if (paths.length > 0) drop(paths);
    } else {
      setDragOver(true);
      switcher.request('panel');
    }
  });
  // A browser shows the page the drag but never the files' paths: the panel opens as it does in
  // the app, and a drop says why nothing was filed.
  useEffect(() => {
    const files = (e: DragEvent) => !!e.dataTransfer && [...e.dataTransfer.types].includes('Files');
    const over = (e: DragEvent) => {
      if (!files(e)) return;
      e.preventDefault();
      setDragOver(true);
      switcher.request('panel');
    };
    const leave = (e: DragEvent) => {
      if (e.relatedTarget === null) setDragOver(false);
    };
    const dropped = (e: DragEvent) => {
      if (!files(e)) return;
      e.preventDefault();
      setDragOver(false);
      setMessage({ text: BROWSER_DROP, bad: true });
    };
    window.addEventListener('dragenter', over);
    window.addEventListener('dragover', over);
    window.addEventListener('dragleave', leave);
    window.addEventListener('drop', dropped);
    return () => {
      window.removeEventListener('dragenter', over);
      window.removeEventListener('dragover', over);
      window.removeEventListener('dragleave', leave);
      window.removeEventListener('drop', dropped);
    };
  }, [switcher]);

  const bad = (e: unknown) => setMessage({ text: errorText(e), bad: true });

  // The desktop hides this window and brings the main one back. A browser tab has no main
  // window to bring back, and hiding would leave the tab blank: it goes to the main page.
  const openMain = (a: typeof active) => {
    if (isDesktop()) base.showMain(mainRoute(a)).catch(bad);
    else window.location.assign(mainPageUrl(window.location.hash));
  };

  const liveAction = (action: string, args: Record<string, string>, onOk?: () => void) => {
    setMessage(null);
    setBusy(true);
    // The session shown is the one meant: the DAW checks it still has that one open as it acts.
    extended
      .liveAction(action, active ? { ...args, session: active.path } : args)
      .then((r) => {
        setMessage({ text: r?.message ?? '', bad: !r?.ok, path: r?.ok ? (r.path ?? undefined) : undefined });
        if (r?.ok) onOk?.();
      }, bad)
      .finally(() => {
        setBusy(false);
        refreshContext();
      });
  };

  const noting = useOnce();
  const addNote = () => {
    if (!active || note.trim() === '') return;
    void noting.run(() =>
      base.addNote(active.path, note).then(() => {
        setNote('');
        setMessage({ text: 'Note added', bad: false });
        refreshContext();
      }, bad),
    );
  };

  const fileMatches = (tracks: boolean) => {
    setBusy(true);
    const items = matches.map((m) => ({
      path: m.path,
      projectId: m.suggestion!.projectId,
      subfolder: m.suggestion!.subfolder,
    }));
    const live = d.live;
    const session = active?.path;
    extended
      .inboxFile(items, 'move')
      .then(async (r) => {
        const filed = Array.isArray(r?.filed) ? r.filed : [];
        const errors = Array.isArray(r?.errors) ? r.errors : [];
        let onTracks: number | null = null;
        if (tracks && live) {
          onTracks = 0;
          for (const path of filed) {
            try {
              const a = await extended.liveAction('insert_media', session ? { path, session } : { path });
              if (a?.ok) onTracks++;
            } catch {
              // A file that could not go on a track stays filed; it only lowers the count.
            }
          }
        }
        setMessage({
          text: filedMessage(filed.length, onTracks),
          bad: errors.length > 0,
          detail: errors.length > 0 ? errors.join('\n') : undefined,
        });
      }, bad)
      .finally(() => setBusy(false));
  };

  if (!visible) return null;

  const go = (m: Mode) => switcher.request(m);
  const led = arriving ? 'arrive' : d.led;
  const unreadable = ctx === null && ctxError !== null;
  const name = unreadable ? "Can't see your DAW" : d.name;
  const key = `${shape.mode}-${shows}`;
  const leaving = shape.leaving ? ' leaving' : '';
  const daw = active ? dawName(active.daw) : '';

  if (shape.mode === 'dot') {
    return (
      <button
        key={key}
        type="button"
        class={`as-dot${leaving}${arriving ? ' arriving' : ''}`}
        aria-label={`Vellora assistant: ${name}, ${unreadable ? ctxError : d.status}. Open.`}
        onClick={() => go('pill')}
      >
        <Dot state={unreadable ? 'fault' : led} />
      </button>
    );
  }

  if (shape.mode === 'pill') {
    return (
      <div key={key} class={`as-pill${leaving}`} role="group" aria-label="Vellora assistant">
        <Dot state={unreadable ? 'fault' : led} />
        {ctx || unreadable ? (
          <span class="as-name" data-tip={unreadable ? (ctxError ?? undefined) : undefined}>
            {name}
          </span>
        ) : (
          <Meter label="Checking your DAW" />
        )}
        {active?.version ? <span class="as-ver mono">{versionLabel(active.version)}</span> : null}
        {message ? (
          // What the last action said, also in the small bar, so a failed "+ Version" is never silent.
          <span class={`as-status as-said${message.bad ? ' bad' : ''}`} role="status" data-tip={message.text}>
            {message.text}
          </span>
        ) : (
          <span class={`as-status${d.guess ? ' as-guess' : ''}`} data-tip={d.guess ?? undefined}>
            {d.status}
          </span>
        )}
        <span class="flex" />
        {can(active, 'live.save_version') && (
          <button
            type="button"
            class="btn accent small"
            disabled={busy}
            data-tip={`Save a new version in ${daw}`}
            onClick={() => liveAction('save_version', {})}
          >
            + Version
          </button>
        )}
        <button
          type="button"
          class="as-round"
          aria-label="Expand assistant"
          data-tip="Notes, markers, files and more"
          onClick={() => go('panel')}
        >
          <Icon name="down" size={16} />
        </button>
      </div>
    );
  }

  const foot = footer(ctx, d);
  const saves = can(active, 'live.save_version');
  const lines = active?.project ? matchesLine(matches, active.project.name) : null;
  return (
    <section key={key} class={`as-panel${leaving}`} aria-label="Vellora assistant">
      <header class="as-head">
        <Dot state={unreadable ? 'fault' : led} />
        <div class="as-title">
          <div class="as-title-line">
            {ctx || unreadable ? <b class="as-name">{name}</b> : <Meter label="Checking your DAW" />}
            {active?.version ? <small class="mono as-ver">{versionLabel(active.version)}</small> : null}
          </div>
          <div class="as-sub">{unreadable ? ctxError : contextLine(ctx)}</div>
        </div>
        <button type="button" class="as-square" aria-label="Collapse" data-tip="Back to the small bar" onClick={() => go('pill')}>
          <Icon name="up" size={16} />
        </button>
        <button
          type="button"
          class="as-square"
          aria-label="Hide to the screen edge"
          data-tip="Tuck away to a dot at the screen edge"
          onClick={() => go('dot')}
        >
          <Icon name="close" size={16} />
        </button>
      </header>
      <div class="as-body">
        {active && (
          <div class="as-note">
            <label class="as-label" for="as-note">
              Note
            </label>
            <textarea
              id="as-note"
              rows={2}
              value={note}
              placeholder={saves ? 'What changed? Saved with the next version.' : 'Add a note to this session'}
              onInput={(e) => setNote(e.currentTarget.value)}
            />
            <div class="as-row">
              {saves && (
                <button
                  type="button"
                  class="btn accent small"
                  disabled={busy}
                  data-tip="Save as the next version (_v002, _v003…) with this note"
                  onClick={() => liveAction('save_version', { note }, () => setNote(''))}
                >
                  Save version
                </button>
              )}
              <button
                type="button"
                class="btn small"
                disabled={busy || noting.busy || note.trim() === ''}
                data-tip="Pin the note to this version without saving"
                onClick={addNote}
              >
                Add note
              </button>
            </div>
          </div>
        )}
        <div class={`as-message${message?.bad ? ' bad' : ''}`} role="status">
          {message && (
            <>
              {message.text}
              {message.detail && <span class="as-detail">{message.detail}</span>}
            </>
          )}
        </div>
        {lines && matches.length > 0 && (
          <div class="as-inbox">
            <p>
              {lines.lead}
              <span class="mono">{lines.first}</span>
              {lines.rest}
            </p>
            <div class="as-row">
              {d.live && can(active, 'live.import') && (
                <button
                  type="button"
                  class="btn accent small"
                  disabled={busy}
                  data-tip="File them into the project and put each on a new track"
                  onClick={() => fileMatches(true)}
                >
                  Import to new tracks
                </button>
              )}
              <button
                type="button"
                class="btn small"
                disabled={busy}
                data-tip="Move them into the project's folders only"
                onClick={() => fileMatches(false)}
              >
                Just file {matches.length === 1 ? 'it' : 'them'}
              </button>
            </div>
          </div>
        )}
        <div class="as-tiles">
          {can(active, 'live.marker') && (
            <Tile
              icon="marker"
              text="Add marker"
              tip="A marker at the playhead, named after the note if you typed one"
              disabled={busy}
              onClick={() => liveAction('add_marker', { name: note.trim() || 'Note' })}
            />
          )}
          {(can(active, 'live.save') || saves) && (
            <Tile
              icon="check"
              text="Save"
              tip="Save the session in your DAW"
              disabled={busy}
              onClick={() => liveAction('save', {})}
            />
          )}
          {active && (
            <Tile
              icon="folder"
              text="Show in folder"
              tip="Show the session file in your file manager"
              onClick={() => base.revealPath(active.path).catch(bad)}
            />
          )}
          <Tile
            icon="arrow"
            text={active?.project ? 'Open project' : 'Open Vellora'}
            tip="Bring back the main window"
            onClick={() => openMain(active)}
          />
        </div>
        <div class={`as-drop${dragOver ? ' over' : ''}`}>
          <Icon name="drop" size={18} />
          {dropZoneText(active)}
        </div>
        {ctx && Array.isArray(ctx.notes) && ctx.notes.length > 0 && (
          <div class="as-notes">
            <div class="as-label">Recent notes</div>
            <ul>
              {ctx.notes.map((n) => (
                <li key={n.id}>
                  <span class="muted">{noteTime(n.createdAt)}</span> {n.body || n.tag}
                </li>
              ))}
            </ul>
          </div>
        )}
      </div>
      {!unreadable && (
        <footer class="as-foot" data-tip={foot.tip}>
          <Led state={foot.led} />
          <span>{foot.text}</span>
          {ctx && ctxError && <span class="as-stale"> · Couldn't refresh: {ctxError}</span>}
        </footer>
      )}
    </section>
  );
}

/** The session's light; while the producer comes back to the DAW it lights in the accent colour. */
function Dot({ state }: { state: 'rec' | 'warn' | 'ok' | 'fault' | 'arrive' | null }) {
  if (state === 'arrive') return <span class="led arrive" aria-hidden="true" />;
  return <Led state={state} />;
}

function Tile({
  icon,
  text,
  tip,
  disabled,
  onClick,
}: {
  icon: string;
  text: string;
  tip: string;
  disabled?: boolean;
  onClick: () => void;
}) {
  return (
    <button type="button" class="as-tile" data-tip={tip} disabled={disabled} onClick={onClick}>
      <Icon name={icon} size={16} />
      {text}
    </button>
  );
}
