// The deliver dialog: pick a spec, pick each unit's bounces, make the delivery and watch it.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { Icon } from '../../components/Icon';
import { LaneSkeleton, RowSkeleton } from '../../components/Skeleton';
import { base, extended } from '../../lib/commands';
import { baseName, plural, relativeTime } from '../../lib/format';
import type { BounceReport, DeliverInfo, DeliverProgress, Delivery, DeliverySpec } from '../../lib/types';
import { useData, useEvent, useShell } from '../../main/hooks';
import {
  choicesFor,
  copyOfSpec,
  expectedFiles,
  itemSummary,
  newSpec,
  progressView,
  rateLabel,
  sourcesFor,
  specNeeds,
  type Choices,
} from './logic';
import { SpecEditor } from './SpecEditor';

/** The project a delivery is made for. */
export interface DeliverProject {
  id: string;
  path: string;
  unitLabel: string;
  /** The names of the project's own units, to tell them from bounces the search found for none. */
  units?: string[];
}

type Busy = 'idle' | 'rendering' | 'running';

// True when `path` is `folder` or lies inside it, compared by whole components.
function liesInside(path: string, folder: string): boolean {
  const f = folder.replace(/\/+$/, '');
  return path === f || path.startsWith(f + '/');
}

export function DeliverDialog({
  project,
  onClose,
  onDone,
}: {
  project: DeliverProject;
  onClose: () => void;
  onDone: (d: Delivery) => void;
}) {
  const { live, toast, errorToast } = useShell();
  const [specTick, setSpecTick] = useState(0);
  const specs = useData<DeliverySpec[]>(() => extended.deliverSpecs(), [specTick]);
  const info = useData<DeliverInfo>(() => extended.deliverInfo(), []);
  const bounces = useData<BounceReport>(() => extended.deliverSources(project.id), [], project.id);
  const [specId, setSpecId] = useState<string | null>(null);
  const [choices, setChoices] = useState<Choices>({});
  const [busy, setBusy] = useState<Busy>('idle');
  const [progress, setProgress] = useState<DeliverProgress | null>(null);
  const [editing, setEditing] = useState<DeliverySpec | null>(null);
  // The button that opened the panel goes away with it: the panel takes the focus.
  const panel = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => panel.current?.focus(), []);

  useEvent('deliver-progress', (p) => setProgress(p as DeliverProgress));
  useEffect(() => {
    if (bounces.data) setChoices((prev) => choicesFor(bounces.data!, prev));
  }, [bounces.data]);

  const specList = Array.isArray(specs.data) ? specs.data : [];
  const spec = specList.find((s) => s.id === specId);
  const needs = specNeeds(spec);
  const report = bounces.data;
  const sources = useMemo(() => sourcesFor(report, spec, choices), [report, spec, choices]);
  const files = expectedFiles(spec, sources);
  const bouncesName = report ? baseName(report.bouncesDir) : 'Bounces';
  const deliverablesName = report ? baseName(report.deliverablesDir) : 'Deliverables';

  const reaperPath = live.reaper?.project?.path ?? null;
  const protoolsPath = live.protools?.path ?? null;
  const liveFile = [reaperPath, protoolsPath].find((p) => p && liesInside(p, project.path)) ?? null;
  const liveDaw = liveFile && liveFile === reaperPath ? 'REAPER' : 'Pro Tools';
  const reaperUnsaved = liveDaw === 'REAPER' && (live.reaper?.project?.dirty ?? false);

  const render = async (stems: boolean) => {
    setBusy('rendering');
    try {
      const made = await extended.deliverRender(project.id, stems);
      toast(made.length === 1 ? `Rendered ${baseName(made[0])}` : `Rendered ${plural(made.length, 'file')}`);
      bounces.reload();
    } catch (e) {
      errorToast(e);
    } finally {
      setBusy('idle');
    }
  };
  const renderTip = reaperUnsaved
    ? 'Save the project in REAPER first, so the render matches what\'s on disk'
    : busy === 'rendering'
      ? `${liveDaw} is rendering`
      : undefined;

  const make = async () => {
    if (!spec) return;
    setBusy('running');
    setProgress(null);
    try {
      const d = await extended.deliverRun(project.id, spec.id, sources);
      onDone(d);
      if (d.problems === 0) toast('Delivery made; every check passed');
      else toast(`Delivery made with ${plural(d.problems, 'problem')} to look at`, true);
    } catch (e) {
      errorToast(e);
    } finally {
      setBusy('idle');
    }
  };

  const setChoice = (unit: string, patch: Partial<Choices[string]>) =>
    setChoices((c) => ({ ...c, [unit]: { ...(c[unit] ?? { mix: null, stems: true }), ...patch } }));

  let makeTip = 'Make the files, a delivery sheet and (if the spec asks) a zip, in Deliverables';
  if (!spec) makeTip = 'Choose a spec first';
  else if (sources.length === 0) makeTip = 'Choose at least one bounce';
  let hint: string;
  if (!spec) hint = 'Choose a spec to see what will be made.';
  else if (sources.length === 0) hint = 'Choose at least one bounce.';
  else {
    hint = `${plural(sources.length, 'bounce')} → about ${plural(files, 'file')}, plus a delivery sheet${
      spec.zip ? ' and a zip' : ''
    }, into ${deliverablesName}.`;
  }
  const run = progressView(progress);
  const anyFound = report?.units.some((u) => u.found.length > 0) ?? false;
  // Bounces listed under a name that isn't one of the project's units matched none of them (a
  // project without units has its bounce folders searched as one unit named after it).
  const unmatched =
    project.units !== undefined &&
    (report?.units.some((u) => u.found.length > 0 && !project.units!.includes(u.name)) ?? false);

  return (
    <div class="deliver-dialog" role="region" aria-label="New delivery" tabIndex={-1} ref={panel}>
      <section class="dd-step">
        <div class="dd-head">
          <h3>What does the client need?</h3>
          <button
            type="button"
            class="btn small"
            data-tip="Make your own spec: formats, sample rates, loudness, file names"
            onClick={() => setEditing(newSpec())}
          >
            New spec…
          </button>
        </div>
        {specs.loading && specs.data === undefined ? (
          <RowSkeleton rows={2} label="Loading specs" />
        ) : (
          <div class="spec-grid" role="radiogroup" aria-label="Delivery spec">
            {specList.map((s) => (
              <div
                key={s.id}
                class="spec-card"
                role="radio"
                tabIndex={0}
                aria-checked={s.id === specId}
                onClick={() => setSpecId(s.id)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter' || e.key === ' ') {
                    e.preventDefault();
                    setSpecId(s.id);
                  }
                }}
              >
                <div class="sc-head">
                  <b>{s.name}</b>
                  <button
                    type="button"
                    class="link small"
                    data-tip={s.builtin ? 'Copy this spec to change it' : 'Edit spec'}
                    onClick={(e) => {
                      e.stopPropagation();
                      setEditing(s.builtin ? copyOfSpec(s) : s);
                    }}
                  >
                    {s.builtin ? 'Copy' : 'Edit'}
                  </button>
                </div>
                <div class="sc-chips">
                  {s.items.map((i, n) => (
                    <span class="chip small" key={n} data-tip={i.label}>
                      {itemSummary(i)}
                    </span>
                  ))}
                </div>
                {s.description && (
                  <p class="muted small sc-desc" title={s.description}>
                    {s.description}
                  </p>
                )}
              </div>
            ))}
          </div>
        )}
        {needs.mp3 && info.data && !info.data.mp3 && (
          <div class="dd-warn" role="note">
            The MP3 encoder (LAME) isn't installed, so this spec can't make its MP3 files yet. The installed app includes
            it; when running from source, run `sudo apt install libmp3lame0`.
          </div>
        )}
      </section>

      <section class="dd-step">
        <div class="dd-head">
          <h3>From which bounces?</h3>
          {liveFile && (
            <>
              <button
                type="button"
                class="btn small"
                disabled={busy !== 'idle' || reaperUnsaved}
                data-tip={renderTip ?? `${liveDaw} renders the mix into ${bouncesName}`}
                onClick={() => render(false)}
              >
                {busy === 'rendering' ? 'Rendering…' : `Render mix in ${liveDaw}`}
              </button>
              {liveDaw === 'REAPER' && (
                <button
                  type="button"
                  class="btn small"
                  disabled={busy !== 'idle' || reaperUnsaved}
                  data-tip={renderTip ?? `REAPER renders the selected tracks into ${bouncesName}/Stems`}
                  onClick={() => render(true)}
                >
                  Render selected tracks as stems
                </button>
              )}
              {busy === 'rendering' && liveDaw === 'REAPER' && (
                <button
                  type="button"
                  class="btn small"
                  data-tip="Stop waiting for this render. REAPER may still finish it."
                  onClick={() => {
                    extended.deliverCancel().catch(() => {});
                  }}
                >
                  Cancel render
                </button>
              )}
            </>
          )}
          <button
            type="button"
            class="btn small"
            data-tip="Bounce your mixes into this folder and they show up here"
            onClick={() => report && base.revealPath(report.bouncesDir).catch(errorToast)}
          >
            <Icon name="folder" size={14} />
            Show bounce folder
          </button>
        </div>
        {bounces.loading && bounces.data === undefined ? (
          <LaneSkeleton rows={4} lane={46} label="Looking for bounces" />
        ) : !anyFound ? (
          report &&
          (report.unmatched > 0 ? (
            <p class="muted" role="note">
              {report.unmatched === 1 ? 'A file' : `${report.unmatched} files`} in {bouncesName} match no{' '}
              {project.unitLabel.toLowerCase()} of this project. Name each mix after its {project.unitLabel.toLowerCase()}{' '}
              to deliver it{liveFile ? `, or render from ${liveDaw} above` : ''}.
            </p>
          ) : (
            <p class="muted">
              No bounces found yet. Put mixes in {bouncesName} (stems in a Stems folder inside it), named after each{' '}
              {project.unitLabel.toLowerCase()}
              {liveFile ? `, or render from ${liveDaw} above` : ''}.
            </p>
          ))
        ) : (
          <div class="unit-rows">
            {unmatched && (
              <p class="muted" role="note">
                These bounces match no {project.unitLabel.toLowerCase()} of this project, so they're listed under the
                project's name.
              </p>
            )}
            {report!.units.map((u) => {
              const mixes = u.found.filter((f) => f.kind === 'mix');
              const stems = u.found.filter((f) => f.kind === 'stem');
              const c = choices[u.name] ?? { mix: null, stems: true };
              return (
                <div class="dd-unit" key={u.name}>
                  <span class="mono muted">{u.number}</span>
                  <span class="ur-name">{u.name}</span>
                  {(needs.mixes || !spec) && (
                    <select
                      class="select"
                      aria-label={`Mix for ${u.name}`}
                      data-tip="Which bounce of this track to deliver. Newest first."
                      value={c.mix ?? ''}
                      onChange={(e) => setChoice(u.name, { mix: (e.target as HTMLSelectElement).value || null })}
                    >
                      <option value="">{mixes.length ? 'Leave out' : 'No mix found'}</option>
                      {mixes.map((m) => (
                        <option key={m.path} value={m.path}>
                          {m.name} · {relativeTime(m.modified)}
                          {m.sampleRate ? ` · ${rateLabel(m.sampleRate)}${m.bits ? `/${m.bits}` : ''}` : ''}
                        </option>
                      ))}
                    </select>
                  )}
                  {needs.stems &&
                    (stems.length ? (
                      <label class="ur-stems">
                        <input
                          type="checkbox"
                          checked={c.stems}
                          onChange={(e) => setChoice(u.name, { stems: (e.target as HTMLInputElement).checked })}
                        />
                        {plural(stems.length, 'stem')}
                      </label>
                    ) : (
                      <label class="ur-stems muted">
                        <input type="checkbox" disabled checked={false} />
                        No stems
                      </label>
                    ))}
                </div>
              );
            })}
          </div>
        )}
      </section>

      <section class="dd-step dd-make">
        {busy === 'running' ? (
          <div class="dd-running" aria-live="polite">
            <div class="flex">
              <b>{run.line}</b>
              <button
                type="button"
                class="btn small"
                data-tip="Stop after the current file. The files of this delivery go to the Trash."
                onClick={() => {
                  extended.deliverCancel().catch(() => {});
                }}
              >
                Stop
              </button>
            </div>
            <div class="progress dd-bar" role="progressbar" aria-valuenow={run.percent} aria-valuemin={0} aria-valuemax={100}>
              <span style={{ width: `${run.percent}%` }} />
            </div>
            <div class="mono muted small">{run.current}</div>
          </div>
        ) : (
          <div class="flex dd-actions">
            <span class="muted">{hint}</span>
            <span class="grow" />
            <button type="button" class="btn" onClick={onClose}>
              Cancel
            </button>
            <button
              type="button"
              class="btn accent"
              disabled={!spec || sources.length === 0 || busy !== 'idle'}
              data-tip={makeTip}
              onClick={make}
            >
              Make delivery
            </button>
          </div>
        )}
      </section>

      {editing && (
        <SpecEditor
          spec={editing}
          onClose={() => setEditing(null)}
          onSaved={(s) => {
            setEditing(null);
            setSpecTick((t) => t + 1);
            setSpecId(s.id);
          }}
          onDeleted={() => {
            setEditing(null);
            setSpecTick((t) => t + 1);
            setSpecId(null);
          }}
        />
      )}
    </div>
  );
}
