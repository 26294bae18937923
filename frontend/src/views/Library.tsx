// The library: every project as a card, grouped by client, with filters and the open-now strip.
import { memo } from 'preact/compat';
import { useEffect, useMemo, useState } from 'preact/hooks';
import { Icon } from '../components/Icon';
import { Led } from '../components/Led';
import { DueDate } from '../components/DueDate';
import { MoreOnScroll } from '../components/MoreOnScroll';
import { SkeletonCards } from '../components/Skeleton';
import { base } from '../lib/commands';
import { useOnce } from '../lib/once';
import { dawName, dawShort } from '../lib/daws';
import { takeEarly } from '../lib/early';
import { clientColour, joinParts, plural, relativeTime } from '../lib/format';
import {
  DEFAULT_FILTERS,
  FILTERS_KEY,
  activityBars,
  filterChoices,
  filterProjects,
  filtersActive,
  groupProjects,
  liveProjectIds,
  openNowProject,
  progressPercent,
  readFilters,
  sortProjects,
  unitNoun,
  type LibraryFilters,
  type LibraryGroup,
} from '../lib/library';
import { isMac } from '../lib/shortcuts';
import type { DawCatalogEntry, LiveView, ProjectSummary, RootRow } from '../lib/types';
import { addRootOfferingCreate, openNativeDialog } from '../main/dialog';
import { useData, useShell, type Nav } from '../main/hooks';

function readStored(): string | null {
  try {
    return localStorage.getItem(FILTERS_KEY);
  } catch {
    return null;
  }
}

function writeStored(f: LibraryFilters) {
  try {
    localStorage.setItem(FILTERS_KEY, JSON.stringify(f));
  } catch {
    // A full or missing storage only costs the remembered filters.
  }
}

const STATUS_OPTIONS: [string, string][] = [
  ['open', 'Open projects'],
  ['Active', 'Active'],
  ['On hold', 'On hold'],
  ['Delivered', 'Delivered'],
  ['Archived', 'Archived'],
  ['all', 'Every status'],
];
const DUE_OPTIONS: [string, string][] = [
  ['any', 'Any due date'],
  ['overdue', 'Overdue'],
  ['week', 'Due within 7 days'],
  ['month', 'Due within 30 days'],
  ['none', 'No due date'],
];
const SORT_OPTIONS: [string, string][] = [
  ['recent', 'Recently saved'],
  ['due', 'Due date'],
  ['name', 'Name'],
  ['progress', 'Least done first'],
];

export function Library() {
  const { nav, indexTick, live, scanning, toast, errorToast } = useShell();
  const [filters, setFilters] = useState<LibraryFilters>(() => readFilters(readStored()));
  useEffect(() => writeStored(filters), [filters]);
  const set = (patch: Partial<LibraryFilters>) => setFilters((f) => ({ ...f, ...patch }));

  // The first fetches take the answers the page's entry point asked for before drawing anything.
  const roots = useData<RootRow[]>(() => takeEarly('list_roots') ?? base.listRoots(), [indexTick]);
  const projects = useData<ProjectSummary[]>(() => takeEarly('list_projects') ?? base.listProjects(), [indexTick]);
  // Counted by the catalogue per DAW: a list of sessions would stop at its limit.
  const catalog = useData<DawCatalogEntry[]>(() => takeEarly('daw_catalog') ?? base.dawCatalog(), [indexTick]);

  const all = Array.isArray(projects.data) ? projects.data : [];
  const rootList = Array.isArray(roots.data) ? roots.data : undefined;
  const hasLibrary = rootList?.some((r) => r.kind === 'library') ?? false;
  // Shown only while there are no projects, when every catalogued session is a loose one.
  const loose = Array.isArray(catalog.data) ? catalog.data.reduce((sum, d) => sum + d.sessions, 0) : null;

  const choices = useMemo(() => filterChoices(all), [all]);
  const shown = useMemo(() => sortProjects(filterProjects(all, filters), filters.sort), [all, filters]);
  const groups = useMemo(() => groupProjects(shown, filters.byClient, filters.sort), [shown, filters.byClient, filters.sort]);
  const [limit, setLimit] = useState(FIRST_CARDS);
  useEffect(() => setLimit(FIRST_CARDS), [filters]);
  // The first cards are built a window's worth at a time: what the window shows first, then,
  // once that has been drawn, the rest of the first batch.
  const [firstScreen, setFirstScreen] = useState(true);
  const drawn = all.length > 0;
  useEffect(() => {
    if (drawn) setFirstScreen(false);
  }, [drawn]);
  const visible = useMemo(() => limitGroups(groups, firstScreen ? screenfulOfCards() : limit), [groups, firstScreen, limit]);
  const liveIds = useMemo(() => liveProjectIds(all, live), [all, live]);
  const openNow = useMemo(() => openNowProject(all, live), [all, live]);

  // A second press while the folder box is open, or while the folder is added, does nothing.
  const adding = useOnce();
  const chooseFolder = (kind: 'library' | 'index') => adding.run(() => addFolder(kind));
  const addFolder = async (kind: 'library' | 'index') => {
    try {
      const chosen = await openNativeDialog({
        title:
          kind === 'library'
            ? 'Choose the folder where your projects will live'
            : 'Choose a folder with existing sessions to index',
        directory: true,
      });
      const path = Array.isArray(chosen) ? chosen[0] : chosen;
      if (!path) return;
      if (!(await addRootOfferingCreate(path, kind))) return;
      toast(kind === 'library' ? 'Library folder added. Scanning…' : 'Indexing that folder…');
    } catch (e) {
      errorToast(e);
    }
  };

  const newProject = () => (hasLibrary ? nav.newProject() : chooseFolder('library'));
  const active = filtersActive(filters);
  const clear = () => setFilters({ ...DEFAULT_FILTERS });

  return (
    <section class="page-col library">
      <header class="lib-head">
        <h1>Library</h1>
        {scanning && <span class="muted">Scanning…</span>}
        <span class="flex" />
        <button type="button" class="search-btn" onClick={nav.palette}>
          <Icon name="search" size={16} />
          <span>Find a project or session</span>
          <kbd>{isMac() ? '⌘K' : 'Ctrl K'}</kbd>
        </button>
        {/* Until the folders are known a click can't tell the dialog from choosing a library first. */}
        <button type="button" class="btn accent" disabled={!rootList} onClick={newProject}>
          <Icon name="plus" size={16} />
          New project
        </button>
      </header>

      <OpenNow live={live} target={openNow} nav={nav} />

      {rootList && !hasLibrary && (
        <div class="empty dashed">
          <h2>Choose where your projects live</h2>
          <p>
            Vellora creates a folder for each client and project here, and keeps every session, bounce and deliverable in
            a predictable place. You can also point it at folders you already have; it will index the sessions it finds
            without moving anything.
          </p>
          <div class="row">
            <button type="button" class="btn accent" disabled={adding.busy} onClick={() => chooseFolder('library')}>
              <Icon name="folder" size={16} />
              Choose library folder
            </button>
            <button type="button" class="btn" disabled={adding.busy} onClick={() => chooseFolder('index')}>
              Index an existing folder
            </button>
          </div>
        </div>
      )}

      {hasLibrary && !projects.loading && all.length === 0 && (
        <div class="empty">
          <h2>No projects yet</h2>
          <p>
            Start one from a template: album, film score, podcast season and more. Vellora builds the folders and the first
            session for each track or cue.
            {loose !== null && loose > 0 && ` Meanwhile, ${loose} existing sessions are already indexed under All sessions.`}
          </p>
          <button type="button" class="btn accent" onClick={nav.newProject}>
            <Icon name="plus" size={16} />
            New project
          </button>
        </div>
      )}

      {all.length > 0 && (
        <div class="filters">
          <div class="pills" role="group" aria-label="Filter by type">
            {choices.types.map((t) => (
              <button
                type="button"
                key={t}
                class="pill"
                aria-pressed={filters.type === t}
                data-tip={t === 'All' ? 'Every kind of project' : `Only ${t} projects`}
                onClick={() => set({ type: t })}
              >
                {t}
              </button>
            ))}
          </div>
          <div class="filter-bar">
            <label class="field search-field" data-tip="Narrow the cards by project or client name">
              <Icon name="search" size={15} />
              <input
                type="search"
                placeholder="Filter by name"
                aria-label="Filter projects by name"
                value={filters.q}
                onInput={(e) => set({ q: e.currentTarget.value })}
              />
            </label>
            <Select
              label="Status"
              tip="Show projects by status. Open means Active and On hold."
              value={filters.status}
              options={STATUS_OPTIONS}
              onChange={(status) => set({ status })}
            />
            <Select
              label="Client"
              tip="Only one client's or artist's projects"
              value={filters.client}
              options={[['', 'All clients'], ...choices.clients.map((c): [string, string] => [c, c])]}
              onChange={(client) => set({ client })}
            />
            <Select
              label="DAW"
              tip="Only projects with sessions in this DAW"
              value={filters.daw}
              options={[['', 'Any DAW'], ...choices.daws.map((d): [string, string] => [d, dawName(d)])]}
              onChange={(daw) => set({ daw })}
            />
            <Select
              label="Due date"
              tip="Filter by due date"
              value={filters.due}
              options={DUE_OPTIONS}
              onChange={(due) => set({ due })}
            />
            <span class="flex" />
            <Select label="Sort" tip="Order of the cards" value={filters.sort} options={SORT_OPTIONS} onChange={(sort) => set({ sort })} />
            <button
              type="button"
              class="btn toggle"
              aria-pressed={filters.byClient}
              data-tip={
                filters.byClient
                  ? 'Showing a section per client. Click for one grid.'
                  : 'Showing one grid. Click for a section per client.'
              }
              onClick={() => set({ byClient: !filters.byClient })}
            >
              By client
            </button>
          </div>
          {active && (
            <div class="filter-count">
              <span>
                {shown.length} of {all.length} projects
              </span>
              <button type="button" class="link" data-tip="Show every open project again" onClick={clear}>
                Clear filters
              </button>
            </div>
          )}
        </div>
      )}

      {all.length > 0 && shown.length === 0 && !projects.loading && (
        <div class="empty">
          <h2>Nothing matches</h2>
          <p>No project fits these filters.</p>
          <button type="button" class="btn" onClick={clear}>
            Clear filters
          </button>
        </div>
      )}

      {projects.loading && projects.data === undefined && <SkeletonCards count={6} />}

      {shown.length > 0 &&
        visible.map((g) => (
          <section class="lib-group" key={g.client} aria-label={filters.byClient && g.client ? g.client : undefined}>
            {filters.byClient && g.client !== '' && (
              <div class="group-head">
                <span class="swatch" style={{ background: clientColour(g.client) }} />
                <h2>{g.client}</h2>
                <span class="muted">{plural(g.total, 'project')}</span>
              </div>
            )}
            <div class="card-grid">
              {g.projects.map((p) => (
                <Card key={p.meta.id} project={p} live={liveIds.has(p.meta.id)} showClient={!filters.byClient} go={nav.go} />
              ))}
            </div>
          </section>
        ))}

      {!firstScreen && limit < shown.length && <MoreOnScroll class="more-cards" onNear={() => setLimit((l) => l + MORE_CARDS)} />}

      {projects.error !== null && <p class="inline-error">{projects.error}</p>}
    </section>
  );
}

// A library of thousands of projects would build tens of thousands of elements at once; the
// cards are rendered a screenful or so at a time instead, more as the list scrolls near its end.
const FIRST_CARDS = 60;
const MORE_CARDS = 120;

/** At least as many cards as the window shows at once: the page column holds at most four
 * columns of cards, each row about 212 px high with its gap. */
function screenfulOfCards(): number {
  const height = typeof window === 'undefined' ? 0 : window.innerHeight || 0;
  return Math.min(FIRST_CARDS, 4 * Math.max(3, Math.ceil(height / 200)));
}

/** The groups cut down to their first `limit` cards in all; `total` keeps each group's full count. */
function limitGroups(groups: LibraryGroup[], limit: number): (LibraryGroup & { total: number })[] {
  const out: (LibraryGroup & { total: number })[] = [];
  let left = limit;
  for (const g of groups) {
    if (left <= 0) break;
    out.push({ client: g.client, projects: g.projects.slice(0, left), total: g.projects.length });
    left -= g.projects.length;
  }
  return out;
}

function Select(p: { label: string; tip: string; value: string; options: [string, string][]; onChange: (v: string) => void }) {
  return (
    <select
      class="select"
      aria-label={p.label}
      data-tip={p.tip}
      value={p.value}
      onChange={(e) => p.onChange(e.currentTarget.value)}
    >
      {p.options.map(([v, text]) => (
        <option key={v} value={v}>
          {text}
        </option>
      ))}
    </select>
  );
}

const ACTIVITY_TIP = 'Saves per day over the last 6 weeks; taller means more saves';

/** One project card. Memoised: a filter keystroke re-renders only cards whose inputs changed. */
const Card = memo(function Card({
  project: p,
  live,
  showClient,
  go,
}: {
  project: ProjectSummary;
  live: boolean;
  showClient: boolean;
  go: Nav['go'];
}) {
  const m = p.meta;
  const noun = unitNoun(m.unitLabel, p.unitsTotal);
  const pct = progressPercent(p);
  return (
    <button
      type="button"
      class="card"
      data-tip={`Open ${m.name}: its ${(m.unitLabel || 'unit').toLowerCase()}s, versions, notes and deliveries`}
      onClick={() => go({ view: 'project', id: m.id })}
    >
      <div class="card-top">
        <span class="card-kind">
          {joinParts(showClient && m.client, m.category, m.kind)}
        </span>
        <span class="flex" />
        {m.status !== 'Active' && <span class="chip small">{m.status}</span>}
        {live ? (
          <Led state="ok" label="Open in your DAW now" tip="A session of this project is open in your DAW right now" />
        ) : (
          <Led label="Not open" />
        )}
      </div>
      <div class="card-name">{m.name}</div>
      <div class="card-sub muted">
        {p.unitsTotal > 0 ? `${p.unitsTotal} ${noun}` : 'No units yet'} · {plural(p.sessionCount, 'session')}
      </div>
      <Activity activity={p.activity} />
      <div class="card-line">
        <span>
          {p.unitsTotal > 0 ? `${p.unitsDone} of ${p.unitsTotal} done` : m.status} · saved {relativeTime(p.lastModified)}
        </span>
        {m.due && <DueDate due={m.due} status={m.status} class="mono due" />}
      </div>
      <div class="progress">
        <span style={{ width: `${pct}%` }} />
      </div>
      <div class="daw-chips">
        {p.daws.map((d) => (
          <span key={d} class="chip mono" data-tip={`Has ${dawName(d)} sessions`}>
            {dawShort(d)}
          </span>
        ))}
      </div>
    </button>
  );
});

/** The activity strip as one SVG: filled days in one path, quiet days in another. */
function Activity({ activity }: { activity: number[] }) {
  const list = Array.isArray(activity) ? activity : [];
  const bars = activityBars(list);
  const n = Math.max(1, bars.length);
  let filled = '';
  let empty = '';
  bars.forEach((b, i) => {
    const d = `M${i * 10 + 1} ${100 - b.height}h8v${b.height}h-8z`;
    if (b.filled) filled += d;
    else empty += d;
  });
  return (
    <svg
      class="activity"
      viewBox={`0 0 ${n * 10} 100`}
      preserveAspectRatio="none"
      role="img"
      aria-label={`Save activity over the last ${list.length} days`}
      data-tip={ACTIVITY_TIP}
    >
      <path class="off" d={empty} />
      <path class="on" d={filled} />
    </svg>
  );
}

function stripExtension(name: string): string {
  const dot = name.lastIndexOf('.');
  if (dot <= 0) return name;
  const ext = name.slice(dot + 1);
  return ext.length >= 2 && ext.length <= 5 && /^[A-Za-z0-9]+$/.test(ext) ? name.slice(0, dot) : name;
}

/** What is open in a DAW right now, or which DAWs are running. */
function OpenNow({ live, target, nav }: { live: LiveView; target: ProjectSummary | null; nav: Nav }) {
  const rp = live.reaper?.project;
  if (rp) {
    const name = (rp.name ?? '').replace(/\.rpp$/i, '');
    return (
      <div class="open-now" role="region" aria-label="Open now">
        <Led state={rp.recording ? 'rec' : rp.dirty ? 'warn' : 'ok'} />
        <span class="muted">{rp.recording ? 'Recording in REAPER' : 'Open in REAPER'}</span>
        <strong>{name}</strong>
        <span class="muted">
          {rp.dirty ? 'Unsaved changes' : 'Saved'} · {plural(rp.tracks ?? 0, 'track')}
          {typeof rp.tempo === 'number' && ` · ${Math.round(rp.tempo)} BPM`}
        </span>
        <span class="flex" />
        {target && (
          <button type="button" class="btn small" onClick={() => nav.go({ view: 'project', id: target.meta.id })}>
            Go to project
          </button>
        )}
      </div>
    );
  }
  const entries: { daw: string; name: string; recording: boolean }[] = [];
  if (live.protools?.name) entries.push({ daw: 'pro-tools', name: live.protools.name, recording: !!live.protools.recording });
  for (const c of live.connected ?? []) if (c.name) entries.push({ daw: c.daw, name: c.name, recording: !!c.recording });
  if (entries.length > 0) {
    const [first, ...rest] = entries;
    return (
      <div class="open-now" role="region" aria-label="Open now">
        <Led state={first.recording ? 'rec' : 'ok'} />
        <span class="muted">
          {first.recording ? 'Recording in' : 'Open in'} {dawName(first.daw)}
        </span>
        <strong>{stripExtension(first.name)}</strong>
        {rest.length > 0 && (
          <span class="muted">Also open: {rest.map((e) => `${e.name} in ${dawName(e.daw)}`).join(', ')}</span>
        )}
      </div>
    );
  }
  if (live.running.length > 0) {
    return (
      <div class="open-now" role="region" aria-label="Running DAWs">
        <Led state="ok" />
        <span>{live.running.map(dawName).join(', ')} running</span>
      </div>
    );
  }
  return null;
}
