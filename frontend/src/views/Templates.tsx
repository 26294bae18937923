// The templates screen: DAW session templates grouped by DAW, REAPER templates built in place,
// templates from any DAW's session file or from the session open now.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { Icon } from '../components/Icon';
import { useEscapeCloses } from '../components/popover';
import { SampleRateSelect } from '../components/SampleRateSelect';
import { LaneSkeleton } from '../components/Skeleton';
import { extended } from '../lib/commands';
import { dawName, dawShort } from '../lib/daws';
import { withArticle } from '../lib/format';
import {
  BLANK_NAME,
  TRACK_COLOURS,
  addTrack,
  blankSpec,
  changeTrack,
  groupByDaw,
  hasOpenSession,
  moveTrack,
  numberOr,
  removeTrack,
  selectAfterListing,
} from '../lib/templates';
import type { DawTemplate, ReaperPreset, ReaperSpec } from '../lib/types';
import { openNativeDialog } from '../main/dialog';
import { useShell } from '../main/hooks';
import '../styles/templates.css';

export function Templates() {
  const { live, toast, errorToast } = useShell();
  const [list, setList] = useState<DawTemplate[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [selected, setSelected] = useState<string | null>(null);
  const [menuOpen, setMenuOpen] = useState(false);
  const menuOpener = useRef<HTMLButtonElement>(null);
  useEscapeCloses(menuOpen, () => setMenuOpen(false), menuOpener);
  const [presets, setPresets] = useState<ReaperPreset[]>([]);
  const selectedRef = useRef<string | null>(null);
  selectedRef.current = selected;

  // `named` selects a template after the listing; `clear` leaves nothing selected.
  const reload = useCallback(
    (named: string | null = null, clear = false) =>
      extended.dawTemplates().then((answer) => {
        const all = Array.isArray(answer) ? answer : [];
        setList(all);
        setLoaded(true);
        setSelected(clear ? null : selectAfterListing(all, named, selectedRef.current, true));
      }, errorToast),
    [errorToast],
  );

  useEffect(() => {
    void reload();
    extended.reaperPresets().then(
      (p) => Array.isArray(p) && setPresets(p),
      errorToast,
    );
  }, []);

  const create = (name: string, spec: ReaperSpec) => {
    setMenuOpen(false);
    extended.createReaperTemplate(name, spec).then((t) => reload(t.id), errorToast);
  };
  const fromFile = async () => {
    setMenuOpen(false);
    let path: unknown;
    try {
      path = await openNativeDialog({ title: 'Choose a session to use as a template' });
    } catch (e) {
      errorToast(e);
      return;
    }
    if (typeof path !== 'string' || path === '') return;
    extended.importDawTemplate(path, null).then((t) => {
      toast(`Added ${withArticle(dawName(t.daw))} template`);
      return reload(t.id);
    }, errorToast);
  };
  const fromOpen = () => {
    setMenuOpen(false);
    extended.dawTemplateFromOpen(null).then((t) => {
      toast(`Saved the open session as ${withArticle(dawName(t.daw))} template`);
      return reload(t.id);
    }, errorToast);
  };

  const openAvailable = hasOpenSession(live);
  const current = list.find((t) => t.id === selected) ?? null;

  return (
    <section class="page-col templates">
      <header class="tpl-head">
        <div>
          <h1>Templates</h1>
          <p class="muted">The session each new track, cue or episode starts from, per DAW.</p>
        </div>
        <div class="tpl-menu-wrap">
          <button
            type="button"
            class="btn accent"
            aria-expanded={menuOpen}
            ref={menuOpener}
            data-tip="Build a REAPER template here, or use a session of any DAW as a template"
            onClick={() => setMenuOpen((o) => !o)}
          >
            <Icon name="plus" /> New template
          </button>
          {menuOpen && (
            <div class="tpl-menu" role="menu" onMouseLeave={() => setMenuOpen(false)}>
              <button type="button" role="menuitem" onClick={() => create(BLANK_NAME, blankSpec())}>
                <span class="tag">RPR</span> Blank REAPER template
              </button>
              {presets.map(([name, spec]) => (
                <button key={name} type="button" role="menuitem" onClick={() => create(name, spec)}>
                  <span class="tag">RPR</span> {name}
                </button>
              ))}
              <button
                type="button"
                role="menuitem"
                data-tip="Vellora keeps a copy; new tracks start from it"
                onClick={() => void fromFile()}
              >
                <Icon name="folder" /> From a session file (any DAW)…
              </button>
              <button
                type="button"
                role="menuitem"
                disabled={!openAvailable}
                title={openAvailable ? undefined : 'Open a session in REAPER or Pro Tools'}
                onClick={fromOpen}
              >
                <Icon name="drop" /> From the session open now
              </button>
            </div>
          )}
        </div>
      </header>
      {!loaded ? (
        <LaneSkeleton rows={5} label="Loading templates" />
      ) : list.length === 0 ? (
        <div class="empty dashed">
          <h2>No templates yet</h2>
          <p>
            Build a REAPER template right here (tracks, colours, folders, tempo), or add a template session from any DAW.
            New projects can start every track from it.
          </p>
        </div>
      ) : (
        <div class="tpl-body">
          <nav class="tpl-list" aria-label="Templates">
            {groupByDaw(list).map((g) => (
              <div key={g.daw} class="tpl-group">
                <div class="tpl-group-label">{dawName(g.daw)}</div>
                {g.templates.map((t) => (
                  <button
                    key={t.id}
                    type="button"
                    class={`tpl-item${t.id === selected ? ' on' : ''}`}
                    aria-current={t.id === selected ? 'true' : undefined}
                    onClick={() => setSelected(t.id)}
                  >
                    <span class="tag">{dawShort(t.daw)}</span>
                    <span class="tpl-name">{t.name}</span>
                    {t.isDefault && <span class="badge">Default</span>}
                  </button>
                ))}
              </div>
            ))}
          </nav>
          <div class="tpl-panel">
            {current && (
              <EditPanel
                key={current.id}
                template={current}
                onSaved={() => reload(current.id)}
                onDefault={() => reload(current.id)}
                onDuplicated={() => reload()}
                onDeleted={() => reload(null, true)}
              />
            )}
          </div>
        </div>
      )}
    </section>
  );
}

interface PanelProps {
  template: DawTemplate;
  onSaved: () => void;
  onDefault: () => void;
  onDuplicated: () => void;
  onDeleted: () => void;
}

function EditPanel({ template: t, onSaved, onDefault, onDuplicated, onDeleted }: PanelProps) {
  const { toast, errorToast } = useShell();
  const [name, setName] = useState(t.name);
  const [spec, setSpec] = useState<ReaperSpec | null>(t.reaper ? { ...t.reaper, tracks: t.reaper.tracks.slice() } : null);
  const [changed, setChanged] = useState(false);
  const [colourMenu, setColourMenu] = useState<number | null>(null);
  const colourOpener = useRef<HTMLButtonElement | null>(null);
  useEscapeCloses(colourMenu !== null, () => setColourMenu(null), colourOpener);
  const daw = dawName(t.daw);

  const edit = (patch: Partial<ReaperSpec>) => {
    setSpec((s) => (s ? { ...s, ...patch } : s));
    setChanged(true);
  };
  const save = () => {
    const done = () => {
      setChanged(false);
      toast('Template saved');
      onSaved();
    };
    if (spec) extended.updateReaperTemplate(t.id, name, spec).then(done, errorToast);
    else extended.renameDawTemplate(t.id, name).then(done, errorToast);
  };
  const open = () => extended.openPath(t.path).catch(errorToast);

  return (
    <div class="tpl-edit">
      <div class="tpl-top">
        <label class="tpl-field grow">
          <span class="form-label">Name</span>
          <input
            class="text-input"
            type="text"
            value={name}
            onInput={(e) => {
              setName(e.currentTarget.value);
              setChanged(true);
            }}
          />
        </label>
        {!t.isDefault && (
          <button
            type="button"
            class="btn"
            data-tip={`New ${daw} sessions start from this template`}
            onClick={() =>
              extended.setDefaultDawTemplate(t.id).then(() => {
                toast('Now the default');
                onDefault();
              }, errorToast)
            }
          >
            Make default
          </button>
        )}
        <button
          type="button"
          class="btn"
          data-tip="Make a copy to change"
          onClick={() =>
            extended.duplicateDawTemplate(t.id).then(() => {
              toast('Duplicated');
              onDuplicated();
            }, errorToast)
          }
        >
          Duplicate
        </button>
        <button
          type="button"
          class="btn ghost"
          data-tip="Move this template to the Trash. Sessions made from it aren't affected."
          onClick={() =>
            extended.deleteDawTemplate(t.id).then(() => {
              toast('Moved to the Trash');
              onDeleted();
            }, errorToast)
          }
        >
          Delete
        </button>
      </div>
      {spec ? (
        <>
          <div class="tpl-settings">
            <label class="tpl-field">
              <span class="form-label">Sample rate</span>
              <SampleRateSelect value={spec.sampleRate} onChange={(sampleRate) => edit({ sampleRate })} />
            </label>
            <label class="tpl-field">
              <span class="form-label">Tempo (BPM)</span>
              <input
                class="text-input"
                type="number"
                min={20}
                max={999}
                step={0.01}
                value={spec.tempo}
                onInput={(e) => edit({ tempo: numberOr(e.currentTarget.value, 120) })}
              />
            </label>
            <label class="tpl-field">
              <span class="form-label">Beats per bar</span>
              <input
                class="text-input"
                type="number"
                min={1}
                max={32}
                value={spec.beatsPerBar}
                onInput={(e) => edit({ beatsPerBar: numberOr(e.currentTarget.value, 4) })}
              />
            </label>
          </div>
          <div class="form-label">Tracks</div>
          <ol class="tpl-tracks">
            {spec.tracks.map((track, i) => (
              <li key={i} class={`tpl-track${track.child ? ' child' : ''}`}>
                <span class="mono muted num">{i + 1}</span>
                <span class="tpl-swatch-wrap">
                  <button
                    type="button"
                    class="tpl-swatch"
                    style={track.color ? { background: track.color } : undefined}
                    aria-label={`Colour of ${track.name}`}
                    data-tip="Track colour"
                    onClick={(e) => {
                      colourOpener.current = e.currentTarget;
                      setColourMenu((m) => (m === i ? null : i));
                    }}
                  />
                  {colourMenu === i && (
                    <span class="tpl-colours" role="menu" onMouseLeave={() => setColourMenu(null)}>
                      {TRACK_COLOURS.map((c) => (
                        <button
                          key={c || 'none'}
                          type="button"
                          role="menuitem"
                          class="tpl-swatch"
                          style={c ? { background: c } : undefined}
                          aria-label={c || 'No colour'}
                          onClick={() => {
                            edit({ tracks: changeTrack(spec.tracks, i, { color: c }) });
                            setColourMenu(null);
                          }}
                        />
                      ))}
                    </span>
                  )}
                </span>
                <input
                  class="text-input"
                  type="text"
                  aria-label={`Track ${i + 1} name`}
                  value={track.name}
                  onInput={(e) => edit({ tracks: changeTrack(spec.tracks, i, { name: e.currentTarget.value }) })}
                />
                <button
                  type="button"
                  class="btn icon-btn"
                  aria-label="Toggle folder"
                  title={track.child ? 'Take out of folder' : 'Put in the folder above'}
                  disabled={i === 0}
                  onClick={() => edit({ tracks: changeTrack(spec.tracks, i, { child: !track.child }) })}
                >
                  <Icon name="folder" />
                </button>
                <button
                  type="button"
                  class="btn icon-btn"
                  aria-label="Move up"
                  disabled={i === 0}
                  onClick={() => edit({ tracks: moveTrack(spec.tracks, i, -1) })}
                >
                  <Icon name="up" />
                </button>
                <button
                  type="button"
                  class="btn icon-btn"
                  aria-label="Move down"
                  disabled={i === spec.tracks.length - 1}
                  onClick={() => edit({ tracks: moveTrack(spec.tracks, i, 1) })}
                >
                  <Icon name="down" />
                </button>
                <button
                  type="button"
                  class="btn icon-btn"
                  aria-label="Remove track"
                  data-tip="Remove this track"
                  onClick={() => edit({ tracks: removeTrack(spec.tracks, i) })}
                >
                  <Icon name="close" />
                </button>
              </li>
            ))}
          </ol>
          <div class="tpl-add">
            <button type="button" class="btn" onClick={() => edit({ tracks: addTrack(spec.tracks) })}>
              <Icon name="plus" /> Add track
            </button>
            <span class="muted">Indented tracks sit inside the folder track above them.</span>
          </div>
        </>
      ) : (
        <div class="tpl-file">
          <p>
            This template is a {daw} session. Change its tracks, routing or plug-ins in {daw}: open it, edit, and save. New
            projects copy whatever is saved here.
          </p>
          <button type="button" class="btn" data-tip={`Change it in ${daw}; saving there updates the template`} onClick={open}>
            Open in {daw}
          </button>
          <div class="mono muted small">{t.file}</div>
        </div>
      )}
      <div class="tpl-bottom">
        {spec && (
          <button type="button" class="btn ghost" data-tip="Add plug-ins, routing and the rest in REAPER, then save" onClick={open}>
            Open in REAPER
          </button>
        )}
        <button
          type="button"
          class="btn accent"
          disabled={!changed}
          data-tip={changed ? 'Save the template' : 'No changes yet'}
          onClick={save}
        >
          Save
        </button>
      </div>
    </div>
  );
}
