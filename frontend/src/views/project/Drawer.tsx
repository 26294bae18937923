// The session drawer: one session group with its versions, saves, notes, history, media,
// conversion and read-out; or, for a unit without a session, its folder.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { Icon } from '../../components/Icon';
import { Led } from '../../components/Led';
import { Meter } from '../../components/Meter';
import { useEscapeCloses } from '../../components/popover';
import { RowSkeleton } from '../../components/Skeleton';
import { base, extended } from '../../lib/commands';
import { useOnce } from '../../lib/once';
import { dawName } from '../../lib/daws';
import { baseName, minuteTime, plural, relativeTime, sizeLabel, versionLabel } from '../../lib/format';
import type {
  ConvertTarget,
  DawTemplate,
  GatherMode,
  HistoryEntry,
  MediaReport,
  Note,
  ParsedSession,
  ProToolsSessionInfo,
  SessionGroup,
} from '../../lib/types';
import { useData, useShell } from '../../main/hooks';
import {
  convertToast,
  gatherDetail,
  gatherToast,
  historyHint,
  historyShown,
  mediaHeadline,
  notesByPath,
  offersGatherMode,
  openState,
  protoolsLines,
  readoutFacts,
  readoutMedia,
  saveTitle,
  tapeTicks,
} from './logic';
import { NewSessionBox } from './NewSessionBox';
import { useOpener } from '../../main/opener';

/** What a unit drawer knows to start a session. */
export interface StartData {
  projectId: string;
  unitFolder: string;
  daw: string;
}

export function Drawer({
  label,
  title,
  group,
  folder,
  start,
}: {
  label: string;
  title: string;
  group: SessionGroup | null;
  folder: string;
  start?: StartData;
}) {
  const { live } = useShell();
  const { reveal } = useOpener();
  const state = useMemo(() => openState(live, group), [live, group]);
  const latest = group?.latest ?? null;

  return (
    <aside class="drawer" aria-label={title}>
      <div class="drawer-head">
        <span class="caption">{label}</span>
        <h2>{title}</h2>
        <span class="muted">
          {latest
            ? `${latest.name} · ${dawName(group!.daw)}${state.openHere ? ' · open now' : ''}`
            : 'No session in this folder yet'}
        </span>
      </div>
      {group && latest ? (
        <GroupBody group={group} state={state} start={start} />
      ) : (
        <>
          <div class="drawer-actions">
            <button
              type="button"
              class="btn"
              data-tip="Show this track's folder in the file manager"
              onClick={() => reveal(folder)}
            >
              <Icon name="folder" size={16} />
              Show folder
            </button>
          </div>
          {start && (
            <NewSessionBox
              projectId={start.projectId}
              unitFolder={start.unitFolder}
              folder={folder}
              defaultDaw={start.daw}
              what={title}
            />
          )}
        </>
      )}
    </aside>
  );
}

type OpenState = ReturnType<typeof openState>;

function GroupBody({ group, state, start }: { group: SessionGroup; state: OpenState; start?: StartData }) {
  const { indexTick, toast, errorToast } = useShell();
  const { openSession } = useOpener();
  const latest = group.latest;
  const tapePaths = useMemo(() => [...group.versions].reverse().map((v) => v.path), [group.versions]);
  const notes = useData<Note[]>(() => base.sessionNotes(tapePaths), [tapePaths.join('\n'), indexTick], latest.path);
  const noteList = Array.isArray(notes.data) ? notes.data : [];
  const byPath = useMemo(() => notesByPath(noteList), [noteList]);
  const [note, setNote] = useState('');
  const [saving, setSaving] = useState(false);

  const save = async () => {
    setSaving(true);
    try {
      // The row's session travels with the request, so a DAW that switched projects meanwhile refuses.
      const r = await extended.liveAction('save_version', { note, session: state.entry?.path ?? latest.path });
      toast(r.message, !r.ok);
      if (r.ok) setNote('');
    } catch (e) {
      errorToast(e);
    } finally {
      setSaving(false);
    }
  };
  const adding = useOnce();
  const addNote = () => {
    if (note.trim() === '') return;
    // Adding a note changes no indexed file, so no "index-changed" follows: the list is fetched again here.
    void adding.run(() =>
      base.addNote(latest.path, note, null).then(() => {
        setNote('');
        notes.reload();
      }, errorToast),
    );
  };

  return (
    <>
      <div class="drawer-actions">
        <button
          type="button"
          class="btn accent grow"
          data-tip={`Open ${latest.name} in ${dawName(group.daw)}`}
          onClick={() => openSession(latest.path)}
        >
          {latest.version ? `Open ${versionLabel(latest.version)}` : 'Open'}
        </button>
        <button
          type="button"
          class="btn grow"
          disabled={!state.canSave || saving}
          data-tip={saveTitle(state)}
          onClick={save}
        >
          Save new version
        </button>
        <ConvertMenu path={latest.path} />
      </div>
      {start && <StartingOffer daw={group.daw} path={latest.path} />}
      <Tape group={group} byPath={byPath} />
      <History group={group} />
      <section class="drawer-notes" aria-label="Notes">
        <h3>Notes</h3>
        <textarea
          class="text-input"
          rows={2}
          aria-label="Note"
          placeholder={state.openHere ? 'Note for the next version, or a note on this one' : 'Add a note to this version'}
          value={note}
          onInput={(e) => setNote(e.currentTarget.value)}
        />
        <div class="row-end">
          <button
            type="button"
            class="btn small"
            disabled={note.trim() === '' || adding.busy}
            data-tip="Pin this note to the latest version. Notes show on the version tape and in the assistant."
            onClick={addNote}
          >
            Add note
          </button>
        </div>
        {notes.loading && notes.data === undefined ? (
          <RowSkeleton rows={1} label="Loading notes" />
        ) : noteList.length === 0 ? (
          <p class="muted">No notes yet.</p>
        ) : (
          <ul class="note-list">
            {noteList.slice(0, 6).map((n) => {
              const v = group.versions.find((x) => x.path === n.sessionPath);
              return (
                <li key={n.id}>
                  <span class="mono muted">{v ? versionLabel(v.version) : '—'}</span>
                  <span class="note-body">{n.body || n.tag}</span>
                </li>
              );
            })}
          </ul>
        )}
      </section>
      {group.daw === 'reaper' && <MediaBox key={latest.path} path={latest.path} openHere={state.openHere} />}
      {group.daw === 'pro-tools' ? <ProToolsReadout path={latest.path} /> : <Readout group={group} />}
    </>
  );
}

function Tape({ group, byPath }: { group: SessionGroup; byPath: Map<string, Note> }) {
  const { openSession } = useOpener();
  const ticks = tapeTicks(group.versions, byPath);
  const h = ticks.length;
  const first = ticks[0];
  const last = ticks[h - 1];
  // A tick at p sits at 14 px + p × (width − 28 px): percentages of the inner width do that.
  const left = (at: number) => `calc(14px + ${at} * (100% - 28px))`;
  return (
    <section class="tape-box" aria-label="Version tape">
      <div class="tape-head">
        <h3>Version tape</h3>
        <span class="muted">{plural(h, 'version')}</span>
      </div>
      <div class="tape">
        <span class="tape-rule" />
        {ticks.map((t) => (
          <button
            type="button"
            key={t.row.path}
            class={`tick ${t.kind}`}
            style={{ left: left(t.at) }}
            aria-label={`Open ${t.row.name}`}
            data-tip={t.tip}
            onClick={() => openSession(t.row.path)}
          >
            {t.label && <span class={`tick-label ${t.anchor}`}>{t.label}</span>}
          </button>
        ))}
        {first && (
          <span class="tape-end left muted">
            {versionLabel(first.row.version)} · {relativeTime(first.row.modified)}
          </span>
        )}
        {h > 1 && <span class="tape-end right">{versionLabel(last.row.version)}</span>}
      </div>
    </section>
  );
}

function History({ group }: { group: SessionGroup }) {
  const { indexTick, toast, errorToast } = useShell();
  const { reveal } = useOpener();
  const latest = group.latest;
  const history = useData<HistoryEntry[]>(
    () => extended.historyList(latest.path),
    [latest.modified, indexTick],
    latest.path,
  );
  const [expanded, setExpanded] = useState(false);
  const restoring = useOnce();
  if (history.loading && history.data === undefined) return <RowSkeleton rows={2} label="Loading save history" />;
  const items = Array.isArray(history.data) ? history.data : [];
  if (items.length === 0) return null;
  // Each restore adds a version, so one runs at a time.
  const restore = (item: HistoryEntry) =>
    restoring.run(() =>
      extended.historyRestore(item.path, latest.path).then((path) => toast(`Restored as ${baseName(path)}`), errorToast),
    );
  return (
    <section class="history" aria-label="History">
      <div class="tape-head">
        <h3>History</h3>
        <span class="muted">{historyHint(items)}</span>
      </div>
      <ul>
        {historyShown(items, expanded).map((item) => {
          const backup = item.source !== 'Vellora';
          return (
            <li key={item.path}>
              <span class="muted when" title={relativeTime(item.at)}>
                {minuteTime(item.at)}
              </span>
              <span class="ellipsis" title={item.path}>
                {item.name}
              </span>
              <span class="mono muted small">{sizeLabel(item.size)}</span>
              {backup && (
                <span class="chip small" title={`Backup made by ${item.source}`}>
                  {item.source}
                </span>
              )}
              {item.restorable ? (
                <button
                  type="button"
                  class="btn small"
                  title="Adds this as the next version; nothing is overwritten"
                  disabled={restoring.busy}
                  onClick={() => restore(item)}
                >
                  Restore
                </button>
              ) : (
                <button
                  type="button"
                  class="btn small"
                  title="Logic restores these itself: File › Revert to"
                  onClick={() => reveal(item.path)}
                >
                  Show
                </button>
              )}
            </li>
          );
        })}
      </ul>
      {items.length > 4 && (
        <button
          type="button"
          class="link"
          data-tip="Every save Vellora and your DAW have kept for this session"
          onClick={() => setExpanded((x) => !x)}
        >
          {expanded ? 'Show fewer' : `Show all ${items.length}`}
        </button>
      )}
    </section>
  );
}

function MediaBox({ path, openHere }: { path: string; openHere: boolean }) {
  const { indexTick, toast, errorToast } = useShell();
  const report = useData<MediaReport>(() => extended.mediaReport(path, true), [indexTick], path);
  const [mode, setMode] = useState<GatherMode>('moveUnshared');
  const [gathering, setGathering] = useState(false);
  const [showMissing, setShowMissing] = useState(false);
  if (report.loading && report.data === undefined) return <RowSkeleton rows={1} clip label="Checking media" />;
  const r = report.data;
  if (!r || report.error !== null) return null;
  const head = mediaHeadline(r);
  const missing = r.files.filter((f) => !f.exists);
  const gather = async () => {
    setGathering(true);
    try {
      toast(gatherToast(await extended.mediaGather(path, mode, true)));
      report.reload();
    } catch (e) {
      errorToast(e);
    } finally {
      setGathering(false);
    }
  };
  return (
    <section class={`media-box${r.outside > 0 ? ' warn' : ''}`} aria-label="Media">
      <div class="line">
        <Led state={head.led} />
        <strong>{head.text}</strong>
      </div>
      {r.outside > 0 && (
        <>
          <p class="muted">
            Gather them into <span class="mono">{r.mediaDir}/</span>
            {gatherDetail(r)}
          </p>
          {offersGatherMode(r) && (
            <div class="choice" role="radiogroup" aria-label="How to gather">
              <button
                type="button"
                role="radio"
                aria-checked={mode === 'moveUnshared'}
                data-tip="Move files only this session uses; copy anything other sessions also use"
                onClick={() => setMode('moveUnshared')}
              >
                Move (copy shared)
              </button>
              <button
                type="button"
                role="radio"
                aria-checked={mode === 'copy'}
                data-tip="Copy everything and leave the originals where they are"
                onClick={() => setMode('copy')}
              >
                Copy all
              </button>
            </div>
          )}
          <div class="line">
            <button
              type="button"
              class="btn accent small"
              disabled={gathering}
              data-tip="Bring outside files into the project's media folder and relink every version. Undo it from Settings › Changes made by Vellora."
              onClick={gather}
            >
              {gathering ? (
                <>
                  <Meter /> Gathering…
                </>
              ) : (
                'Gather into project'
              )}
            </button>
            {openHere && <span class="muted">REAPER reloads the project afterwards.</span>}
          </div>
        </>
      )}
      {missing.length > 0 && (
        <>
          <button
            type="button"
            class="link"
            data-tip="Files this session points to that aren't on disk"
            onClick={() => setShowMissing((x) => !x)}
          >
            {plural(missing.length, 'missing file')} {showMissing ? '▴' : '▾'}
          </button>
          {showMissing && (
            <ul class="file-list">
              {missing.slice(0, 12).map((f) => (
                <li key={f.resolved} title={f.resolved} class="mono">
                  {baseName(f.resolved)}
                </li>
              ))}
            </ul>
          )}
        </>
      )}
    </section>
  );
}

function Readout({ group }: { group: SessionGroup }) {
  const latest = group.latest;
  const parsed = useData<ParsedSession>(() => base.parseSession(latest.path), [latest.modified], latest.path);
  const [open, setOpen] = useState(false);
  if (parsed.loading && parsed.data === undefined) return <RowSkeleton rows={1} label="Reading the session" />;
  if (parsed.error !== null) return <p class="muted small">{parsed.error}</p>;
  const s = parsed.data;
  if (!s) return null;
  const media = readoutMedia(group.daw, s);
  const facts = readoutFacts(s);
  const missing = s.media.filter((m) => !m.exists);
  return (
    <section class="readout" aria-label="Session read-out">
      {media && (
        <div class="line">
          <Led state={media.ok ? 'ok' : 'fault'} />
          <span>{media.text}</span>
          {!media.ok && (
            <button type="button" class="link" data-tip="List the files this session can't find" onClick={() => setOpen((x) => !x)}>
              {open ? 'Hide' : 'Show'}
            </button>
          )}
        </div>
      )}
      {media && !media.ok && open && (
        <ul class="file-list">
          {missing.slice(0, 12).map((m) => (
            <li key={m.path} title={m.path} class="mono">
              {baseName(m.path)}
            </li>
          ))}
        </ul>
      )}
      <div class="line">
        <Led state="ok" />
        <span>{facts.facts}</span>
        {facts.extra.map((x) => (
          <span key={x} class="mono muted">
            {x}
          </span>
        ))}
      </div>
    </section>
  );
}

function ProToolsReadout({ path }: { path: string }) {
  const { live } = useShell();
  const here = live.protools?.path === path;
  const info = useData<ProToolsSessionInfo | null>(
    () => (here ? extended.protoolsSessionInfo(path) : Promise.resolve(null)),
    [here],
    path,
  );
  const [list, setList] = useState(false);
  if (!here) return <p class="muted small">Open this session in Pro Tools to see its tracks, media and plug-ins here.</p>;
  if (info.loading && info.data === undefined) return <RowSkeleton rows={2} label="Reading the session in Pro Tools" />;
  if (info.error !== null) return <p class="muted small">{info.error}</p>;
  if (!info.data) return null;
  const lines = protoolsLines(info.data);
  return (
    <section class="readout" aria-label="Pro Tools read-out">
      <div class="line">
        <Led state={lines.media.ok ? 'ok' : 'fault'} />
        <span>{lines.media.text}</span>
      </div>
      <div class="line">
        <Led state="ok" />
        <span>{lines.tracks}</span>
        {info.data.plugins.length > 0 && (
          <button type="button" class="link" data-tip="List every plug-in this session uses" onClick={() => setList((x) => !x)}>
            {list ? 'Hide' : 'List'}
          </button>
        )}
      </div>
      {list && (
        <ul class="plugin-list">
          {info.data.plugins.map((pl) => (
            <li key={`${pl.manufacturer}/${pl.name}`}>
              <span>{pl.name}</span> <span class="muted">{pl.manufacturer}</span> <span class="mono">×{pl.instances}</span>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

function ConvertMenu({ path }: { path: string }) {
  const { toast, errorToast } = useShell();
  const { reveal } = useOpener();
  const targets = useData<ConvertTarget[]>(() => extended.convertTargets(path), [], path);
  const [open, setOpen] = useState(false);
  const [running, setRunning] = useState(false);
  const [made, setMade] = useState<string | null>(null);
  const opener = useRef<HTMLButtonElement>(null);
  useEscapeCloses(open, () => setOpen(false), opener);
  const list = Array.isArray(targets.data) ? targets.data : [];
  if (list.length === 0) return null;
  const convert = async (t: ConvertTarget) => {
    setOpen(false);
    setRunning(true);
    try {
      const r = await extended.convertProject(path, t.format, true);
      toast(convertToast(r, path));
      setMade(r.output);
      void reveal(r.output);
    } catch (e) {
      errorToast(e);
    } finally {
      setRunning(false);
    }
  };
  return (
    <div class="convert">
      <button
        type="button"
        class="btn icon-btn"
        aria-label="Convert to another format"
        title="Convert to another DAW format"
        ref={opener}
        aria-expanded={open}
        disabled={running}
        onClick={() => setOpen((x) => !x)}
      >
        <Icon name="convert" size={16} />
      </button>
      {made && (
        <button
          type="button"
          class="link small"
          data-tip={`Show ${baseName(made)} in its folder`}
          onClick={() => reveal(made)}
        >
          Show {baseName(made)}
        </button>
      )}
      {open && (
        <div class="menu" role="menu" onMouseLeave={() => setOpen(false)}>
          <span class="caption">Convert to</span>
          {list.map((t) => (
            <button
              type="button"
              role="menuitem"
              key={t.format}
              data-tip="Writes a new file next to this session; the original isn't touched"
              onClick={() => convert(t)}
            >
              {t.label}
            </button>
          ))}
          <p class="muted small">
            Tracks, audio and MIDI clips, fades, volume, pan, tempo and markers carry over. Plug-ins and automation don't.
          </p>
        </div>
      )}
    </div>
  );
}

function StartingOffer({ daw, path }: { daw: string; path: string }) {
  const { toast, errorToast } = useShell();
  const [templates, setTemplates] = useState<DawTemplate[] | null>(null);
  const [used, setUsed] = useState(false);
  const making = useOnce();
  useEffect(() => {
    let alive = true;
    extended.dawTemplates().then(
      (t) => alive && Array.isArray(t) && setTemplates(t),
      () => {},
    );
    return () => {
      alive = false;
    };
  }, []);
  if (daw === 'reaper' || templates === null || used || templates.some((t) => t.daw === daw)) return null;
  const name = dawName(daw);
  return (
    <button
      type="button"
      class="btn small"
      data-tip={`Keep a copy of this session as the starting point for new ${name} sessions, so new tracks get one in one click. Tracks and settings carry over; you can change it under Templates.`}
      disabled={making.busy}
      onClick={() =>
        making.run(() =>
          extended.makeDawTemplate(path).then(() => {
            setUsed(true);
            toast(`New ${name} sessions will start from this one`);
          }, errorToast),
        )
      }
    >
      Use as starting session for {name}
    </button>
  );
}
