// The main window: rail, the current view, palette, dialogs, root prompt and splash.
import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { TypeWarmup } from '../components/TypeWarmup';
import { base, extended } from '../lib/commands';
import { errorText } from '../lib/errors';
import { isDesktop } from '../lib/ipc';
import { plural } from '../lib/format';
import { getThemePref, isDark, setThemePref, watchTheme, type ThemePref } from '../lib/theme';
import { DeliveriesPage } from '../views/deliveries/Deliveries';
import { Inbox } from '../views/inbox/Inbox';
import { Library } from '../views/Library';
import { Onboarding } from '../views/onboarding/Onboarding';
import { NewProjectDialog } from '../views/NewProject';
import { OrganizePage } from '../views/organize/Organize';
import { ProjectView } from '../views/project/Project';
import { SessionsView } from '../views/sessions/Sessions';
import { SettingsView } from '../views/settings/Settings';
import { Templates } from '../views/Templates';
import {
  ShellContext,
  routeFromText,
  routeKey,
  useAssistantBehaviour,
  useAssistantShortcut,
  useEvent,
  useIndexCounter,
  useLive,
  useScanning,
  type Nav,
  type Route,
  type Shell,
} from './hooks';
import { Palette } from './Palette';
import { Rail } from './Rail';
import { shortcutsAllowed } from './Scrim';
import { Splash } from './Splash';
import { useToast } from './Toasts';

/** The name of the browser window the assistant's page opens in, so a second step aside reuses it. */
const ASSISTANT_WINDOW = 'vellora-assistant';

/** The assistant's page beside this one, with the same invoke key. */
export function assistantPageUrl(hash: string): string {
  return `./assistant.html${hash}`;
}

interface RootPrompt {
  path: string;
  loose: number;
}

export function App() {
  const [route, setRoute] = useState<Route>({ view: 'library' });
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [newProjectOpen, setNewProjectOpen] = useState(false);
  const [theme, setTheme] = useState<ThemePref>(getThemePref());
  const [inboxCount, setInboxCount] = useState(0);
  const [organizeCount, setOrganizeCount] = useState(0);
  const [prompt, setPrompt] = useState<RootPrompt | null>(null);
  /** The setup wizard on screen: at first run, or run again from Settings. */
  const [onboarding, setOnboarding] = useState<'first' | 'rerun' | null>(null);
  const scroller = useRef<HTMLDivElement>(null);

  const toast = useToast();
  const indexTick = useIndexCounter();
  const live = useLive();
  const scanning = useScanning();
  const behaviour = useAssistantBehaviour();
  const shortcut = useAssistantShortcut();

  useEffect(() => watchTheme(setTheme), []);

  const go = useCallback((r: Route) => {
    setRoute(r);
    scroller.current?.scrollTo({ top: 0 });
  }, []);
  const nav = useMemo<Nav>(
    () => ({ go, newProject: () => setNewProjectOpen(true), palette: () => setPaletteOpen(true) }),
    [go],
  );
  const errorToast = useCallback((e: unknown) => toast(errorText(e), true), [toast]);
  const shell = useMemo<Shell>(
    () => ({ nav, indexTick, live, scanning, toast, errorToast }),
    [nav, indexTick, live, scanning, toast, errorToast],
  );

  // The first-run setup shows over everything until it has been finished once.
  useEffect(() => {
    base.getSettings().then(
      (s) => s?.onboarded !== 'true' && setOnboarding('first'),
      () => {},
    );
  }, []);

  const refreshCounts = useCallback(() => {
    extended.inboxItems().then(
      (items) => Array.isArray(items) && setInboxCount(items.length),
      () => {},
    );
    extended.organizeCandidates(null).then(
      (r) => Array.isArray(r?.candidates) && setOrganizeCount(r.candidates.length),
      () => {},
    );
  }, []);
  useEffect(refreshCounts, [indexTick, refreshCounts]);
  useEvent('inbox-changed', refreshCounts);

  useEvent('root-scanned', (e) => {
    if (onboarding || !e || typeof e.path !== 'string') return;
    const loose = Number(e.loose) || 0;
    if (loose > 0) setPrompt({ path: e.path, loose });
    else toast('Folder added. Everything in it is already organized.');
  });
  // A scan, or the folder watcher, that couldn't write to the catalogue (a full disk) says so.
  useEvent('scan-finished', (e) => {
    if (e && typeof e.error === 'string') toast(e.error, true);
  });
  useEvent('navigate', (text) => {
    const r = routeFromText(text);
    if (r) go(r);
  });

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!e.metaKey && !e.ctrlKey) return;
      // A dialog on screen holds the keyboard: nothing may open or move behind it.
      if (!shortcutsAllowed()) return;
      if (e.key === 'k' || e.key === 'K') {
        e.preventDefault();
        setPaletteOpen((o) => !o);
      } else if (e.key === 'n' || e.key === 'N') {
        e.preventDefault();
        setNewProjectOpen(true);
      } else if (e.key === ',') {
        e.preventDefault();
        go({ view: 'settings' });
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [go]);

  const dark = isDark(theme);
  const toggleTheme = () => {
    const next: ThemePref = dark ? 'light' : 'dark';
    setTheme(next);
    setThemePref(next).catch(errorToast);
  };

  // The desktop minimises this window and shows the floating panel. A browser can't minimise a
  // tab or float a window over a DAW, so the assistant's page opens in a window of its own,
  // with this page's key; the back end is still told, so both pages agree on its state.
  const stepAside = () => {
    if (!isDesktop()) {
      const opened = window.open(assistantPageUrl(location.hash), ASSISTANT_WINDOW, 'popup,width=420,height=560');
      if (!opened)
        toast("Your browser blocked the assistant's window. Allow pop-ups for this page, then try again.", true);
    }
    base.showAssistant().catch(errorToast);
  };

  const openSession = (path: string) =>
    base.openSession(path).then(
      (answer) => typeof answer === 'string' && answer !== '' && toast(answer),
      errorToast,
    );

  let page;
  if (route.view === 'library') page = <Library />;
  else if (route.view === 'deliveries') page = <DeliveriesPage />;
  else if (route.view === 'project') page = <ProjectView id={route.id} />;
  else if (route.view === 'sessions') page = <SessionsView />;
  else if (route.view === 'inbox') page = <Inbox />;
  else if (route.view === 'organize') page = <OrganizePage under={route.under} />;
  else if (route.view === 'templates') page = <Templates />;
  else
    page = (
      <SettingsView
        theme={theme}
        onTheme={(p) => {
          setTheme(p);
          setThemePref(p).catch(errorToast);
        }}
        onRerunSetup={() => setOnboarding('rerun')}
      />
    );

  return (
    <ShellContext.Provider value={shell}>
      <div class="app">
        <Rail
          route={route}
          go={go}
          inboxCount={inboxCount}
          organizeCount={organizeCount}
          dark={dark}
          behaviour={behaviour}
          shortcutLabel={shortcut.label}
          onPalette={() => setPaletteOpen(true)}
          onAssistant={stepAside}
          onTheme={toggleTheme}
        />
        <div class="main-col">
          <div class="titlebar drag" />
          <div class="scroll" ref={scroller}>
            <div class="page" key={routeKey(route)}>
              {page}
            </div>
          </div>
        </div>
      </div>
      {paletteOpen && (
        <Palette
          behaviour={behaviour}
          onClose={() => setPaletteOpen(false)}
          onProject={(id) => go({ view: 'project', id })}
          onSession={openSession}
          onAction={(a) => {
            if (a === 'new') setNewProjectOpen(true);
            else if (a === 'assistant') stepAside();
            else if (a === 'rescan') base.rescan().catch(errorToast);
            else go({ view: 'settings' });
          }}
        />
      )}
      {newProjectOpen && (
        <NewProjectDialog
          onClose={() => setNewProjectOpen(false)}
          onCreated={(id) => {
            setNewProjectOpen(false);
            go({ view: 'project', id });
          }}
          onNeedFolder={() => {
            setNewProjectOpen(false);
            go({ view: 'settings' });
          }}
          onManageTemplates={() => {
            setNewProjectOpen(false);
            go({ view: 'templates' });
          }}
        />
      )}
      {prompt && (
        <div class="root-prompt" role="region" aria-label="Organize suggestion">
          <span>
            Found {plural(prompt.loose, 'session group')} in that folder that aren't projects yet. Review how to
            organize them? Nothing changes until you confirm.
          </span>
          <button type="button" class="btn" onClick={() => setPrompt(null)}>
            Later
          </button>
          <button
            type="button"
            class="btn accent"
            onClick={() => {
              go({ view: 'organize', under: prompt.path });
              setPrompt(null);
            }}
          >
            Review
          </button>
        </div>
      )}
      {onboarding && (
        <Onboarding
          rerun={onboarding === 'rerun'}
          onClose={() => setOnboarding(null)}
          onFinished={() => {
            setOnboarding(null);
            go({ view: 'library' });
            refreshCounts();
          }}
        />
      )}
      <Splash />
      <TypeWarmup />
    </ShellContext.Provider>
  );
}
