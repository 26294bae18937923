// The new-project dialog: template, client and name, units, audio settings, due date, the DAW
// each unit starts in and the session template it copies.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { Meter } from '../components/Meter';
import { MoreBelowCue, useMoreBelow } from '../components/MoreBelow';
import { SampleRateSelect } from '../components/SampleRateSelect';
import { base, extended } from '../lib/commands';
import { DAWS } from '../lib/daws';
import { errorText } from '../lib/errors';
import {
  BIT_DEPTHS,
  FRAME_RATES,
  blankChoice,
  createInput,
  dawHint,
  dawTemplatesOf,
  defaultDawTemplate,
  fileName,
  knownClients,
  NEW_LIBRARY_SETTING,
  newLibraryRoot,
  numberingHint,
  startingSessionNote,
  takenNote,
  templateDefaults,
  unitsFrom,
  unitsPlaceholder,
} from '../lib/newProject';
import type { DawTemplate, ProjectSummary, ProjectTemplate, RootRow, Settings } from '../lib/types';
import { openNativeDialog } from '../main/dialog';
import { useData } from '../main/hooks';
import { Scrim } from '../main/Scrim';
import '../styles/templates.css';

interface Props {
  onClose: () => void;
  onCreated: (id: string) => void;
  onNeedFolder: () => void;
  onManageTemplates: () => void;
}

const PICKED = '__picked__';
const OTHER = '__other__';
const MANAGE = '__manage__';

const list = <T,>(v: T[] | undefined): T[] => (Array.isArray(v) ? v : []);

export function NewProjectDialog(p: Props) {
  const templates = useData<ProjectTemplate[]>(() => base.listTemplates(), []);
  const roots = useData<RootRow[]>(() => base.listRoots(), []);
  const projects = useData<ProjectSummary[]>(() => base.listProjects(), []);
  const settings = useData<Settings>(() => base.getSettings(), []);
  const dawTemplates = useData<DawTemplate[]>(() => extended.dawTemplates(), []);

  const [templateId, setTemplateId] = useState('music-album');
  const [root, setRoot] = useState('');
  const [client, setClient] = useState('');
  const [name, setName] = useState('');
  const [unitsText, setUnitsText] = useState('');
  const [sampleRate, setSampleRate] = useState(48000);
  const [bitDepth, setBitDepth] = useState(24);
  const [frameRate, setFrameRate] = useState('');
  const [loudness, setLoudness] = useState('');
  const [due, setDue] = useState('');
  const [daw, setDaw] = useState('reaper');
  const [dawTemplate, setDawTemplate] = useState('');
  const [error, setError] = useState('');
  const [creating, setCreating] = useState(false);
  const clientField = useRef<HTMLInputElement>(null);
  const below = useMoreBelow();

  const templateList = list(templates.data);
  const chosen = templateList.find((t) => t.id === templateId);
  const unitLabel = chosen?.unitLabel ?? 'Track';
  const libraryRoots = list(roots.data).filter((r) => r.kind === 'library');
  const dawList = list(dawTemplates.data);
  const mine = dawTemplatesOf(dawList, daw);
  const units = unitsFrom(unitsText);

  // The template's defaults replace the audio fields whenever the template changes or arrives.
  useEffect(() => {
    const d = templateDefaults(chosen);
    setSampleRate(d.sampleRate);
    setBitDepth(d.bitDepth);
    setFrameRate(d.frameRate);
    setLoudness(d.loudness);
  }, [chosen]);

  // The library the user chose for new work, once both the roots and the settings are known.
  useEffect(() => {
    if (root !== '' || settings.loading) return;
    const chosen = newLibraryRoot(libraryRoots, settings.data?.[NEW_LIBRARY_SETTING]);
    if (chosen) setRoot(chosen);
  }, [roots.data, settings.data, settings.loading]);

  useEffect(() => {
    const stored = settings.data?.['new.daw'];
    if (typeof stored === 'string' && stored !== '') setDaw(stored);
  }, [settings.data]);

  useEffect(() => setDawTemplate(defaultDawTemplate(dawList, daw)), [daw, dawTemplates.data]);

  useLayoutEffect(() => clientField.current?.focus(), [roots.loading]);

  if (!roots.loading && roots.error === null && libraryRoots.length === 0) {
    // Keyed apart from the form's layer, which showed while the roots loaded: this one is a new
    // layer, so it takes the focus the form's field had, and Enter goes to Settings.
    return (
      <Scrim key="need-library" onClose={p.onClose}>
        <div class="dialog" role="dialog" aria-modal="true" aria-label="First, choose a library folder">
          <h2>First, choose a library folder</h2>
          <p class="muted">New projects are created inside a library folder. Add one in Settings.</p>
          <div class="dialog-actions">
            <button type="button" class="btn" onClick={p.onClose}>
              Cancel
            </button>
            <button type="button" class="btn accent" data-autofocus onClick={p.onNeedFolder}>
              Go to Settings
            </button>
          </div>
        </div>
      </Scrim>
    );
  }

  const inList = mine.some((t) => t.path === dawTemplate);
  const selectValue = inList ? dawTemplate : dawTemplate !== '' ? PICKED : '';
  const needsStart = startingSessionNote(daw, dawTemplate, unitLabel);
  const blank = name.trim() === '' || client.trim() === '';
  const folder = useFolderPreview(blank ? '' : root, templateId, client, name);
  const showAudioExtras = chosen?.category === 'Film/TV' || (chosen?.defaultLoudness ?? null) !== null;

  const chooseTemplate = async (value: string) => {
    if (value === MANAGE) {
      p.onManageTemplates();
      return;
    }
    if (value === OTHER) {
      const picked = await openNativeDialog({ title: 'Choose a session to copy as each new session' });
      if (typeof picked === 'string' && picked !== '') setDawTemplate(picked);
      return;
    }
    if (value !== PICKED) setDawTemplate(value);
  };

  const create = async () => {
    setError('');
    setCreating(true);
    try {
      await base.setSetting('new.daw', daw);
      const made = await base.createProject(
        createInput({ root, templateId, client, name, unitsText, sampleRate, bitDepth, frameRate, loudness, due, daw, dawTemplate }),
      );
      p.onCreated(made.id);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setCreating(false);
    }
  };

  const unitLower = unitLabel.toLowerCase();
  return (
    <Scrim key="form" onClose={p.onClose}>
      <form
        ref={below.ref}
        class={`dialog wide new-project${below.more ? ' more' : ''}`}
        role="dialog"
        aria-modal="true"
        aria-label="New project"
        onSubmit={(e) => {
          e.preventDefault();
          if (!blank && root !== '' && !creating) void create();
        }}
      >
        <h2>New project</h2>
        <div class="form-label">Template</div>
        <div class="pills" role="group" aria-label="Template">
          {templateList.map((t) => (
            <button
              key={t.id}
              type="button"
              class="pill"
              aria-pressed={t.id === templateId}
              data-tip={`${t.unitLabel}s, stages ${t.stages.join(' → ')}`}
              onClick={() => setTemplateId(t.id)}
            >
              {t.name}
            </button>
          ))}
        </div>
        <div class="form-row">
          <label>
            <span class="form-label">Client or artist</span>
            <input
              class="text-input"
              type="text"
              list="np-clients"
              value={client}
              ref={clientField}
              onInput={(e) => setClient(e.currentTarget.value)}
            />
            <datalist id="np-clients">
              {knownClients(list(projects.data)).map((c) => (
                <option key={c} value={c} />
              ))}
            </datalist>
          </label>
          <label>
            <span class="form-label">Project name</span>
            <input class="text-input" type="text" value={name} onInput={(e) => setName(e.currentTarget.value)} />
          </label>
        </div>
        <label>
          <span class="form-label">{unitLabel}s, one per line</span>
          <textarea
            class="text-input"
            rows={4}
            placeholder={unitsPlaceholder(unitLabel)}
            value={unitsText}
            onInput={(e) => setUnitsText(e.currentTarget.value)}
          />
        </label>
        <p class="muted hint">{numberingHint(units.length, unitLabel, chosen?.numStyle)}</p>
        <div class="form-row three">
          <label data-tip="Used for new sessions and checked on files that arrive in the inbox">
            <span class="form-label">Sample rate</span>
            <SampleRateSelect value={sampleRate} onChange={setSampleRate} />
          </label>
          <label>
            <span class="form-label">Bit depth</span>
            <select class="select" value={String(bitDepth)} onChange={(e) => setBitDepth(Number(e.currentTarget.value))}>
              {BIT_DEPTHS.map(([b, text]) => (
                <option key={b} value={String(b)}>
                  {text}
                </option>
              ))}
            </select>
          </label>
          <label>
            <span class="form-label">Due</span>
            <input class="text-input" type="date" value={due} onInput={(e) => setDue(e.currentTarget.value)} />
          </label>
        </div>
        {showAudioExtras && (
          <div class="form-row">
            {chosen?.category === 'Film/TV' && (
              <label>
                <span class="form-label">Frame rate</span>
                <select class="select" value={frameRate} onChange={(e) => setFrameRate(e.currentTarget.value)}>
                  <option value="" />
                  {FRAME_RATES.map((r) => (
                    <option key={r} value={r}>
                      {r}
                    </option>
                  ))}
                </select>
              </label>
            )}
            <label>
              <span class="form-label">Loudness target</span>
              <input
                class="text-input"
                type="text"
                placeholder="-16 LUFS-I"
                value={loudness}
                onInput={(e) => setLoudness(e.currentTarget.value)}
              />
            </label>
          </div>
        )}
        <div class="form-row">
          <label data-tip="The DAW each track starts in. You can start sessions in other DAWs per track later.">
            <span class="form-label">Start each {unitLower} with a session in</span>
            <select
              class="select"
              value={daw}
              onChange={(e) => {
                setDawTemplate('');
                setDaw(e.currentTarget.value);
              }}
            >
              <option value="">No session, just folders</option>
              {DAWS.map((d) => (
                <option key={d.key} value={d.key}>
                  {d.name}
                </option>
              ))}
            </select>
            <span class="muted hint">{dawHint(daw, dawTemplate)}</span>
          </label>
          {daw !== '' && (
            <label>
              <span class="form-label">Template</span>
              <select class="select" value={selectValue} onChange={(e) => void chooseTemplate(e.currentTarget.value)}>
                <option value="">{blankChoice(daw)}</option>
                {mine.map((t) => (
                  <option key={t.id} value={t.path}>
                    {t.name}
                    {t.isDefault ? ' (default)' : ''}
                  </option>
                ))}
                {selectValue === PICKED && <option value={PICKED}>{fileName(dawTemplate)}</option>}
                <option value={OTHER}>Another session file…</option>
                <option value={MANAGE}>Manage templates…</option>
              </select>
            </label>
          )}
        </div>
        {libraryRoots.length > 1 && (
          <label>
            <span class="form-label">Library</span>
            <select class="select" value={root} onChange={(e) => setRoot(e.currentTarget.value)}>
              {libraryRoots.map((r) => (
                <option key={r.path} value={r.path}>
                  {r.path}
                </option>
              ))}
            </select>
          </label>
        )}
        {error !== '' && (
          <p class="inline-error" role="alert">
            {error}
          </p>
        )}
        {needsStart !== null && <p class="muted hint">{needsStart}</p>}
        {folder?.path && (
          <p
            class="mono path-preview"
            data-tip="Where the project folder goes. Inside: Sessions (one folder per track), Media, References, Bounces and Deliverables."
          >
            {folder.path}
          </p>
        )}
        {folder?.taken && folder.path && <p class="muted hint">{takenNote(folder.path)}</p>}
        {folder?.error && <p class="inline-error">{folder.error}</p>}
        <div class="dialog-actions">
          {below.more && <MoreBelowCue target={below.el} />}
          <button type="button" class="btn" onClick={p.onClose}>
            Cancel
          </button>
          <button
            type="submit"
            class="btn accent"
            disabled={creating || blank || root === ''}
            data-tip={blank ? 'Give it a name and a client first' : 'Create the folders, and the first session for each track'}
          >
            {creating ? (
              <>
                <Meter /> Creating…
              </>
            ) : (
              'Create project'
            )}
          </button>
        </div>
      </form>
    </Scrim>
  );
}

/** The folder the back end would make for these names (made safe for the disk, and a free one
 * when the name is taken), asked again a moment after the typing stops. `root` empty: none. */
function useFolderPreview(root: string, templateId: string, client: string, name: string) {
  const [folder, setFolder] = useState<{ path?: string; taken?: boolean; error?: string } | null>(null);
  useEffect(() => {
    if (root === '') {
      setFolder(null);
      return;
    }
    let current = true;
    const timer = window.setTimeout(() => {
      extended.previewProjectFolder({ root, templateId, client, name }).then(
        (r) => current && setFolder({ path: r.path, taken: r.taken }),
        (e) => current && setFolder({ error: errorText(e) }),
      );
    }, PREVIEW_AFTER_MS);
    return () => {
      current = false;
      window.clearTimeout(timer);
    };
  }, [root, templateId, client, name]);
  return root === '' ? null : folder;
}

const PREVIEW_AFTER_MS = 150;
