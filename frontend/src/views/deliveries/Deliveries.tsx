// Delivery records: the card every delivery is drawn as, a project's deliveries panel (with the
// deliver dialog) and the Deliveries page of every client.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { Icon } from '../../components/Icon';
import { LaneSkeleton } from '../../components/Skeleton';
import { base, extended } from '../../lib/commands';
import { plural } from '../../lib/format';
import type { ClientDeliveries, Delivery, DeliveryStatus } from '../../lib/types';
import { useData, useEvent, useShell } from '../../main/hooks';
import { DeliverDialog, type DeliverProject } from './DeliverDialog';
import { STATUSES, fileFormat, gainTip, loudnessFigure, shownGroups } from './logic';
import './deliveries.css';

const DATE_FORMAT: Intl.DateTimeFormatOptions = { day: 'numeric', month: 'short', year: 'numeric' };

interface CardProps {
  delivery: Delivery;
  showProject?: boolean;
  fresh?: boolean;
  onOpenProject?: () => void;
}

export function DeliveryCard({ delivery, showProject = false, fresh = false, onOpenProject }: CardProps) {
  const { errorToast } = useShell();
  const [open, setOpen] = useState(fresh);
  const [status, setStatus] = useState<DeliveryStatus>(delivery.status);
  const [note, setNote] = useState(delivery.note);
  // A fresh copy with another status or note replaces what the card shows; each only when it
  // changed, so a status arriving from the server never wipes a note being typed.
  useEffect(() => setStatus(delivery.status), [delivery.status]);
  useEffect(() => setNote(delivery.note), [delivery.note]);
  // The delivery just made opens with its files, also when the list drew its card (on the
  // change event) before the run's own answer said which one it is.
  useEffect(() => {
    if (fresh) setOpen(true);
  }, [fresh]);

  const choose = (s: DeliveryStatus) => {
    setStatus(s);
    extended.deliverySetStatus(delivery.id, s, null).catch(errorToast);
  };
  const saveNote = () => {
    if (note === delivery.note) return;
    extended.deliverySetStatus(delivery.id, status, note).catch(errorToast);
  };

  const created = new Date(delivery.createdAt * 1000).toLocaleDateString(undefined, DATE_FORMAT);
  return (
    <article class={`delivery-card status-${status}${fresh ? ' fresh' : ''}`} aria-label={`${delivery.spec} r${delivery.revision}`}>
      <div class="dc-top">
        <div class="dc-title">
          <div>
            <b>
              {showProject ? `${delivery.projectName} · ` : ''}
              {delivery.spec}
            </b>{' '}
            <span class="mono muted">r{delivery.revision}</span>
          </div>
          <div class="muted small">
            {created} · {plural(delivery.files.length, 'file')} ·{' '}
            {delivery.problems > 0 ? (
              <span class="fault">{plural(delivery.problems, 'problem')}</span>
            ) : (
              'all checks passed'
            )}
          </div>
        </div>
        <div class="pills" role="group" aria-label="Delivery status">
          {STATUSES.map(([s, label]) => (
            <button
              type="button"
              key={s}
              class="pill"
              aria-pressed={status === s}
              data-tip={`Mark this delivery as ${label.toLowerCase()}`}
              onClick={() => choose(s)}
            >
              {label}
            </button>
          ))}
        </div>
      </div>
      <div class="dc-actions">
        <button
          type="button"
          class="btn small"
          data-tip="Show the delivered files in the file manager, ready to send"
          onClick={() => base.revealPath(delivery.zip ?? delivery.folder).catch(errorToast)}
        >
          <Icon name="folder" size={14} />
          {delivery.zip ? 'Show zip' : 'Show files'}
        </button>
        <button
          type="button"
          class="btn small"
          data-tip="A text summary of every file and its measured loudness, to send with the delivery"
          onClick={() => extended.openPath(delivery.sheet).catch(errorToast)}
        >
          Delivery sheet
        </button>
        <button
          type="button"
          class="btn small"
          aria-expanded={open}
          data-tip="Each file's loudness, true peak and checks against the spec"
          onClick={() => setOpen((o) => !o)}
        >
          {open ? 'Hide files' : 'Show files and checks'}
        </button>
        {onOpenProject && (
          <button type="button" class="btn small" data-tip="Go to this delivery's project" onClick={onOpenProject}>
            Open project
          </button>
        )}
        <input
          class="dc-note"
          type="text"
          aria-label="Note"
          placeholder="Note (who it went to, feedback…)"
          value={note}
          onInput={(e) => setNote((e.target as HTMLInputElement).value)}
          onBlur={saveNote}
        />
      </div>
      {open && (
        <table class="dc-files" aria-label="Delivered files">
          <thead>
            <tr>
              <th>File</th>
              <th>Format</th>
              <th>LUFS</th>
              <th>dBTP</th>
              <th>Checks</th>
            </tr>
          </thead>
          <tbody>
            {delivery.files.map((f) => (
              <tr key={f.path}>
                <td class="dc-name" data-tip={f.path}>
                  {f.name}
                </td>
                <td class="mono">{fileFormat(f)}</td>
                <td class="mono" data-tip={gainTip(f.gainDb)}>
                  {loudnessFigure(f.after.integrated)}
                </td>
                <td class="mono">{f.after.truePeak == null ? '-' : f.after.truePeak.toFixed(1)}</td>
                <td>
                  {f.checks.length === 0 ? (
                    <span class="muted">-</span>
                  ) : f.ok ? (
                    <span class="ok">OK</span>
                  ) : (
                    f.checks
                      .filter((c) => !c.ok)
                      .map((c) => (
                        <div class="fault" key={c.label}>
                          {c.label}: {c.detail}
                        </div>
                      ))
                  )}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </article>
  );
}

const NEW_DELIVERY_TIP = 'Pick a spec and the bounces; Vellora checks loudness, converts and names every file';

/** A project's deliveries, newest first, with the deliver dialog in place. */
export function ProjectDeliveries({ project }: { project: DeliverProject }) {
  const [tick, setTick] = useState(0);
  const [dialog, setDialog] = useState(false);
  const [fresh, setFresh] = useState<string | null>(null);
  // Closing the panel brings the "New delivery" button back, and the focus goes to it rather than
  // being lost with the panel.
  const newRef = useRef<HTMLButtonElement>(null);
  const refocus = useRef(false);
  const closeDialog = () => {
    refocus.current = true;
    setDialog(false);
  };
  useLayoutEffect(() => {
    if (dialog || !refocus.current) return;
    refocus.current = false;
    newRef.current?.focus();
  }, [dialog]);
  useEvent('deliveries-changed', () => setTick((t) => t + 1));
  const list = useData<Delivery[]>(() => extended.deliveries(project.id), [tick], project.id);
  const deliveries = Array.isArray(list.data) ? list.data : [];

  const newButton = (
    <button type="button" class="btn accent" data-tip={NEW_DELIVERY_TIP} ref={newRef} onClick={() => setDialog(true)}>
      <Icon name="plus" size={14} />
      New delivery
    </button>
  );
  return (
    <section class="project-deliveries">
      <div class="pd-intro">
        <p class="muted">
          Make the files a client asked for from your bounces: formats, loudness, names, a delivery sheet and a zip.
          Each delivery is tracked here until it's approved.
        </p>
        {!dialog && newButton}
      </div>
      {dialog && (
        <DeliverDialog
          project={project}
          onClose={closeDialog}
          onDone={(d) => {
            closeDialog();
            setFresh(d.id);
            setTick((t) => t + 1);
          }}
        />
      )}
      {list.loading && list.data === undefined ? (
        <LaneSkeleton rows={3} lane={64} label="Loading deliveries" />
      ) : list.error ? null : deliveries.length === 0 ? (
        !dialog && (
          <div class="empty dashed">
            <h2>Nothing delivered yet</h2>
            <p class="muted">
              Bounce your mixes (or render them from REAPER or Pro Tools here), then make a delivery: a streaming
              release, a CD master, stems, broadcast loudness and more.
            </p>
            {newButton}
          </div>
        )
      ) : (
        <div class="delivery-list">
          {deliveries.map((d) => (
            <DeliveryCard key={d.id} delivery={d} fresh={d.id === fresh} />
          ))}
        </div>
      )}
    </section>
  );
}

/** Every delivery, grouped by client; by default only those not approved yet. */
export function DeliveriesPage() {
  const { nav } = useShell();
  const [tick, setTick] = useState(0);
  const [open, setOpen] = useState(true);
  useEvent('deliveries-changed', () => setTick((t) => t + 1));
  const answer = useData<ClientDeliveries[]>(() => extended.deliveriesByClient(), [tick]);
  const all = Array.isArray(answer.data) ? answer.data : [];
  const groups = shownGroups(all, open);

  return (
    <section class="page-col deliveries-page">
      <header class="dp-head">
        <div>
          <h1>Deliveries</h1>
          <p class="muted">What each client has received, and what's waiting on them.</p>
        </div>
        <div class="pills" role="group" aria-label="Show">
          <button type="button" class="pill" aria-pressed={open} data-tip="Deliveries not yet approved" onClick={() => setOpen(true)}>
            Not approved yet
          </button>
          <button type="button" class="pill" aria-pressed={!open} data-tip="Every delivery" onClick={() => setOpen(false)}>
            Everything
          </button>
        </div>
      </header>
      {answer.loading && answer.data === undefined ? (
        <LaneSkeleton rows={5} lane={64} label="Loading deliveries" />
      ) : groups.length === 0 ? (
        <div class="empty dashed">
          <h2>{all.length > 0 ? "Everything's approved" : 'No deliveries yet'}</h2>
          <p class="muted">Make a delivery from a project's Deliveries tab. It shows up here, by client, until the client approves it.</p>
        </div>
      ) : (
        groups.map((g) => (
          <section class="dp-group" key={g.client} aria-label={g.client || 'No client'}>
            <h2 class="group-head">
              {g.client} <span class="muted small">{plural(g.deliveries.length, 'delivery', 'deliveries')}</span>
            </h2>
            {g.deliveries.map((d) => (
              <DeliveryCard
                key={d.id}
                delivery={d}
                showProject
                onOpenProject={() => nav.go({ view: 'project', id: d.projectId })}
              />
            ))}
          </section>
        ))
      )}
    </section>
  );
}
