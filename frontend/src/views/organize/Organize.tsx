// Organising: the sessions on the user's drives that aren't in a project yet, grouped by the back
// end into candidates with a suggested decision each. The user adjusts decisions, names, clients
// and project types, reviews the changes and applies them in one undoable run.
import { memo } from 'preact/compat';
import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { Meter } from '../../components/Meter';
import { MoreOnScroll } from '../../components/MoreOnScroll';
import { LaneSkeleton } from '../../components/Skeleton';
import { base, extended } from '../../lib/commands';
import { dawName, dawShort } from '../../lib/daws';
import { plural, relativeTime } from '../../lib/format';
import { NEW_LIBRARY_SETTING, newLibraryRoot } from '../../lib/newProject';
import type { OrganizeAction, OrganizeApplyResult, OrganizeCandidate, OrganizeCandidates, ProjectTemplate } from '../../lib/types';
import { openNativeDialog } from '../../main/dialog';
import { useEvent, useShell } from '../../main/hooks';
import { Scrim } from '../../main/Scrim';
import {
  destinationFolder,
  actionInfo,
  candidateDaws,
  unchosenDaws,
  changedCandidates,
  decisionCounts,
  decisionsFor,
  hasLibraryRoot,
  knownClients,
  locationText,
  rebuildRows,
  rowTitle,
  runHeadline,
  runProblems,
  runToast,
  setEveryAction,
  shows,
  summaryText,
  whereLine,
  type Filter,
  type RowRecord,
  type Rows,
} from './organize';
import './organize.css';
import { dawNames } from '../onboarding/logic';
import { pointNewWorkOfferingCreate } from '../settings/newWork';

const FIRST_ROWS = 12;
const MORE_ROWS = 24;

/** The organise page of the main window: a header above the list. */
export function OrganizePage({ under }: { under?: string }) {
  const { nav } = useShell();
  return (
    <section class="page-col organize">
      <header class="org-head">
        <div>
          <h1>Organize</h1>
          <p class="muted">
            Sessions that aren't in a project yet{under ? ` in ${under}` : ''}. Nothing changes until you review and
            confirm, and every run can be undone.
          </p>
        </div>
        <span class="flex" />
        {under && (
          <button
            type="button"
            class="btn"
            data-tip="Show suggestions for every folder, not just this one"
            onClick={() => nav.go({ view: 'organize' })}
          >
            Show everything
          </button>
        )}
      </header>
      <OrganizeList under={under ?? null} daws={null} />
    </section>
  );
}

let listCount = 0;

/** The organise list: loads the candidates and carries the whole interaction. `compact` leaves
 * out the decisions' descriptions. */
export function OrganizeList({ under, daws, compact = false }: { under: string | null; daws: string[] | null; compact?: boolean }) {
  const { toast, errorToast } = useShell();
  const [data, setData] = useState<OrganizeCandidates | null>(null);
  const [rows, setRows] = useState<Rows>({});
  const [templates, setTemplates] = useState<ProjectTemplate[]>([]);
  const [hasLibrary, setHasLibrary] = useState(false);
  // The library folder moved and copied sessions go to, named on each row that goes there.
  const [destination, setDestination] = useState<string | null>(null);
  const [clients, setClients] = useState<string[]>([]);
  // The DAWs chosen in the setup ("daws.selected"), whose sessions alone the setup counted.
  const [chosenDaws, setChosenDaws] = useState<string | undefined>(undefined);
  const [filter, setFilter] = useState<Filter>('all');
  const [review, setReview] = useState(false);
  const [busy, setBusy] = useState(false);
  const [lastRun, setLastRun] = useState<OrganizeApplyResult | null>(null);
  const [limit, setLimit] = useState(FIRST_ROWS);
  const busyRef = useRef(false);
  const clientsId = useMemo(() => `org-clients-${++listCount}`, []);

  // Only the newest load may store its answer: an older one arriving late would bring back
  // candidates that a run has just organised.
  const seq = useRef(0);
  // A caller may hand over a fresh but equal list on every draw: the list reloads only when its
  // content changes.
  const dawsRef = useRef(daws);
  dawsRef.current = daws;
  const dawsKey = daws === null ? null : JSON.stringify(daws);
  const load = useCallback(
    (report: boolean) => {
      const mine = ++seq.current;
      return Promise.all([
        extended.organizeCandidates(under, dawsRef.current),
        base.listTemplates(),
        base.listRoots(),
        base.listProjects(),
        base.getSettings().catch(() => ({}) as Record<string, string>),
      ]).then(
        ([answer, nextTemplates, roots, projects, settings]) => {
          if (mine !== seq.current) return;
          const library = hasLibraryRoot(roots);
          setDestination(newLibraryRoot(roots, settings[NEW_LIBRARY_SETTING]));
          setChosenDaws(settings['daws.selected']);
          setTemplates(nextTemplates);
          setHasLibrary(library);
          setClients(knownClients(projects));
          setData(answer);
          setRows((r) => rebuildRows(r, answer.candidates, library));
        },
        (e) => {
          if (report) errorToast(e);
        },
      );
    },
    [under, dawsKey, errorToast],
  );
  useEffect(() => void load(true), [load]);
  useEvent('index-changed', () => {
    if (!busyRef.current) void load(false);
  });

  const setBusyBoth = (on: boolean) => {
    busyRef.current = on;
    setBusy(on);
  };

  const candidates = data?.candidates ?? [];
  const dawList = useMemo(() => candidateDaws(candidates), [candidates]);
  // A list for one set of DAWs says nothing of the others; the full list names the ones the setup
  // left out, so its count isn't taken for the setup's.
  const unchosen = daws === null ? unchosenDaws(dawList, chosenDaws) : [];
  // A DAW pill goes when its last candidate does; the list then shows everything again.
  const shown: Filter = typeof filter === 'object' && !dawList.includes(filter.daw) ? 'all' : filter;
  const filtered = useMemo(() => candidates.filter((c) => shows(shown, c)), [candidates, shown]);
  const changes = useMemo(() => changedCandidates(candidates, rows), [candidates, rows]);
  const counts = useMemo(() => decisionCounts(candidates, rows), [candidates, rows]);
  const visible = filtered.length > limit ? filtered.slice(0, limit) : filtered;

  const update = useCallback((id: string, patch: Partial<RowRecord>) => {
    setRows((r) => (r[id] ? { ...r, [id]: { ...r[id], ...patch } } : r));
  }, []);

  const chooseLibrary = async () => {
    try {
      const chosen = await openNativeDialog({ title: 'Choose or create the folder for your projects', directory: true });
      const path = Array.isArray(chosen) ? chosen[0] : chosen;
      if (!path) return;
      if (!(await pointNewWorkOfferingCreate(path))) return;
      setRows({});
      await load(true);
    } catch (e) {
      errorToast(e);
    }
  };

  const apply = async () => {
    setBusyBoth(true);
    try {
      const result = await extended.organizeApply(under, decisionsFor(changes, rows));
      setLastRun(result);
      setReview(false);
      const said = runToast(result);
      toast(said.text, said.bad);
      await load(false);
    } catch (e) {
      errorToast(e);
    } finally {
      setBusyBoth(false);
    }
  };

  const undo = async () => {
    const id = lastRun?.batchId;
    if (!id) return;
    setBusyBoth(true);
    try {
      const steps = await extended.undoBatch(id);
      toast(`Undone (${steps} steps)`);
      setLastRun(null);
      await load(false);
    } catch (e) {
      errorToast(e);
    } finally {
      setBusyBoth(false);
    }
  };

  if (data === null) return <LaneSkeleton rows={5} lane={64} label="Looking for sessions outside projects" />;

  const problems = lastRun ? runProblems(lastRun, candidates) : [];
  return (
    <div class={`org-list${compact ? ' compact' : ''}`}>
      <div class="org-figures">
        <Figure n={data.loose} caption={`${data.loose === 1 ? 'session' : 'sessions'} outside projects`} />
        <Figure n={data.organized} caption="already in projects" secondary />
        <Figure n={candidates.length} caption="suggestions below" secondary />
      </div>

      {lastRun && (
        <div class="org-result" role="region" aria-label="Last run">
          <strong>{runHeadline(lastRun)}</strong>
          {problems.length > 0 && (
            <ul class="org-problems">
              {problems.map((p, i) => (
                <li key={i}>{p}</li>
              ))}
            </ul>
          )}
          {lastRun.batchId && (
            <div class="org-undo">
              <button
                type="button"
                class="btn small"
                data-tip="Put every file back where it was before this run"
                disabled={busy}
                onClick={undo}
              >
                Undo all of this
              </button>
              <span class="muted small">Moved files go back; copies go to the Trash.</span>
            </div>
          )}
        </div>
      )}

      {!hasLibrary && (
        <div class="org-warn" role="note">
          <span>
            Pick a library folder to give loose sessions their own project or copy them in. Making projects in place works
            without one.
          </span>
          <button type="button" class="btn" data-tip="Where moved and new projects go" onClick={chooseLibrary}>
            Choose library folder…
          </button>
        </div>
      )}

      {candidates.length === 0 ? (
        <div class="empty">
          <h2>Everything's in order</h2>
          <p>No loose sessions here. New ones show up as soon as you save them.</p>
        </div>
      ) : (
        <>
          {unchosen.length > 0 && (
            <p class="muted small org-also">
              Sessions of every DAW are listed, also of {dawNames(unchosen)}, which you didn't choose in the setup.
            </p>
          )}
          <div class="pills" role="group" aria-label="Show">
            <Pill on={shown === 'all'} onClick={() => setFilter('all')}>
              All {candidates.length}
            </Pill>
            <Pill on={shown === 'folder'} onClick={() => setFilter('folder')}>
              Project folders
            </Pill>
            <Pill on={shown === 'loose'} onClick={() => setFilter('loose')}>
              Loose files
            </Pill>
            {dawList.map((d) => (
              <Pill key={d} on={typeof shown === 'object' && shown.daw === d} onClick={() => setFilter({ daw: d })}>
                {dawName(d)}
              </Pill>
            ))}
          </div>
          <div class="org-rows" role="list" aria-label="Suggestions">
            {visible.map((c) => (
              <CandidateRow
                key={c.id}
                candidate={c}
                row={rows[c.id]}
                hasLibrary={hasLibrary}
                destination={destination}
                compact={compact}
                templates={templates}
                clientsId={clientsId}
                onChange={update}
              />
            ))}
            {filtered.length > limit && <MoreOnScroll class="more-rows" onNear={() => setLimit((n) => n + MORE_ROWS)} />}
          </div>
          <datalist id={clientsId}>
            {clients.map((c) => (
              <option key={c} value={c} />
            ))}
          </datalist>
          <div class="org-foot">
            <span class="org-summary">{summaryText(counts)}</span>
            <span class="flex" />
            <button
              type="button"
              class="btn"
              data-tip="Set every item to Leave as is"
              onClick={() => setRows((r) => setEveryAction(r, candidates, hasLibrary, 'leave'))}
            >
              Leave all
            </button>
            <button
              type="button"
              class="btn"
              data-tip="Set every item back to Vellora's suggestion"
              onClick={() => setRows((r) => setEveryAction(r, candidates, hasLibrary, null))}
            >
              Use suggestions
            </button>
            <button
              type="button"
              class="btn accent"
              data-tip="See exactly what will happen before anything changes"
              disabled={changes.length === 0 || busy}
              onClick={() => setReview(true)}
            >
              Review {plural(changes.length, 'change')}
            </button>
          </div>
        </>
      )}

      {review && (
        <ReviewDialog changes={changes} rows={rows} busy={busy} onCancel={() => setReview(false)} onConfirm={apply} />
      )}
    </div>
  );
}

function Figure({ n, caption, secondary = false }: { n: number; caption: string; secondary?: boolean }) {
  return (
    <div class={`org-figure${secondary ? ' secondary' : ''}`}>
      <div class="org-figure-n">{n}</div>
      <div class="muted">{caption}</div>
    </div>
  );
}

function Pill({ on, onClick, children }: { on: boolean; onClick: () => void; children: preact.ComponentChildren }) {
  return (
    <button type="button" class="pill" aria-pressed={on} onClick={onClick}>
      {children}
    </button>
  );
}

interface RowProps {
  candidate: OrganizeCandidate;
  row: RowRecord | undefined;
  hasLibrary: boolean;
  destination: string | null;
  compact: boolean;
  templates: ProjectTemplate[];
  clientsId: string;
  onChange: (id: string, patch: Partial<RowRecord>) => void;
}

// Every prop is kept stable between draws, so a row draws again only when what it shows changes.
const CandidateRow = memo(CandidateRowView);

function CandidateRowView({ candidate: c, row, hasLibrary, destination, compact, templates, clientsId, onChange }: RowProps) {
  const action: OrganizeAction = row?.action ?? c.recommended;
  const off = action === 'leave' || action === 'ignore';
  const title = rowTitle(c, row);
  const client = row?.client ?? c.client;
  return (
    <div class={`org-row${off ? ' dim' : ''}`} role="listitem" aria-label={title}>
      <div class="org-daw mono" data-tip={dawName(c.daw)}>
        {dawShort(c.daw)}
      </div>
      <div class="org-names">
        <label class="org-field">
          <span class="small muted">Project</span>
          <input
            class="text-input small"
            type="text"
            aria-label="Project name"
            data-tip="The project's name, from the session or its folder"
            value={row?.name ?? c.name}
            disabled={off}
            onInput={(e) => onChange(c.id, { name: e.currentTarget.value })}
          />
        </label>
        <div class="org-pair">
          <label class="org-field">
            <span class="small muted">Client or artist</span>
            <input
              class="text-input small"
              type="text"
              aria-label="Client or artist"
              placeholder="Unsorted"
              list={clientsId}
              data-tip={
                client
                  ? "Who it's for. Projects are filed in a folder per client. Taken from the folder names above the session; change it if it's wrong."
                  : 'No client in the folder names. Type one, or leave it empty to file the project under Unsorted.'
              }
              value={client}
              disabled={off}
              onInput={(e) => onChange(c.id, { client: e.currentTarget.value })}
            />
          </label>
          <select
            class="select org-type"
            aria-label="Project type"
            data-tip="The kind of project to make: sets the track label, stages and folders"
            value={row?.templateId}
            disabled={off}
            onChange={(e) => onChange(c.id, { templateId: e.currentTarget.value })}
          >
            {templates.map((t) => (
              <option key={t.id} value={t.id}>
                {t.name}
              </option>
            ))}
          </select>
        </div>
      </div>
      <div class="org-where">
        <div class="small">{whereLine(c, relativeTime(c.latest))}</div>
        <div class="org-path mono small" dir="rtl" data-tip={c.path}>
          <bdi>{locationText(c)}</bdi>
        </div>
        {c.damaged ? (
          <div class="org-hint small" role="note">
            <span class="org-damaged">Damaged</span> {c.note}
          </div>
        ) : (
          !compact && <div class="org-hint muted small">{actionInfo(action).description}</div>
        )}
        {destination && actionInfo(action).needsLibrary && (
          <div class="org-dest muted small">
            Goes into <span class="mono">{destinationFolder(destination, client)}</span>
          </div>
        )}
      </div>
      <div class="org-choices" role="radiogroup" aria-label={`What to do with ${title}`}>
        {c.actions.map((key) => {
          const info = actionInfo(key);
          const locked = !hasLibrary && info.needsLibrary;
          return (
            <label
              key={key}
              class={`org-choice${action === key ? ' on' : ''}${locked ? ' locked' : ''}`}
              data-tip={locked ? 'Choose a library folder first' : info.description}
            >
              <input
                type="radio"
                class="visually-hidden"
                name={`org-${c.id}`}
                checked={action === key}
                disabled={locked}
                onChange={() => onChange(c.id, { action: key })}
              />
              <span class="org-dot" aria-hidden="true" />
              <span class="org-label">{info.label}</span>
              {key === c.recommended && <span class="org-suggested">Suggested</span>}
            </label>
          );
        })}
      </div>
    </div>
  );
}

function ReviewDialog({
  changes,
  rows,
  busy,
  onCancel,
  onConfirm,
}: {
  changes: OrganizeCandidate[];
  rows: Rows;
  busy: boolean;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  const [limit, setLimit] = useState(FIRST_ROWS);
  const heading = `Organize ${plural(changes.length, 'item')}?`;
  return (
    <Scrim onClose={() => !busy && onCancel()}>
      <div class="dialog org-review" role="dialog" aria-modal="true" aria-label={heading}>
        <h2>{heading}</h2>
        <ul class="org-review-list scroll">
          {changes.slice(0, limit).map((c) => {
            const r = rows[c.id];
            return (
              <li key={c.id}>
                <span class="org-daw mono small">{dawShort(c.daw)}</span>
                <span class="org-review-name">
                  <strong>{r.name}</strong> <span class="muted">for {r.client.trim() || 'Unsorted'}</span>
                </span>
                <span class="flex" />
                <span class="small">{actionInfo(r.action).label}</span>
              </li>
            );
          })}
          {changes.length > limit && <MoreOnScroll class="more-rows" onNear={() => setLimit((n) => n + MORE_ROWS)} />}
        </ul>
        <p class="org-note">
          Nothing is deleted. Sessions open in REAPER or Pro Tools are skipped. Every step is recorded, so you can undo the
          whole run afterwards.
        </p>
        <div class="dialog-actions">
          <button type="button" class="btn" disabled={busy} onClick={onCancel}>
            Cancel
          </button>
          <button type="button" class="btn accent" disabled={busy} onClick={onConfirm}>
            {busy ? (
              <>
                <Meter /> Organizing…
              </>
            ) : (
              'Organize'
            )}
          </button>
        </div>
      </div>
    </Scrim>
  );
}
