// The inbox: new files in the watched folders, each with the project and folder it probably
// belongs in; the user confirms or changes that, files one or all, undoes the last filing,
// ignores files and edits the watched folders.
import { memo } from 'preact/compat';
import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { Icon } from '../../components/Icon';
import { Led } from '../../components/Led';
import { MoreOnScroll } from '../../components/MoreOnScroll';
import { LaneSkeleton } from '../../components/Skeleton';
import { base, extended } from '../../lib/commands';
import { errorText } from '../../lib/errors';
import { joinParts, relativeTime, sizeLabel } from '../../lib/format';
import { projectTells } from '../../lib/library';
import { useOnce } from '../../lib/once';
import type { InboxItem, ProjectSummary } from '../../lib/types';
import { isMissingFolder, offeringCreate, openNativeDialog } from '../../main/dialog';
import { useEvent, useShell } from '../../main/hooks';
import { Scrim } from '../../main/Scrim';
import {
  addFolder,
  badgeText,
  chooseProject,
  fileableProjects,
  filingToast,
  folderChoices,
  formatLabel,
  headerLine,
  matchLed,
  matchText,
  matchedItems,
  withSuggestedChoices,
  type Choice,
  type Choices,
} from './inbox';
import './inbox.css';

const FIRST_ROWS = 20;
const MORE_ROWS = 60;

export function Inbox() {
  const { toast, errorToast } = useShell();
  const [items, setItems] = useState<InboxItem[] | null>(null);
  const [projects, setProjects] = useState<ProjectSummary[]>([]);
  const [folders, setFolders] = useState<string[] | null>(null);
  const [choices, setChoices] = useState<Choices>({});
  const [projectFolders, setProjectFolders] = useState<Record<string, string[]>>({});
  const asked = useRef(new Set<string>());
  const [lastBatch, setLastBatch] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [dialog, setDialog] = useState(false);
  const [limit, setLimit] = useState(FIRST_ROWS);

  const load = useCallback(
    (report: boolean) =>
      Promise.all([extended.inboxItems(), base.listProjects(), extended.inboxFolders()]).then(
        ([nextItems, nextProjects, nextFolders]) => {
          setItems(nextItems);
          setProjects(fileableProjects(nextProjects));
          setFolders(nextFolders);
          setChoices((c) => withSuggestedChoices(c, nextItems));
        },
        (e) => {
          if (report) errorToast(e);
        },
      ),
    [errorToast],
  );
  useEffect(() => void load(true), [load]);
  useEvent('inbox-changed', () => void load(false));

  const list = items ?? [];
  const matched = useMemo(() => matchedItems(list, choices), [list, choices]);
  const visible = list.length > limit ? list.slice(0, limit) : list;
  const choicesRef = useRef(choices);
  choicesRef.current = choices;

  // A project's folder list is asked for once, the first time a shown file goes to it. The
  // requests are sent once the rows are painted (effects run just before the paint, and sending
  // dozens of requests costs the first frame time), and the answers of one burst are applied
  // together, so a long list is not drawn again for each.
  const arrived = useRef<Record<string, string[]> | null>(null);
  useEffect(() => {
    const timer = setTimeout(() => {
      for (const item of visible) {
        const id = choices[item.path]?.projectId;
        if (!id || asked.current.has(id)) continue;
        asked.current.add(id);
        extended.projectFolders(id).then(
          (folderList) => {
            if (!Array.isArray(folderList)) return;
            if (arrived.current === null) {
              arrived.current = {};
              setTimeout(() => {
                const batch = arrived.current ?? {};
                arrived.current = null;
                setProjectFolders((m) => ({ ...m, ...batch }));
              }, 50);
            }
            arrived.current[id] = folderList;
          },
          () => {},
        );
      }
    }, 0);
    return () => clearTimeout(timer);
  }, [visible, choices]);

  const file = async (chosen: InboxItem[]) => {
    setBusy(true);
    try {
      // Rows keep the handler of an earlier draw, so the choices are read as they are now.
      const now = choicesRef.current;
      const result = await extended.inboxFile(
        chosen.map((item) => ({ path: item.path, projectId: now[item.path].projectId, subfolder: now[item.path].subfolder })),
        'move',
      );
      setLastBatch(result.batchId ?? null);
      const said = filingToast(result);
      toast(said.text, said.bad);
      await load(false);
    } catch (e) {
      errorToast(e);
    } finally {
      setBusy(false);
    }
  };

  // A second press while the filing is taken back would ask to undo it twice.
  const undoing = useOnce();
  const undo = () => undoing.run(undoNow);
  const undoNow = async () => {
    if (!lastBatch) return;
    try {
      await extended.undoBatch(lastBatch);
      setLastBatch(null);
      toast('Moved back to where they were');
      await load(false);
    } catch (e) {
      errorToast(e);
    }
  };

  const ignore = (item: InboxItem) =>
    extended.inboxIgnore([item.path]).then(
      () => load(false),
      () => {},
    );

  const choose = (item: InboxItem, patch: (previous: Choice | undefined) => Choice) =>
    setChoices((c) => ({ ...c, [item.path]: patch(c[item.path]) }));

  return (
    <section class="page-col inbox">
      <header class="inbox-head">
        <div>
          <h1>Inbox</h1>
          <p class="muted">{headerLine(items, folders, matched.length)}</p>
        </div>
        <span class="flex" />
        {lastBatch && (
          <button type="button" class="btn ghost" data-tip="Put the files you just filed back where they were"
            onClick={undo}
          >
            Undo last filing
          </button>
        )}
        <button
          type="button"
          class="btn"
          data-tip="Which folders Vellora watches for new files (Downloads by default)"
          onClick={() => setDialog(true)}
        >
          Watched folders
        </button>
        {matched.length > 0 && (
          <button
            type="button"
            class="btn accent"
            data-tip="Move every file that has a project chosen into that project"
            disabled={busy}
            onClick={() => file(matched)}
          >
            File {matched.length} matched
          </button>
        )}
      </header>

      {items === null && <LaneSkeleton rows={4} lane={68} label="Checking your watched folders" />}

      {items !== null && items.length === 0 && (
        <div class="empty dashed">
          <h2>{folders && folders.length === 0 ? 'Watch a folder' : 'Nothing new'}</h2>
          <p>
            Audio, video, MIDI and documents that land in your watched folders show up here, matched to the right
            project by name.
          </p>
          {folders && folders.length === 0 && (
            <div class="row">
              <button type="button" class="btn accent" onClick={() => setDialog(true)}>
                Choose folders to watch
              </button>
            </div>
          )}
        </div>
      )}

      {items !== null && items.length > 0 && (
        <div class="inbox-list" role="list" aria-label="New files">
          {visible.map((item) => (
            <InboxRow
              key={item.path}
              item={item}
              choice={choices[item.path]}
              projects={projects}
              folders={choices[item.path]?.projectId ? projectFolders[choices[item.path].projectId] : undefined}
              busy={busy}
              onProject={(id) => choose(item, (previous) => chooseProject(previous, item, id))}
              onFolder={(folder) => choose(item, (previous) => ({ projectId: previous?.projectId ?? '', subfolder: folder }))}
              onFile={() => file([item])}
              onIgnore={() => ignore(item)}
            />
          ))}
          {list.length > limit && <MoreOnScroll class="more-rows" onNear={() => setLimit((n) => n + MORE_ROWS)} />}
        </div>
      )}

      {dialog && folders !== null && (
        <WatchedFolders
          current={folders}
          onClose={() => setDialog(false)}
          onSaved={() => {
            setDialog(false);
            void load(false);
          }}
        />
      )}
    </section>
  );
}

interface RowProps {
  item: InboxItem;
  choice: Choice | undefined;
  projects: ProjectSummary[];
  folders: string[] | undefined;
  busy: boolean;
  onProject: (id: string) => void;
  onFolder: (folder: string) => void;
  onFile: () => void;
  onIgnore: () => void;
}

// A row draws again only when what it shows changes; its handlers act on current state.
const InboxRow = memo(
  InboxRowView,
  (a, b) => a.item === b.item && a.choice === b.choice && a.projects === b.projects && a.folders === b.folders && a.busy === b.busy,
);

function InboxRowView({ item, choice, projects, folders, busy, onProject, onFolder, onFile, onIgnore }: RowProps) {
  const chosen = !!choice?.projectId;
  return (
    <div class={`inbox-row${chosen ? ' matched' : ''}`} role="listitem" aria-label={item.name}>
      <div class="inbox-file">
        <span class="inbox-badge mono">{badgeText(item.name)}</span>
        <div class="inbox-file-text">
          <div class="inbox-name" title={item.path}>
            {item.name}
          </div>
          <div class="mono muted small">
            {sizeLabel(item.size)} · {relativeTime(item.modified)}
          </div>
        </div>
      </div>
      <div class="inbox-format mono">{formatLabel(item)}</div>
      <div class="inbox-dest">
        <ProjectSelect value={choice?.projectId ?? ''} projects={projects} onChange={onProject} />
        {chosen && (
          <select
            class="select mono"
            aria-label="Folder"
            data-tip="The folder inside the project"
            value={choice.subfolder}
            onChange={(e) => onFolder(e.currentTarget.value)}
          >
            {folderChoices(choice.subfolder, folders).map((f) => (
              <option key={f} value={f}>
                {f}
              </option>
            ))}
          </select>
        )}
      </div>
      <div class="inbox-match">
        <Led state={matchLed(item)} />
        <span>{matchText(item, choice, projects)}</span>
      </div>
      <div class="inbox-actions">
        <button type="button" class="btn ghost small" data-tip="Stop suggesting this file. It stays where it is." onClick={onIgnore}>
          Ignore
        </button>
        <button
          type="button"
          class={`btn small${chosen ? ' inverse' : ''}`}
          data-tip={chosen ? 'Move this file into the chosen project and folder' : 'Choose a project first'}
          disabled={!chosen || busy}
          onClick={onFile}
        >
          {item.warning ? 'File anyway' : 'File'}
        </button>
      </div>
    </div>
  );
}

/** The project select. Thousands of projects in every row would make a long list slow to show,
 * so a row holds only its chosen project until the select is focused or pressed. */
function ProjectSelect({ value, projects, onChange }: { value: string; projects: ProjectSummary[]; onChange: (id: string) => void }) {
  const [full, setFull] = useState(false);
  const shown = full ? projects : projects.filter((p) => p.meta.id === value);
  const tells = projectTells(projects);
  const label = (p: ProjectSummary) => joinParts(p.meta.name, p.meta.client, tells.get(p.meta.id));
  const chosen = value === '' ? undefined : projects.find((p) => p.meta.id === value);
  // A closed select shows as much of its text as its column allows; what tells two projects of
  // one name apart comes last, so it is said again under the select, where it can wrap.
  const tell = chosen && tells.get(chosen.meta.id);
  return (
    <>
      <select
        class="select"
        aria-label="Project"
        data-tip="The project this file goes into"
        value={value}
        onFocus={() => setFull(true)}
        onMouseDown={() => setFull(true)}
        onChange={(e) => onChange(e.currentTarget.value)}
      >
        <option value="">Choose a project…</option>
        {shown.map((p) => (
          <option key={p.meta.id} value={p.meta.id}>
            {label(p)}
          </option>
        ))}
      </select>
      {tell && <span class="inbox-tell small muted">{label(chosen)}</span>}
    </>
  );
}

function WatchedFolders({ current, onClose, onSaved }: { current: string[]; onClose: () => void; onSaved: () => void }) {
  const [edited, setEdited] = useState<string[]>(() => [...current]);
  // A refusal (a folder that isn't there, a file) is said in the dialog, which stays open with
  // the list as edited so the user can mend it.
  const [error, setError] = useState<string | null>(null);
  const add = async () => {
    setError(null);
    try {
      const chosen = await openNativeDialog({ title: 'Watch a folder for incoming files', directory: true });
      const path = Array.isArray(chosen) ? chosen[0] : chosen;
      if (path) setEdited((list) => addFolder(list, path));
    } catch (e) {
      setError(errorText(e));
    }
  };
  const save = async () => {
    setError(null);
    try {
      await extended.setInboxFolders(edited);
      onSaved();
      return;
    } catch (e) {
      if (!isMissingFolder(e)) {
        setError(errorText(e));
        return;
      }
      // A folder typed that isn't there yet is offered to be made, as library folders are.
      const missing = errorText(e).slice(0, -" doesn't exist".length);
      try {
        const done = await offeringCreate(missing, (create) => extended.setInboxFolders(edited, create));
        if (done) onSaved();
        else setError(errorText(e));
      } catch (again) {
        setError(errorText(again));
      }
    }
  };
  return (
    <Scrim onClose={onClose}>
      <div class="dialog watched" role="dialog" aria-modal="true" aria-label="Watched folders">
        <h2>Watched folders</h2>
        <p class="muted">New files here, and in folders one level down (like WeTransfer downloads), show up in the inbox.</p>
        <ul class="watched-list">
          {edited.length === 0 && <li class="muted">No folders.</li>}
          {edited.map((folder) => (
            <li key={folder}>
              <Icon name="folder" size={16} />
              <span class="mono">{folder}</span>
              <span class="flex" />
              <button
                type="button"
                class="btn small"
                data-tip="Stop watching this folder"
                onClick={() => setEdited((list) => list.filter((f) => f !== folder))}
              >
                Remove
              </button>
            </li>
          ))}
        </ul>
        {error && (
          <p class="inline-error" role="alert">
            {error}
          </p>
        )}
        <div class="dialog-actions">
          <button type="button" class="btn" onClick={add}>
            Add folder…
          </button>
          <span class="flex" />
          <button type="button" class="btn" onClick={onClose}>
            Cancel
          </button>
          <button type="button" class="btn accent" onClick={save}>
            Save
          </button>
        </div>
      </div>
    </Scrim>
  );
}
