// The first-run setup: six steps over the whole window that set the theme, the DAWs, the
// library folder, look for existing sessions, offer to organise them and end with the
// connections worth setting up.
import type { RefObject } from 'preact';
import { createPortal } from 'preact/compat';
import { useEffect, useRef, useState } from 'preact/hooks';
import { RailMark } from '../../components/Brand';
import { Icon } from '../../components/Icon';
import { Meter } from '../../components/Meter';
import { base, extended } from '../../lib/commands';
import type { DiscoverProgress, ScanLocation } from '../../lib/contract';
import { DAWS } from '../../lib/daws';
import { isDesktop } from '../../lib/ipc';
import { NEW_LIBRARY_SETTING, newLibraryRoot } from '../../lib/newProject';
import { useOnce } from '../../lib/once';
import { isMac } from '../../lib/shortcuts';
import { getThemePref, setThemePref, type ThemePref } from '../../lib/theme';
import { isMissingFolder, openNativeDialog } from '../../main/dialog';
import { useAssistantShortcut, useEvent, useShell } from '../../main/hooks';
import { focusInto, useModalLayer } from '../../main/Scrim';
import { OrganizeList } from '../organize/Organize';
import { pointNewWorkAt } from '../settings/newWork';
import { ThemeSwitch } from '../settings/Settings';
import {
  NARROW,
  STEPS,
  addFolder,
  finishSettings,
  initialChosen,
  initialSelection,
  lookingText,
  nextStep,
  previousStep,
  resultHead,
  resultText,
  savedSelection,
  scanButton,
  toggleDaw,
  type ScanResult,
  type Step,
} from './logic';
import './onboarding.css';
import { useSettledClicks } from '../../main/settle';

const BLURBS: Record<string, string> = {
  reaper: 'Live: versions, markers, drop to track',
  'pro-tools': 'Live via Pro Tools scripting',
  ableton: 'Reads samples, devices, locators',
  logic: 'Finds and backs up projects',
  cubase: 'Finds and backs up projects',
  'studio-pro': 'Finds and backs up songs',
  'fl-studio': 'Finds and backs up projects',
  bitwig: 'Finds and backs up projects',
  resolve: 'Finds projects',
  audacity: 'Finds and backs up projects',
  ardour: 'Finds and backs up sessions',
  audition: 'Finds and backs up sessions',
  garageband: 'Finds and backs up projects',
};

interface OnboardingProps {
  /** Run again from Settings: leaving it (Escape, "Skip setup") writes none of the finishing settings; a theme
   * picked, a library folder added or a scan made on the way stays, as each took effect when it was chosen. */
  rerun: boolean;
  /** Left without finishing; only offered on a rerun. */
  onClose: () => void;
  onFinished: () => void;
}

export function Onboarding({ rerun, onClose, onFinished }: OnboardingProps) {
  const { errorToast } = useShell();
  const layer = useRef<HTMLDivElement>(null);
  const changeButton = useRef<HTMLButtonElement>(null);
  // At first run there is nothing to go back to: "Skip setup" is the way out, and it records that
  // the setup was seen.
  useModalLayer(layer, { onClose: rerun ? onClose : undefined });
  const shortcut = useAssistantShortcut();
  const [step, setStep] = useState<Step>('welcome');
  const [theme, setTheme] = useState<ThemePref>(getThemePref());
  const [installed, setInstalled] = useState<string[]>([]);
  const [selected, setSelected] = useState<string[]>([]);
  const [library, setLibrary] = useState<string | null>(null);
  // A folder typed in a browser that isn't there yet: the step offers to make it.
  const [missing, setMissing] = useState<string | null>(null);
  const [locations, setLocations] = useState<ScanLocation[]>([]);
  const [chosen, setChosen] = useState<string[]>([]);
  const [scanning, setScanning] = useState(false);
  const [progress, setProgress] = useState<DiscoverProgress | null>(null);
  const [result, setResult] = useState<ScanResult | null>(null);
  const [bridge, setBridge] = useState<'idle' | 'done' | 'failed'>('idle');
  const [finishing, setFinishing] = useState(false);
  // The settings as the setup found them: run again, it starts from the choices made before.
  const [saved, setSaved] = useState<Record<string, string>>({});

  useEffect(() => {
    let alive = true;
    const settings = base.getSettings().then(
      (s) => (s && typeof s === 'object' ? s : {}),
      () => ({}) as Record<string, string>,
    );
    const detected = extended.detectInstalledDaws().then(
      (keys) => (Array.isArray(keys) ? keys : null),
      (e) => {
        if (alive) errorToast(e);
        return null;
      },
    );
    void Promise.all([detected, settings]).then(([keys, s]) => {
      if (!alive) return;
      setSaved(s);
      if (keys) setInstalled(keys);
      const start = savedSelection(s['daws.selected']) ?? (keys && initialSelection(keys));
      if (start) setSelected(start);
    });
    // The library shown is the one new work goes to, as the new project dialog and Organize pick it.
    Promise.all([base.listRoots(), settings]).then(
      ([roots, s]) => alive && Array.isArray(roots) && setLibrary(newLibraryRoot(roots, s[NEW_LIBRARY_SETTING])),
      (e) => alive && errorToast(e),
    );
    extended.scanLocations().then(
      (list) => {
        if (!alive || !Array.isArray(list)) return;
        setLocations(list);
        setChosen(initialChosen(list));
      },
      (e) => alive && errorToast(e),
    );
    return () => {
      alive = false;
    };
  }, []);

  useEvent('discover-progress', (p) => {
    if (scanning && p && typeof p === 'object') setProgress(p);
  });

  // The step's content is replaced, and the focus with it: the new step gets it.
  useEffect(() => {
    const el = layer.current;
    if (el && !el.contains(document.activeElement)) focusInto(el);
  }, [step]);

  // The scan button is disabled while it runs and then gives way to the result's buttons: the
  // focus goes to the one that comes next rather than to the page.
  const scanNext = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    const el = layer.current;
    if (!scanning && el && !el.contains(document.activeElement)) scanNext.current?.focus();
  }, [scanning]);

  // Whatever a click brings up under the pointer (the next step, a scan's result, the offer to
  // make a folder) can't take the second click of a double click.
  useSettledClicks(layer, `${step}|${scanning}|${result !== null}|${missing !== null}`);

  const next = () => setStep(nextStep);
  const back = () => setStep(previousStep);

  const pickTheme = (p: ThemePref) => {
    setTheme(p);
    setThemePref(p).catch(errorToast);
  };

  const finish = async () => {
    setFinishing(true);
    try {
      for (const [key, value] of finishSettings(selected, saved)) await base.setSetting(key, value);
      onFinished();
    } catch (e) {
      // The setup stays open so nothing the user chose is lost; they can try again.
      errorToast(e);
    } finally {
      setFinishing(false);
    }
  };

  // One folder prompt or one creation at a time: a second press would add the folder again and
  // answer that it is already in the library beside the success.
  const picking = useOnce();
  const chooseLibrary = () => picking.run(chooseLibraryNow);
  const createLibrary = () => picking.run(createLibraryNow);
  // "Change" changes where new work goes, not only which folders are in the library: the folder
  // is stored as the one the new project dialog and Organize use.
  const pointAt = async (path: string, create: boolean) => {
    try {
      const library = await pointNewWorkAt(path, create);
      if (library === null) return;
      setMissing(null);
      setLibrary(library);
      // The offer to make the folder goes from under the focus: it moves to the folder's row.
      if (create) changeButton.current?.focus();
    } catch (e) {
      if (!create && isMissingFolder(e)) setMissing(path);
      else errorToast(e);
    }
  };
  const chooseLibraryNow = async () => {
    let path;
    try {
      path = await openNativeDialog({ title: 'Choose or create the folder for your projects', directory: true });
    } catch (e) {
      errorToast(e);
      return;
    }
    if (typeof path !== 'string') return;
    setMissing(null);
    await pointAt(path, false);
  };
  const createLibraryNow = async () => {
    if (missing) await pointAt(missing, true);
  };

  const addLocation = async () => {
    try {
      const path = await openNativeDialog({ title: 'Choose a folder to look in', directory: true });
      if (typeof path !== 'string') return;
      const after = addFolder(locations, chosen, path);
      setLocations(after.locations);
      setChosen(after.chosen);
    } catch (e) {
      errorToast(e);
    }
  };

  const scan = async () => {
    setScanning(true);
    setResult(null);
    try {
      if (chosen.length > 0) await extended.discover(chosen);
      const r = await extended.organizeCandidates(null, selected);
      setResult({ total: r.loose + r.organized, loose: r.candidates.length });
    } catch (e) {
      errorToast(e);
    } finally {
      setScanning(false);
      setProgress(null);
    }
  };

  const installBridge = () =>
    base.installReaperBridge(null).then(
      () => setBridge('done'),
      (e) => {
        setBridge('failed');
        errorToast(e);
      },
    );

  const bars = STEPS.indexOf(step);

  return createPortal(
    <div class="onb" role="dialog" aria-modal="true" aria-label="Set up Vellora" ref={layer}>
      <div class="onb-top drag">
        <div class="onb-bars" aria-hidden="true">
          {STEPS.map((s, i) => (
            <span key={s} class={i <= bars ? 'on' : ''} />
          ))}
        </div>
      </div>
      <div class="onb-body">
        <div class={`onb-step${NARROW.has(step) ? ' narrow' : ''}`} key={step}>
          {step === 'welcome' && (
            <>
              <div class="onb-brand">
                <RailMark size={56} />
                <span>
                  Welcome to <b>Vellora</b>
                </span>
              </div>
              <h1>Let's get your sessions in order.</h1>
              <p class="onb-lead">
                Vellora finds every project you've made, in every DAW, and helps you organize them by client and type without
                breaking a single link. It takes a couple of minutes, and nothing moves without you saying so.
              </p>
              <div class="onb-field">
                <span class="onb-label">Appearance</span>
                <ThemeSwitch value={theme} onPick={pickTheme} />
              </div>
              <div class="onb-foot">
                <button type="button" class="btn accent" data-autofocus onClick={next}>
                  Get started
                </button>
                <button
                  type="button"
                  class="btn"
                  disabled={finishing}
                  data-tip="Go straight to the app. You can run setup again from Settings."
                  onClick={rerun ? onClose : finish}
                >
                  Skip setup
                </button>
              </div>
            </>
          )}

          {step === 'daws' && (
            <>
              {/* The heading takes the focus: on the first chip its tooltip would cover the sentence that
                  says which chips are preselected. */}
              <h1 tabIndex={-1} data-autofocus>
                Which DAWs do you use?
              </h1>
              <p class="onb-lead">
                Vellora looks for these projects and turns on what each DAW supports.{' '}
                {installed.length > 0 && 'The ones found on this computer are selected.'}
              </p>
              <div class="onb-daws">
                {DAWS.map((d) => {
                  const on = selected.includes(d.key);
                  return (
                    <button
                      key={d.key}
                      type="button"
                      class={`onb-daw${on ? ' on' : ''}`}
                      aria-pressed={on}
                      data-tip={on ? `Vellora will look for ${d.name} sessions. Click to leave it out.` : `Click if you use ${d.name}`}
                      onClick={() => setSelected((s) => toggleDaw(s, d.key))}
                    >
                      <b>{d.name}</b>
                      <span class="muted">
                        {installed.includes(d.key) && 'Installed · '}
                        {BLURBS[d.key]}
                      </span>
                    </button>
                  );
                })}
              </div>
              <div class="onb-foot">
                <button type="button" class="btn" onClick={back}>
                  Back
                </button>
                <button type="button" class="btn accent" disabled={selected.length === 0} onClick={next}>
                  Continue
                </button>
              </div>
            </>
          )}

          {step === 'library' && (
            <>
              <h1>Where should projects live?</h1>
              <p class="onb-lead">
                New projects go here, one folder per client with a folder per project inside (Nova Lane / Afterglow). It can be a
                new empty folder, or a projects folder you already have; Vellora will review what's inside before changing
                anything.
              </p>
              <div class="onb-loc">
                <Icon name="folder" size={18} />
                <span class={`mono${library ? '' : ' muted'}`}>{library ?? 'No folder chosen yet'}</span>
                <button
                  type="button"
                  class="btn"
                  ref={changeButton}
                  data-tip="New projects are created here, one folder per client"
                  onClick={chooseLibrary}
                >
                  {library ? 'Change' : 'Choose folder…'}
                </button>
              </div>
              {missing && (
                <div class="onb-missing" role="status">
                  <p>
                    There's no folder at <span class="mono">{missing}</span> yet.
                  </p>
                  <button type="button" class="btn accent small" onClick={createLibrary}>
                    Create it
                  </button>
                </div>
              )}
              <p class="muted small">
                {isDesktop()
                  ? 'Tip: in the folder picker you can create a new folder, for example Music › Vellora Projects.'
                  : "Tip: type the path of a folder that doesn't exist yet, for example ~/Music/Vellora Projects, and Vellora offers to create it."}
              </p>
              <div class="onb-foot">
                <button type="button" class="btn" onClick={back}>
                  Back
                </button>
                {library ? (
                  <button type="button" class="btn accent" onClick={next}>
                    Continue
                  </button>
                ) : (
                  <button type="button" class="btn" onClick={next}>
                    Skip for now
                  </button>
                )}
              </div>
            </>
          )}

          {step === 'scan' && (
            <ScanStep
              locations={locations}
              chosen={chosen}
              scanning={scanning}
              progress={progress}
              result={result}
              daws={selected}
              onToggle={(path, on) => setChosen((c) => (on ? (c.includes(path) ? c : [...c, path]) : c.filter((p) => p !== path)))}
              onAdd={addLocation}
              onScan={scan}
              onStop={() => extended.cancelScan().catch(errorToast)}
              onBack={back}
              onSkip={() => setStep('done')}
              onReview={next}
              onDone={() => setStep('done')}
              onAgain={() => setResult(null)}
              nextRef={scanNext}
            />
          )}

          {step === 'review' && (
            <>
              <h1>Organize what was found</h1>
              <p class="onb-lead">
                Each item has a suggestion. Folders that already hold one project become projects in place; loose REAPER sessions
                get their own folder with their media. Change anything you like, or leave it all for later.
              </p>
              <OrganizeList under={null} daws={selected} compact />
              <div class="onb-foot">
                <button type="button" class="btn" onClick={back}>
                  Back
                </button>
                <button type="button" class="btn accent" onClick={next}>
                  Continue
                </button>
              </div>
            </>
          )}

          {step === 'done' && (
            <>
              <h1>You're set.</h1>
              <p class="onb-lead">A few things that make Vellora work best:</p>
              {selected.includes('reaper') && (
                <div class="onb-box">
                  <b>Connect REAPER</b>
                  <p>
                    A small script inside REAPER lets Vellora save versions, add markers and drop files onto tracks. Restart REAPER
                    after installing.
                  </p>
                  <button
                    type="button"
                    class="btn"
                    disabled={bridge === 'done'}
                    data-tip="A small script inside REAPER for live status, versions with notes, markers and dropping files onto tracks"
                    onClick={installBridge}
                  >
                    {bridge === 'done' ? 'Installed' : 'Install REAPER bridge'}
                  </button>
                </div>
              )}
              {selected.includes('pro-tools') && (
                <div class="onb-box">
                  <b>Pro Tools connects by itself</b>
                  <p>
                    With Pro Tools 2023 or newer open, Vellora talks to it through Pro Tools' scripting service. Nothing to install.
                  </p>
                </div>
              )}
              <div class="onb-box">
                <b>The floating assistant</b>
                {isDesktop() ? (
                  <p>
                    Minimize Vellora while you work and a small assistant waits at the edge of the screen. Press {shortcut.label}{' '}
                    to show or hide it from any app. You can change the keys, or turn it off, in Settings.
                  </p>
                ) : (
                  // Serve mode registers no shortcut with the system: a page can't hear keys meant for other apps.
                  <p>
                    Minimize Vellora while you work and a small assistant waits at the edge of the screen. In the desktop app on
                    X11, {shortcut.label} shows or hides it from any app; this browser page can't catch keys pressed in other
                    apps. You can change the keys, or turn it off, in Settings.
                  </p>
                )}
              </div>
              <div class="onb-foot">
                <button type="button" class="btn accent" disabled={finishing} onClick={finish}>
                  Open Vellora
                </button>
              </div>
            </>
          )}
        </div>
      </div>
    </div>,
    document.body,
  );
}

interface ScanStepProps {
  locations: ScanLocation[];
  chosen: string[];
  scanning: boolean;
  progress: DiscoverProgress | null;
  result: ScanResult | null;
  /** The DAWs whose sessions the result counts. */
  daws: readonly string[];
  onToggle: (path: string, on: boolean) => void;
  onAdd: () => void;
  onScan: () => void;
  onStop: () => void;
  onBack: () => void;
  onSkip: () => void;
  onReview: () => void;
  onDone: () => void;
  onAgain: () => void;
  /** The accent button of the footer, which takes the focus when a scan ends. */
  nextRef: RefObject<HTMLButtonElement>;
}

function ScanStep(p: ScanStepProps) {
  const main = scanButton(p.scanning, p.chosen, p.locations);
  return (
    <>
      <h1>Find your existing sessions</h1>
      <p class="onb-lead">Choose where to look. Vellora only reads here; these folders stay indexed so new saves show up too.</p>
      <ul class="onb-places" aria-label="Where to look">
        {p.locations.map((l) => (
          <li key={l.path}>
            <label>
              <input
                type="checkbox"
                checked={l.already || p.chosen.includes(l.path)}
                disabled={l.already || p.scanning}
                onChange={(e) => p.onToggle(l.path, e.currentTarget.checked)}
              />
              <b>{l.label}</b>
              <span class="mono muted small onb-path">{l.path}</span>
              {l.already ? (
                <span class="muted small">Already indexed</span>
              ) : (
                l.kind === 'volume' && <span class="muted small">Drive</span>
              )}
            </label>
          </li>
        ))}
      </ul>
      <div>
        <button type="button" class="btn" disabled={p.scanning} data-tip="Any folder or drive with sessions in it" onClick={p.onAdd}>
          <Icon name="plus" size={16} />
          Add a folder
        </button>
      </div>
      {p.scanning && (
        <div class="onb-box onb-looking">
          <div class="onb-looking-head">
            <span>
              <b>Looking… </b>
              {lookingText(p.progress?.sessions ?? 0)}
            </span>
            <button type="button" class="btn small" data-tip="Stop scanning. What's found so far is kept." onClick={p.onStop}>
              Stop
            </button>
          </div>
          <div class="progress indeterminate">
            <span />
          </div>
          <div class="mono small onb-current">
            <bdi>{p.progress?.current || 'Starting…'}</bdi>
          </div>
        </div>
      )}
      {p.result && !p.scanning && (
        <div class="onb-box accent" role="status">
          <b>{resultHead(p.result, p.daws)}</b> {resultText(p.result)}
        </div>
      )}
      <div class="onb-foot">
        <button type="button" class="btn" disabled={p.scanning} onClick={p.onBack}>
          Back
        </button>
        {p.result && !p.scanning ? (
          <>
            {p.result.loose > 0 ? (
              <button type="button" class="btn accent" ref={p.nextRef} onClick={p.onReview}>
                Review what I found
              </button>
            ) : (
              <button type="button" class="btn accent" ref={p.nextRef} onClick={p.onDone}>
                Continue
              </button>
            )}
            <button type="button" class="btn" data-tip="Pick other folders and scan again" onClick={p.onAgain}>
              Scan again
            </button>
          </>
        ) : (
          <>
            <button type="button" class="btn accent" ref={p.nextRef} disabled={main.disabled} onClick={p.onScan}>
              {p.scanning && <Meter />}
              {p.scanning ? ' Scanning…' : main.label}
            </button>
            <button
              type="button"
              class="btn"
              disabled={p.scanning}
              data-tip="Skip finding sessions for now. Add folders later in Settings."
              onClick={p.onSkip}
            >
              Skip
            </button>
          </>
        )}
      </div>
      <p class="muted small">
        {isMac()
          ? 'macOS may ask whether Vellora can access these folders. Allow it so Vellora can see your projects.'
          : "Vellora reads these folders with your own user's permissions; a folder it can't read is skipped."}
      </p>
    </>
  );
}
