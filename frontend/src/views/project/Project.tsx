// The project view: header with chips, status and backup, the units or other sessions beside
// the session drawer, the deliveries tab, and files dropped on the window filed into the project.
import { memo } from 'preact/compat';
import { useCallback, useEffect, useMemo, useState } from 'preact/hooks';
import { DueDate } from '../../components/DueDate';
import { Icon } from '../../components/Icon';
import { Led } from '../../components/Led';
import { SavedSelect } from '../../components/SavedSelect';
import { ProjectSkeleton } from '../../components/Skeleton';
import { base, extended } from '../../lib/commands';
import { useOnce } from '../../lib/once';
import { dawName, dawShort } from '../../lib/daws';
import { plural, relativeTime, stageClass, versionLabel, withArticle } from '../../lib/format';
import type { BackupProgress, BackupRecord, ProjectDetail, SessionGroup, UnitSessions } from '../../lib/types';
import { useData, useEvent, useShell } from '../../main/hooks';
import { Drawer } from './Drawer';
import { useOpener } from '../../main/opener';
import { ProjectDeliveries } from '../deliveries/Deliveries';
import {
  autoSelection,
  backupChip,
  backupDoneToast,
  filedToast,
  focusedSession,
  formatChips,
  isInPlace,
  pluralNoun,
  shownTab,
  stageOptions,
  unitCount,
  type Selection,
  type Tab,
} from './logic';
import './project.css';

const STATUSES = ['Active', 'On hold', 'Delivered', 'Archived'];

export function ProjectView({ id }: { id: string }) {
  const { nav, indexTick, toast, errorToast } = useShell();
  const { reveal } = useOpener();
  const loaded = useData<ProjectDetail>(() => base.getProject(id), [indexTick], id);
  const [tab, setTab] = useState<Tab>('units');
  const [selection, setSelection] = useState<Selection>(null);
  const [dragging, setDragging] = useState(false);
  const selectUnit = useCallback((unit: string) => setSelection({ unit }), []);
  const selectGroup = useCallback((group: string) => setSelection({ group }), []);

  // The view is re-created for another project, so the tab and selection start afresh.
  const p = loaded.data && loaded.data.meta?.id === id ? loaded.data : undefined;
  const auto = useMemo(() => (p ? autoSelection(p) : null), [p]);
  const sel = selection ?? auto;
  const focus = useMemo(() => (p ? focusedSession(p, sel) : null), [p, sel]);

  useEffect(() => {
    if (p) extended.setUiFocus(id, focus).catch(() => {});
  }, [p, id, focus]);
  useEffect(() => () => void extended.setUiFocus(null, null).catch(() => {}), []);

  useEvent('file-drag', (e) => {
    if (!e || typeof e !== 'object') return;
    if (e.kind === 'enter') setDragging(true);
    else if (e.kind === 'leave') setDragging(false);
    else if (e.kind === 'drop') {
      setDragging(false);
      const paths = Array.isArray(e.paths) ? e.paths.filter((x): x is string => typeof x === 'string') : [];
      if (paths.length === 0) return;
      base.importToProject(id, paths).then(
        (copied) => toast(filedToast(Array.isArray(copied) ? copied.length : 0)),
        errorToast,
      );
    }
  });

  if (loaded.error !== null && !p) return <p class="inline-error page-col">{loaded.error}</p>;
  if (!p) {
    return (
      <section class="page-col project">
        <ProjectSkeleton />
      </section>
    );
  }

  const m = p.meta;
  const inPlace = isInPlace(p);
  const current = shownTab(tab, inPlace);
  const noun = pluralNoun(m.unitLabel);
  const unitLower = (m.unitLabel || 'Unit').toLowerCase();

  return (
    <section class="page-col project" aria-label={m.name}>
      {dragging && (
        <div class="drop-overlay" aria-live="polite">
          Drop to file into {m.name}
        </div>
      )}
      <nav class="crumbs" aria-label="Breadcrumbs">
        <button type="button" class="link" data-tip="Back to the library" onClick={() => nav.go({ view: 'library' })}>
          {m.client.trim() || 'Library'}
        </button>
        <span>/</span>
        {m.category.trim() && (
          <>
            <span>{m.category}</span>
            <span>/</span>
          </>
        )}
        <span>{m.name}</span>
      </nav>
      <header class="proj-head">
        <div class="proj-title">
          <h1>{m.name}</h1>
          <div class="proj-chips">
            {formatChips(m).map((c) => (
              <span class="chip mono" key={c}>
                {c}
              </span>
            ))}
            <span class="chip">{inPlace ? 'In place' : unitCount(p.units.length, m.unitLabel)}</span>
            {m.due && <DueDate due={m.due} status={m.status} class="chip due" />}
            <BackupChipView projectId={id} />
          </div>
        </div>
        <span class="flex" />
        <label
          class="proj-status"
          data-tip="Active and On hold show in the library by default; Delivered and Archived are filed away (the library's status filter shows them)"
        >
          <span class="muted">Status</span>
          <SavedSelect
            value={m.status}
            options={STATUSES}
            save={(status) => base.setProjectStatus(id, status)}
            onError={errorToast}
          />
        </label>
        <button
          type="button"
          class="btn"
          data-tip="Open the project folder in the file manager"
          onClick={() => reveal(p.path)}
        >
          <Icon name="folder" size={16} />
          Show folder
        </button>
      </header>

      <div class="tabs" role="tablist">
        {!inPlace && (
          <button
            type="button"
            role="tab"
            aria-selected={current === 'units'}
            data-tip={`Each ${unitLower} has its own folder, stage and versions`}
            onClick={() => setTab('units')}
          >
            {noun}
          </button>
        )}
        <button
          type="button"
          role="tab"
          aria-selected={current === 'other'}
          data-tip={
            inPlace ? 'Every session in this folder' : `Sessions in this project that aren't inside ${withArticle(unitLower)} folder`
          }
          onClick={() => setTab('other')}
        >
          {inPlace ? 'Sessions' : 'Other sessions'}
          {p.otherSessions.length > 0 && ` (${p.otherSessions.length})`}
        </button>
        <button
          type="button"
          role="tab"
          aria-selected={current === 'deliveries'}
          data-tip="Make files to a spec (streaming, broadcast, stems…) and track what you've sent"
          onClick={() => setTab('deliveries')}
        >
          Deliveries
        </button>
      </div>

      {current === 'deliveries' ? (
        <ProjectDeliveries key={id} project={{ id, path: p.path, unitLabel: p.meta.unitLabel || 'Track', units: p.meta.units.map((u) => u.name) }} />
      ) : (
        <div class="split">
          <section class="split-list" aria-label={current === 'units' ? noun : 'Sessions'}>
            {current === 'units' ? (
              <UnitsTable p={p} selected={sel && 'unit' in sel ? sel.unit : null} onSelect={selectUnit} />
            ) : (
              <OtherList
                groups={p.otherSessions}
                selected={sel && 'group' in sel ? sel.group : null}
                onSelect={selectGroup}
              />
            )}
          </section>
          <DrawerFor p={p} tab={current} sel={sel} />
        </div>
      )}
    </section>
  );
}

function DrawerFor({ p, tab, sel }: { p: ProjectDetail; tab: Tab; sel: Selection }) {
  if (tab === 'units' && sel && 'unit' in sel) {
    const u = p.units.find((x) => x.unit.folder === sel.unit);
    if (!u) return null;
    const group = u.sessions[0] ?? null;
    // A project without a sessions folder keeps its units directly in the project folder.
    const folder = [p.path, p.meta.sessionsFolder, u.unit.folder].filter(Boolean).join('/');
    return (
      <Drawer
        key={`u:${u.unit.folder}:${group?.latest.path ?? ''}`}
        label={`${p.meta.unitLabel} ${u.unit.number}`}
        title={u.unit.name}
        group={group}
        folder={folder}
        start={{ projectId: p.meta.id, unitFolder: u.unit.folder, daw: p.meta.daw ?? '' }}
      />
    );
  }
  if (tab === 'other' && sel && 'group' in sel) {
    const g = p.otherSessions.find((x) => x.latest.path === sel.group);
    if (!g) return null;
    return <Drawer key={`g:${g.latest.path}`} label={dawName(g.daw)} title={g.baseName} group={g} folder={g.latest.dir} />;
  }
  return null;
}

function UnitsTable({ p, selected, onSelect }: { p: ProjectDetail; selected: string | null; onSelect: (f: string) => void }) {
  const { errorToast } = useShell();
  const [text, setText] = useState('');
  const m = p.meta;
  const lower = (m.unitLabel || 'Unit').toLowerCase();
  const adding = useOnce();
  const add = () => {
    if (text.trim() === '') return;
    void adding.run(() => base.addUnit(m.id, text).then(() => setText(''), errorToast));
  };
  return (
    <>
      <div class="units-scroll">
        <div class="units" role="table" aria-label={pluralNoun(m.unitLabel)}>
          <div class="units-head" role="row">
            <span role="columnheader">#</span>
            <span role="columnheader">{m.unitLabel}</span>
            <span role="columnheader">Stage</span>
            <span role="columnheader">Latest session</span>
            <span role="columnheader">Version</span>
            <span role="columnheader" />
          </div>
          {p.units.map((u) => (
            <UnitRow key={u.unit.folder} u={u} p={p} on={selected === u.unit.folder} onSelect={onSelect} />
          ))}
        </div>
      </div>
      {p.units.length === 0 && (
        <p class="muted units-empty">
          No {pluralNoun(m.unitLabel).toLowerCase()} yet. Add the first one below; each gets its own folder, and you can
          start a session for it in any DAW.
        </p>
      )}
      <div class="add-unit">
        <input
          class="text-input"
          type="text"
          placeholder={`Add ${withArticle(lower)}…`}
          aria-label={`Add ${withArticle(lower)}`}
          value={text}
          onInput={(e) => setText(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') add();
          }}
        />
        <button
          type="button"
          class="btn small"
          disabled={text.trim() === '' || adding.busy}
          data-tip={`Adds the ${lower} with its own folder inside Sessions`}
          onClick={add}
        >
          Add
        </button>
      </div>
    </>
  );
}

// Selecting a unit re-renders only the two rows whose selection changed.
const UnitRow = memo(function UnitRow({
  u,
  p,
  on,
  onSelect,
}: {
  u: UnitSessions;
  p: ProjectDetail;
  on: boolean;
  onSelect: (f: string) => void;
}) {
  const { errorToast } = useShell();
  const { openSession } = useOpener();
  const group = u.sessions[0];
  const latest = group?.latest;
  const stages = stageOptions(u.unit.stage, p.meta.stages);
  return (
    <div
      class={`unit-row${on ? ' on' : ''}`}
      role="row"
      tabIndex={0}
      aria-selected={on}
      onClick={() => onSelect(u.unit.folder)}
      onKeyDown={(e) => {
        if ((e.key === 'Enter' || e.key === ' ') && e.target === e.currentTarget) {
          e.preventDefault();
          onSelect(u.unit.folder);
        }
      }}
      onDblClick={() => latest && openSession(latest.path)}
    >
      <span class="mono muted" role="cell">
        {u.unit.number}
      </span>
      <span class="unit-name" role="cell">
        {u.unit.name}
      </span>
      <span role="cell" onClick={(e) => e.stopPropagation()} onDblClick={(e) => e.stopPropagation()}>
        <SavedSelect
          class={`select ${stageClass(u.unit.stage, p.meta.stages)}`}
          label={`Stage of ${u.unit.name}`}
          tip="Where this one is at. The last stage counts as done on the project's progress bar."
          value={u.unit.stage}
          options={stages}
          save={(stage) => base.setUnitStage(p.meta.id, u.unit.folder, stage)}
          onError={errorToast}
        />
      </span>
      <span role="cell" class="unit-latest">
        {latest ? (
          <>
            <span class="chip mono small" title={dawName(group.daw)}>
              {dawShort(group.daw)}
            </span>
            <span class="mono ellipsis" title={latest.name}>
              {latest.name}
            </span>
          </>
        ) : (
          <span class="muted">No session yet</span>
        )}
      </span>
      <span role="cell" class="mono">
        {latest ? versionLabel(latest.version) : ''}
      </span>
      <span role="cell">
        {latest ? <Led state="ok" label="Has a session" /> : <Led label="No session" />}
      </span>
    </div>
  );
});

function OtherList({
  groups,
  selected,
  onSelect,
}: {
  groups: SessionGroup[];
  selected: string | null;
  onSelect: (path: string) => void;
}) {
  const { openSession } = useOpener();
  if (groups.length === 0) {
    return <p class="muted">Every session in this project sits inside a track, cue or episode folder.</p>;
  }
  return (
    <div class="session-list" role="list">
      {groups.map((g) => {
        const on = g.latest.path === selected;
        return (
          <div
            key={g.latest.path}
            role="listitem"
            class={`session-row${on ? ' on' : ''}`}
            aria-current={on ? 'true' : undefined}
            tabIndex={0}
            onClick={() => onSelect(g.latest.path)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' || e.key === ' ') {
                e.preventDefault();
                onSelect(g.latest.path);
              }
            }}
            onDblClick={() => openSession(g.latest.path)}
          >
            <span class="chip mono small" title={dawName(g.daw)}>
              {dawShort(g.daw)}
            </span>
            <span class="ellipsis" title={g.latest.name}>
              {g.latest.name}
            </span>
            <span class="mono muted dir" title={g.latest.dir}>
              <bdi>{g.latest.dir}</bdi>
            </span>
            <span class="muted">{relativeTime(g.latest.modified)}</span>
            <span class="muted">{plural(g.versions.length, 'save')}</span>
          </div>
        );
      })}
    </div>
  );
}

const BackupChipView = memo(function BackupChipView({ projectId }: { projectId: string }) {
  const { nav, toast, errorToast } = useShell();
  const [history, setHistory] = useState<BackupRecord[]>([]);
  const [targets, setTargets] = useState<string[]>([]);
  const [progress, setProgress] = useState<BackupProgress | null>(null);
  const [round, setRound] = useState(0);

  useEffect(() => {
    let alive = true;
    // A failed fetch keeps what the chip showed before.
    extended.backupStatus(projectId).then(
      (h) => alive && Array.isArray(h) && setHistory(h),
      () => {},
    );
    extended.backupTargets().then(
      (t) => alive && Array.isArray(t) && setTargets(t),
      () => {},
    );
    return () => {
      alive = false;
    };
  }, [projectId, round]);

  useEvent('backup-progress', (e) => {
    if (!e || e.projectId !== projectId) return;
    if (!e.done) {
      setProgress(e);
      return;
    }
    setProgress(null);
    setRound((r) => r + 1);
    const done = backupDoneToast(e);
    toast(done.text, done.bad);
  });

  const chip = useMemo(() => backupChip(history, targets, progress), [history, targets, progress]);
  if (chip.plain) {
    // Leads to where backup drives are added, so the tooltip's advice can be followed.
    return (
      <button type="button" class="chip" data-tip={chip.tip} onClick={() => nav.go({ view: 'settings' })}>
        {chip.text}
      </button>
    );
  }
  return (
    <button
      type="button"
      class={`chip backup-chip${chip.failed ? ' failed' : ''}`}
      data-tip={chip.tip}
      disabled={chip.running}
      onClick={() => extended.backupProject(projectId).catch(errorToast)}
    >
      <Led state={chip.led} />
      {chip.text}
    </button>
  );
});
