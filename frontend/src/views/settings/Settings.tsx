// The settings screen: one page of sections, each reading its state through commands and
// changing it through commands or settings keys.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { AppTile } from '../../components/Brand';
import { Icon } from '../../components/Icon';
import { Led } from '../../components/Led';
import { base, extended } from '../../lib/commands';
import type { AssistantBehaviour, ConnectionInfo, Settings as SettingsMap } from '../../lib/contract';
import { dawName } from '../../lib/daws';
import { errorText } from '../../lib/errors';
import { isDesktop } from '../../lib/ipc';
import { plural } from '../../lib/format';
import { useOnce } from '../../lib/once';
import { ConfirmButton } from '../../components/ConfirmButton';
import { isMac, shortcutLabel } from '../../lib/shortcuts';
import type { ThemePref } from '../../lib/theme';
import { addRootOfferingCreate, offeringCreate, openNativeDialog } from '../../main/dialog';
import { NEW_LIBRARY_SETTING, newLibraryRoot } from '../../lib/newProject';
import { useData, useEvent, useShell } from '../../main/hooks';
import {
  DEFAULT_SHORTCUT,
  captureKey,
  connectionState,
  modifierAdvice,
  parsePort,
  withTarget,
  type Light,
} from './logic';
import './settings.css';
import { pointNewWorkOfferingCreate } from './newWork';


const DESCRIPTIONS: Record<string, string> = {
  ableton:
    "A control surface script inside Live. Vellora sees the open set's tracks, tempo and locators (and recognises which of your sets it is), adds locators, and puts dropped files on new audio tracks (Live 12.0.5 or newer).",
  ardour:
    'Vellora reads which session Ardour or Mixbus has open. With Open Sound Control on, it can also save and add markers at the playhead, and shows the track count and sample rate.',
  audacity:
    'Vellora reads which project Audacity opened last. With mod-script-pipe on, it can save, save a new version, add labels and import dropped files as new tracks.',
  resolve:
    "Through Resolve Studio's scripting: save, export numbered .drp versions into the project, add timeline markers and import files to the media pool. Vellora matches the open project to an exported .drp or a Vellora project with the same name.",
};

const HINTS: Record<string, string> = {
  ardour:
    'In Ardour or Mixbus: Preferences › Control Surfaces, tick Open Sound Control. The port is 3819 unless you changed it there.',
  audacity: 'In Audacity: Preferences › Modules, set mod-script-pipe to Enabled, then restart Audacity.',
  resolve:
    'In Resolve Studio: Preferences › System › General, set External scripting using to Local. Needs Python 3 (https://www.python.org/downloads/).',
};

function Section({ id, title, side, children }: { id: string; title: string; side?: ComponentChildren; children: ComponentChildren }) {
  return (
    <section class="set-section" id={id} aria-labelledby={`${id}-h`}>
      <div class="set-head">
        <h2 id={`${id}-h`}>{title}</h2>
        {side && <span class="set-side">{side}</span>}
      </div>
      {children}
    </section>
  );
}

function Status({ light, text }: { light: Light; text: string }) {
  return (
    <span class="set-status">
      <Led state={light} />
      {text}
    </span>
  );
}

/** A check box for a stored switch: it shows the click at once and follows the stored state once
 * that is read back; a failed save puts it back as it was. */
function Check({ label, checked, onChange }: { label: string; checked: boolean; onChange: (on: boolean) => Promise<unknown> }) {
  const [pending, setPending] = useState<boolean | null>(null);
  useEffect(() => setPending(null), [checked]);
  return (
    <label class="set-check">
      <input
        type="checkbox"
        checked={pending ?? checked}
        onChange={(e) => {
          const on = e.currentTarget.checked;
          setPending(on);
          onChange(on).catch(() => setPending(null));
        }}
      />
      {label}
    </label>
  );
}

function Switch<T extends string>({
  label,
  options,
  value,
  onPick,
}: {
  label: string;
  options: { value: T; text: string; tip: string }[];
  value: T | null;
  onPick: (v: T) => void;
}) {
  return (
    <div class="seg" role="radiogroup" aria-label={label}>
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          role="radio"
          aria-checked={value === o.value}
          class={value === o.value ? 'on' : ''}
          data-tip={o.tip}
          onClick={() => onPick(o.value)}
        >
          {o.text}
        </button>
      ))}
    </div>
  );
}

/** The theme choice, shared with the first-run setup. */
export function ThemeSwitch({ value, onPick }: { value: ThemePref; onPick: (p: ThemePref) => void }) {
  return (
    <Switch<ThemePref>
      label="Theme"
      value={value}
      onPick={onPick}
      options={[
        { value: 'dark', text: 'Dark', tip: 'Always dark' },
        { value: 'light', text: 'Light', tip: 'Always light' },
        { value: 'system', text: 'Follow system', tip: "Follow your computer's light or dark setting" },
      ]}
    />
  );
}

export interface SettingsProps {
  theme: ThemePref;
  onTheme: (p: ThemePref) => void;
  onRerunSetup: () => void;
}

export function SettingsView({ theme, onTheme, onRerunSetup }: SettingsProps) {
  const { indexTick, live, toast, errorToast } = useShell();
  // Saves made on this screen that other sections read back.
  const [localTick, setLocalTick] = useState(0);
  const [settingsTick, setSettingsTick] = useState(0);
  const [bridgeTick, setBridgeTick] = useState(0);
  const [ptTick, setPtTick] = useState(0);
  const [connTick, setConnTick] = useState(0);
  const [hiddenTick, setHiddenTick] = useState(0);
  const bumpLocal = () => setLocalTick((n) => n + 1);

  const running = [...live.running].sort().join(',');
  const connectedKey = JSON.stringify([
    (live.connected ?? []).map((c) => [c.daw, c.name, c.actions?.length ?? 0]),
    live.connectErrors ?? {},
  ]);

  const info = useData(() => base.appInfo(), []);
  const roots = useData(() => base.listRoots(), [indexTick]);
  const catalog = useData(() => base.dawCatalog(), [indexTick, running]);
  const bridge = useData(() => base.reaperBridgeInfo(), [bridgeTick, live.reaper != null]);
  const settings = useData(() => base.getSettings(), [indexTick, settingsTick]);
  const targets = useData(() => extended.backupTargets(), [localTick]);
  const protools = useData(() => extended.protoolsInfo(), [running, live.protools != null, ptTick]);
  const journal = useData(() => extended.journalList(), [indexTick, localTick]);
  const behaviour = useData(() => extended.getAssistantBehaviour(), [localTick]);
  const connections = useData(() => extended.connectionsInfo(), [connTick, running, connectedKey]);
  const hidden = useData(() => extended.ignoredPaths(), [indexTick, hiddenTick]);

  const [shortcut, setShortcut] = useState<string | null>(null);
  const [shortcutError, setShortcutError] = useState<string | null>(null);
  useEffect(() => {
    let alive = true;
    extended.getAssistantShortcut().then(
      (s) => alive && typeof s === 'string' && setShortcut(s),
      (e) => alive && setShortcutError(errorText(e)),
    );
    return () => {
      alive = false;
    };
  }, []);
  useEvent('assistant-shortcut', (s) => typeof s === 'string' && setShortcut(s));

  const store = (key: string, value: string) => base.setSetting(key, value);
  // A save's outcome: a failure is shown, and the affected data is read back either way.
  const saved = (p: Promise<unknown>, reload: () => void) =>
    p.then(reload, (e) => {
      errorToast(e);
      reload();
      throw e;
    });

  const reveal = (path: string) => base.revealPath(path).catch(errorToast);

  // A second press while the folder prompt is open, or while the change is made, does nothing:
  // it would open a second prompt, or ask for the same change twice.
  const adding = useOnce();
  const undoing = useOnce();
  const rescanning = useOnce();
  const addRoot = (kind: 'library' | 'index') => adding.run(() => addRootNow(kind));
  const addRootNow = async (kind: 'library' | 'index') => {
    const title = kind === 'library' ? 'Choose a library folder for new projects' : 'Choose a folder with existing sessions';
    let path;
    try {
      path = await openNativeDialog({ title, directory: true });
    } catch (e) {
      errorToast(e);
      return;
    }
    if (typeof path !== 'string') return;
    await addRootOfferingCreate(path, kind).then((added) => added && toast('Added. Scanning…'), errorToast);
  };

  const addTarget = () => adding.run(addTargetNow);
  const addTargetNow = async () => {
    let path;
    try {
      path = await openNativeDialog({ title: 'Choose a backup drive or folder', directory: true });
    } catch (e) {
      errorToast(e);
      return;
    }
    if (typeof path !== 'string') return;
    const list = withTarget(targets.data ?? [], path);
    // A destination typed in a browser that isn't there yet is offered to be made.
    await offeringCreate(path, (create) => extended.setBackupTargets(list, create))
      .then((done) => done && toast('Backups go here from now on'), errorToast)
      .finally(bumpLocal);
  };

  const newWork = newLibraryRoot(roots.data ?? [], settings.data?.[NEW_LIBRARY_SETTING]);
  const changeNewWork = () => adding.run(changeNewWorkNow);
  const changeNewWorkNow = async () => {
    let path;
    try {
      path = await openNativeDialog({ title: 'Choose the library folder for new projects', directory: true });
    } catch (e) {
      errorToast(e);
      return;
    }
    if (typeof path !== 'string') return;
    try {
      const library = await pointNewWorkOfferingCreate(path);
      if (library) toast(`New projects go to ${library} from now on`);
    } catch (e) {
      errorToast(e);
    } finally {
      roots.reload();
      setSettingsTick((n) => n + 1);
    }
  };

  const mac = isMac();
  const s: SettingsMap = settings.data ?? {};

  return (
    <div class="page-col set-page">
      <h1>Settings</h1>

      <Section id="s-appearance" title="Appearance">
        <ThemeSwitch value={theme} onPick={onTheme} />
      </Section>

      <Section id="s-setup" title="Setup wizard">
        <p>
          Walk through the welcome steps again: pick your DAWs, choose the library folder and look for sessions on this
          computer. Your projects, tags and settings stay as they are.
        </p>
        <div class="set-row">
          <button type="button" class="btn" data-tip="Open the first-run setup again. Nothing is moved or deleted." onClick={onRerunSetup}>
            Run the setup wizard
          </button>
        </div>
      </Section>

      <Section id="s-folders" title="Folders">
        <p>
          <b>Library</b> folders hold the projects Vellora creates, organised by client and type. <b>Indexed</b> folders are
          only searched: sessions there show up under All sessions and nothing is moved.
        </p>
        {roots.error && <p class="inline-error">{roots.error}</p>}
        <ul class="set-list" aria-label="Folders">
          {(roots.data ?? []).map((r) => (
            <li key={r.id} class="set-line">
              <span class="chip">{r.kind === 'library' ? 'LIB' : 'IDX'}</span>
              <span class="mono set-path" title={r.path}>
                {r.path}
              </span>
              <button type="button" class="btn small" data-tip="Open this folder in your file manager" onClick={() => reveal(r.path)}>
                Show
              </button>
              <ConfirmButton
                label="Remove"
                tip="Stop indexing this folder. Nothing on disk is deleted or moved."
                question="Stop indexing it? Nothing on disk is deleted."
                onConfirm={() =>
                  base.removeRoot(r.id).then(() => {
                    toast('Removed from Vellora. Nothing was deleted on disk.');
                    roots.reload();
                  }, errorToast)
                }
              />
            </li>
          ))}
        </ul>
        {roots.data && roots.data.length === 0 && <p class="muted">No folders yet.</p>}
        <div class="set-line set-new-work" role="group" aria-label="Where new projects go">
          <span>New projects go to</span>
          <span class={`mono set-path${newWork ? '' : ' muted'}`} title={newWork ?? undefined}>
            {newWork ?? 'no library folder yet'}
          </span>
          <button
            type="button"
            class="btn small"
            data-tip="The library folder where new projects and the sessions Organize moves or copies go"
            onClick={changeNewWork}
          >
            {newWork ? 'Change…' : 'Choose…'}
          </button>
        </div>
        <div class="set-row">
          <button
            type="button"
            class="btn"
            data-tip="A folder where Vellora creates new projects, one folder per client"
            onClick={() => addRoot('library')}
          >
            <Icon name="plus" size={16} />
            Add library folder
          </button>
          <button
            type="button"
            class="btn"
            data-tip="A folder with sessions you already have. Vellora finds them and leaves them where they are."
            onClick={() => addRoot('index')}
          >
            Index an existing folder
          </button>
          <button
            type="button"
            class="btn"
            data-tip="Look through every folder again. Vellora also notices saves by itself."
            disabled={rescanning.busy}
            onClick={() => rescanning.run(() => base.rescan().then(() => toast('Rescanning…'), errorToast))}
          >
            <Icon name="refresh" size={16} />
            Rescan all
          </button>
        </div>
      </Section>

      <ReaperSection
        info={bridge}
        onInstalled={() => setBridgeTick((n) => n + 1)}
      />

      <Section
        id="s-protools"
        title="Pro Tools"
        side={
          protools.data?.connected ? (
            <Status light="ok" text={`Connected · ${protools.data.session?.name ?? ''}`} />
          ) : protools.data?.running ? (
            <Status light="warn" text="Running, not connected" />
          ) : (
            <Status light={null} text="Not running" />
          )
        }
      >
        <p>
          Vellora connects to Pro Tools 2023 or newer through its built-in scripting service: live status, save new versions,
          import files to new tracks, and add memory locations. Nothing to install.
        </p>
        {protools.error && <p class="inline-error">{protools.error}</p>}
        {protools.data?.error && protools.data.running && <p class="inline-error">{protools.data.error}</p>}
        <Check
          label="Connect to Pro Tools while it's open"
          checked={protools.data ? protools.data.enabled : s['protools.enabled'] !== 'false'}
          onChange={(on) =>
            saved(store('protools.enabled', on ? 'true' : 'false'), () => {
              setPtTick((n) => n + 1);
              setSettingsTick((n) => n + 1);
            })
          }
        />
      </Section>

      <Section id="s-connect" title="Other live connections">
        <p>The assistant works live with these DAWs too, once each is set up below. Everything stays on this computer.</p>
        {connections.error && <p class="inline-error">{connections.error}</p>}
        {(connections.data ?? []).map((c) => (
          <ConnectionBlock
            key={c.daw}
            entry={c}
            onSaved={() => {
              setConnTick((n) => n + 1);
              setSettingsTick((n) => n + 1);
            }}
          />
        ))}
      </Section>

      <Section id="s-backups" title="Backups">
        <p>
          Projects are mirrored to these drives or folders: new and changed files are copied, and nothing at the destination is
          ever deleted. Every session save is also kept in the project's save history, so you can restore any earlier save.
        </p>
        {targets.error && <p class="inline-error">{targets.error}</p>}
        <ul class="set-list" aria-label="Backup destinations">
          {(targets.data ?? []).map((t) => (
            <li key={t} class="set-line">
              <span class="chip">BAK</span>
              <span class="mono set-path" title={t}>
                {t}
              </span>
              <button type="button" class="btn small" data-tip="Open this backup folder" onClick={() => reveal(t)}>
                Show
              </button>
              <button
                type="button"
                class="btn small"
                data-tip="Stop backing up here. Backups already made stay on the drive."
                onClick={() =>
                  extended
                    .setBackupTargets((targets.data ?? []).filter((x) => x !== t))
                    .catch(errorToast)
                    .finally(bumpLocal)
                }
              >
                Remove
              </button>
            </li>
          ))}
        </ul>
        {targets.data && targets.data.length === 0 && <p class="muted">No backup destinations yet.</p>}
        <div class="set-row">
          <button
            type="button"
            class="btn"
            data-tip={
              mac
                ? 'An external drive or a synced folder (Dropbox, iCloud Drive, Google Drive…)'
                : 'An external drive or a folder that a sync client keeps (Dropbox, Nextcloud, Syncthing…)'
            }
            onClick={addTarget}
          >
            <Icon name="plus" size={16} />
            Add backup destination
          </button>
        </div>
        <Check
          label="Back up automatically after saving"
          checked={s['backup.auto'] !== 'false'}
          onChange={(on) =>
            saved(store('backup.auto', on ? 'true' : 'false'), () => {
              setSettingsTick((n) => n + 1);
              bumpLocal();
            })
          }
        />
      </Section>

      <Section id="s-assistant" title="Floating assistant">
        <p>A small panel that floats over your DAW: what's open, save a new version, add a marker, drop files in.</p>
        {[behaviour.error, shortcutError]
          .filter((e): e is string => e !== null)
          .map((e) => (
            <p key={e} class="inline-error">
              {e}
            </p>
          ))}
        <Switch<AssistantBehaviour>
          label="Floating assistant"
          value={behaviour.data ?? null}
          onPick={(b) =>
            extended.setAssistantBehaviour(b).then(bumpLocal, errorToast)
          }
          options={[
            { value: 'auto', text: 'Automatic', tip: 'A small dot appears at the screen edge whenever Vellora is in the background' },
            { value: 'shortcut', text: 'Shortcut only', tip: 'Only when you press the shortcut' },
            { value: 'off', text: 'Off', tip: 'Never; the shortcut is left free for other apps' },
          ]}
        />
        <BehaviourHint behaviour={behaviour.data ?? null} label={shortcutLabel(shortcut ?? DEFAULT_SHORTCUT)} />
        <div class="set-label">Shortcut</div>
        <ShortcutEditor
          accelerator={shortcut ?? DEFAULT_SHORTCUT}
          disabled={behaviour.data === 'off'}
          mac={mac}
          onSet={(s) => setShortcut(s)}
        />
        <p class="muted">
          {isDesktop()
            ? 'Works from any app, so you can call the assistant up over your DAW.'
            : "Works from any app in the desktop app on X11, so you can call the assistant up over your DAW; this browser page can't catch keys pressed in other apps."}
        </p>
      </Section>

      <Section id="s-daws" title="DAW support in this build">
        <p>
          Each DAW gets the features its API or project format allows. Live features need that DAW connected (the REAPER
          bridge, Pro Tools, or Other live connections above); "partial" means Vellora reads what the format makes possible,
          such as media but not plug-ins.
        </p>
        <div class="set-daws">
          {(catalog.data ?? []).map((d) => (
            <div key={d.info.key} class="set-daw">
              <div class="set-daw-head">
                <span class="chip">{d.info.short}</span>
                <b>{d.info.name}</b>
                {d.running && <Led state="ok" label="Running" />}
                <span class="muted small">
                  {d.sessions} {d.sessions === 1 ? 'session' : 'sessions'}
                </span>
              </div>
              <ul>
                {d.info.capabilities.map((c) => (
                  <li key={c.key} class={c.available ? '' : 'dim'}>
                    <span class="set-mark" aria-hidden="true">
                      {c.available ? <Icon name="check" size={13} /> : '·'}
                    </span>
                    {c.label}
                    {c.level === 'partial' ? ' (partial)' : ''}
                    {!c.available && <small class="muted"> Planned</small>}
                  </li>
                ))}
              </ul>
            </div>
          ))}
        </div>
      </Section>

      <Section id="s-history" title="Changes made by Vellora">
        <p>Every organize run, media gather and inbox filing is recorded here and can be undone.</p>
        {journal.error && <p class="inline-error">{journal.error}</p>}
        <ul class="set-list" aria-label="Changes made by Vellora">
          {(journal.data ?? []).map((j) => (
            <li key={j.id} class="set-line">
              <span class="set-grow">
                {j.label}{' '}
                <span class="muted">
                  · {plural(j.ops, 'step')} · {new Date(j.createdAt).toLocaleString()}
                </span>
              </span>
              {j.undone ? (
                <span class="muted">Undone</span>
              ) : (
                <button
                  type="button"
                  class="btn small"
                  data-tip="Put things back as they were before this run. Files Vellora copied go to the Trash."
                  onClick={() =>
                    undoing.run(() =>
                      extended.undoBatch(j.id).then((n) => {
                        toast(`Undone (${plural(n, 'step')})`);
                        bumpLocal();
                      }, errorToast),
                    )
                  }
                >
                  Undo
                </button>
              )}
            </li>
          ))}
        </ul>
        {journal.data && journal.data.length === 0 && <p class="muted">Nothing yet.</p>}
      </Section>

      <Section id="s-hidden" title="Hidden suggestions">
        <p>Folders and sessions you chose to hide from Organize. Bring one back to see its suggestion again.</p>
        {hidden.error && <p class="inline-error">{hidden.error}</p>}
        <ul class="set-list" aria-label="Hidden suggestions">
          {(hidden.data ?? []).map((p) => (
            <li key={p} class="set-line">
              <span class="mono set-path" title={p}>
                {p}
              </span>
              <button
                type="button"
                class="btn small"
                data-tip="Suggest this again in Organize"
                onClick={() =>
                  extended.unignore(p).then(() => {
                    toast('It shows up in Organize again');
                    setHiddenTick((n) => n + 1);
                  }, errorToast)
                }
              >
                Bring back
              </button>
            </li>
          ))}
        </ul>
        {hidden.data && hidden.data.length === 0 && <p class="muted">Nothing hidden.</p>}
      </Section>

      <Section id="s-about" title="About">
        <div class="set-about">
          <AppTile size={44} />
          <div>
            <b>Vellora</b>
            <div class="muted">Version {info.data?.version ?? ''}</div>
          </div>
        </div>
        <p>
          Index and settings in <span class="mono selectable">{info.data?.dataDir ?? ''}</span>
        </p>
        <p>
          Your project folders are the source of truth: each project keeps its details in a hidden .vellora folder, so the
          index can always be rebuilt.
        </p>
      </Section>
    </div>
  );
}

function ConnectionBlock({ entry: c, onSaved }: { entry: ConnectionInfo; onSaved: () => void }) {
  const { toast, errorToast } = useShell();
  const [library, setLibrary] = useState<string | null>(null);
  const [port, setPort] = useState<string | null>(null);
  const state = connectionState(c);
  const name = dawName(c.daw);
  const acts = (c.connected?.actions?.length ?? 0) > 0;
  const storedPort = c.port ?? 3819;

  const savePort = () => {
    const n = parsePort(port ?? '');
    if (n === null) {
      toast("That isn't a port number", true);
      return;
    }
    base.setSetting('ardour.oscPort', String(n)).then(() => {
      toast('Saved');
      onSaved();
    }, errorToast);
  };

  return (
    <div class="set-conn" data-daw={c.daw}>
      <h3>
        {name} <Status light={state.light} text={state.text} />
      </h3>
      <p>{DESCRIPTIONS[c.daw]}</p>
      {c.daw === 'ableton' && (
        <>
          <label class="set-field">
            <span>Live User Library</span>
            <input
              class="text-input mono"
              value={library ?? c.userLibrary ?? ''}
              onInput={(e) => setLibrary(e.currentTarget.value)}
            />
          </label>
          <p class="muted small">
            {c.installed
              ? "Vellora's control surface is installed here."
              : 'Live shows this under Settings › Library › Location of User Library.'}
          </p>
          <div class="set-row">
            <button
              type="button"
              class="btn"
              data-tip="Copies the Vellora control surface into your User Library's Remote Scripts folder"
              onClick={() =>
                extended.installAbletonScript(library).then(() => {
                  toast('Installed. In Live: Settings › Link, Tempo & MIDI, pick Vellora as a Control Surface.');
                  onSaved();
                }, errorToast)
              }
            >
              {c.installed ? 'Reinstall control surface' : 'Install control surface'}
            </button>
          </div>
          {c.installed && c.enabled && !c.connected && (
            <p class="muted">
              In Live: Settings › Link, Tempo & MIDI › Control Surface, pick Vellora (Input and Output: None). Restart Live if it
              isn't in the list yet.
            </p>
          )}
        </>
      )}
      {c.daw === 'ardour' && (
        <div class="set-row">
          <label class="set-field inline">
            <span>OSC port</span>
            <input
              class="text-input mono port"
              inputMode="numeric"
              value={port ?? String(storedPort)}
              onInput={(e) => setPort(e.currentTarget.value)}
            />
          </label>
          <button
            type="button"
            class="btn"
            data-tip="Use this port to talk to Ardour"
            disabled={port === null || port === String(storedPort)}
            onClick={savePort}
          >
            Save port
          </button>
        </div>
      )}
      {c.daw === 'resolve' && (
        <p>
          {c.python ? (
            <>
              Python: <span class="mono">{c.python}</span>
            </>
          ) : (
            "Python 3 wasn't found on this computer."
          )}
        </p>
      )}
      {HINTS[c.daw] && !acts && <p class="muted">{HINTS[c.daw]}</p>}
      {c.running && c.error && c.enabled && <p class="inline-error">{c.error}</p>}
      <Check
        label={`Connect to ${name} while it's open`}
        checked={c.enabled}
        onChange={(on) =>
          base.setSetting(`connect.${c.daw}`, on ? 'true' : 'false').then(onSaved, (e) => {
            errorToast(e);
            onSaved();
            throw e;
          })
        }
      />
    </div>
  );
}

function ReaperSection({
  info,
  onInstalled,
}: {
  info: { data: { installed: boolean; connected: boolean; resourceDir: string; resourceDirExists: boolean } | undefined; error: string | null; loading: boolean };
  onInstalled: () => void;
}) {
  const { toast, errorToast } = useShell();
  const [dir, setDir] = useState<string | null>(null);
  const installing = useOnce();
  const b = info.data;
  const status = b?.connected ? (
    <Status light="ok" text="Connected" />
  ) : b?.installed ? (
    <Status light="warn" text="Installed, waiting for REAPER" />
  ) : (
    <Status light={null} text="Not installed" />
  );
  return (
    <Section id="s-reaper" title="REAPER bridge" side={status}>
      <p>
        A small script inside REAPER that lets Vellora show what's open, save new versions with notes, add markers and drop
        files onto new tracks. It starts with REAPER and only exchanges files with Vellora in its own folder.
      </p>
      {info.error && <p class="inline-error">{info.error}</p>}
      <label class="set-field">
        <span>REAPER resource folder</span>
        <input class="text-input mono" value={dir ?? b?.resourceDir ?? ''} onInput={(e) => setDir(e.currentTarget.value)} />
      </label>
      {b && (
        <p class="muted small">
          {b.resourceDirExists ? 'Found.' : 'Not found. In REAPER: Options › Show REAPER resource path, then paste it here.'}
        </p>
      )}
      <div class="set-row">
        <button
          type="button"
          class="btn"
          data-tip="Copies a small script into REAPER's Scripts folder and starts it with REAPER"
          disabled={installing.busy}
          onClick={() =>
            installing.run(() =>
              base.installReaperBridge(dir).then(() => {
                toast('Bridge installed. Restart REAPER to start it.');
                onInstalled();
              }, errorToast),
            )
          }
        >
          {b?.installed ? 'Reinstall bridge' : 'Install bridge'}
        </button>
        <button
          type="button"
          class="btn"
          data-tip="Check that REAPER answers"
          disabled={!b?.connected}
          onClick={() =>
            base.reaperAction('ping', {}).then(
              (r) => (r?.ok ? toast('REAPER answered') : toast(r?.message ?? 'REAPER did not answer', true)),
              errorToast,
            )
          }
        >
          Test connection
        </button>
      </div>
      {b?.installed && !b.connected && (
        <p class="muted">
          Restart REAPER once after installing. To start it without restarting: Actions › Show action list › Load ReaScript, and
          pick Scripts/Vellora/Vellora_Bridge.lua.
        </p>
      )}
    </Section>
  );
}

function BehaviourHint({ behaviour, label }: { behaviour: AssistantBehaviour | null; label: string }) {
  if (behaviour === 'off')
    return (
      <p class="muted">
        Never shows, and <b>{label}</b> is left free for other apps.
      </p>
    );
  if (behaviour === 'shortcut')
    return (
      <p class="muted">
        Only when you press <b>{label}</b>.
      </p>
    );
  return (
    <p class="muted">
      A small dot at the edge of the screen whenever Vellora is in the background (you switch to your DAW, or minimize or close
      this window), gone when you come back. Opened up, it tucks back into the dot after 20 seconds unused. <b>{label}</b> shows
      or hides it any time.
    </p>
  );
}

function ShortcutEditor({
  accelerator,
  disabled,
  mac,
  onSet,
}: {
  accelerator: string;
  disabled: boolean;
  mac: boolean;
  onSet: (accelerator: string) => void;
}) {
  const { toast, errorToast } = useShell();
  const [listening, setListening] = useState(false);
  const [held, setHeld] = useState('');
  const onSetRef = useRef(onSet);
  onSetRef.current = onSet;

  const send = (value: string | null) =>
    extended.setAssistantShortcut(value).then((answer) => {
      const now = typeof answer === 'string' ? answer : value ?? DEFAULT_SHORTCUT;
      onSetRef.current(now);
      toast(`${value === null ? 'Back to ' : 'Shortcut is now '}${shortcutLabel(now, mac)}`);
    }, errorToast);

  useEffect(() => {
    if (!listening) return;
    // Captured before anything else on the page, so the window's own shortcuts don't act.
    const onKey = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopImmediatePropagation();
      const c = captureKey(e, mac);
      if (c.kind === 'cancel') setListening(false);
      else if (c.kind === 'modifiers') setHeld(c.text);
      else {
        setListening(false);
        send(c.accelerator);
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [listening, mac]);

  return (
    <div class="set-shortcut">
      <span class={`set-keycap${listening ? ' listening' : ''}`} aria-live={listening ? 'polite' : undefined}>
        {listening ? held || 'Press the new keys…' : shortcutLabel(accelerator, mac)}
      </span>
      {listening ? (
        <button type="button" class="btn" data-tip="Keep the current shortcut" onClick={() => setListening(false)}>
          Cancel
        </button>
      ) : (
        <>
          <button
            type="button"
            class="btn"
            disabled={disabled}
            data-tip={modifierAdvice(mac)}
            onClick={() => {
              setHeld('');
              setListening(true);
            }}
          >
            Change shortcut
          </button>
          {accelerator !== DEFAULT_SHORTCUT && (
            <button
              type="button"
              class="btn"
              disabled={disabled}
              data-tip={`Back to ${shortcutLabel(DEFAULT_SHORTCUT, mac)}`}
              onClick={() => send(null)}
            >
              Reset
            </button>
          )}
        </>
      )}
    </div>
  );
}
