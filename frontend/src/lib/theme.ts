// The theme preference ("dark", "light", "system"): kept per window in local storage and in the
// catalogue's "theme" setting, which wins once it answers. Both windows follow "theme-changed".
import { base } from './commands';
import { listen } from './ipc';

export type ThemePref = 'dark' | 'light' | 'system';

const STORAGE_KEY = 'vellora.theme';

function stored(): ThemePref {
  try {
    const v = localStorage.getItem(STORAGE_KEY);
    if (v === 'dark' || v === 'light' || v === 'system') return v;
  } catch {
    // No storage: the preference is "system".
  }
  return 'system';
}

let pref: ThemePref = stored();
const watchers = new Set<(p: ThemePref) => void>();

function systemPrefersLight(): boolean {
  try {
    return window.matchMedia('(prefers-color-scheme: light)').matches;
  } catch {
    return false;
  }
}

/** Whether a preference shows the dark theme right now. */
export function isDark(p: ThemePref): boolean {
  return p === 'dark' || (p === 'system' && !systemPrefersLight());
}

function apply(p: ThemePref) {
  pref = p;
  try {
    localStorage.setItem(STORAGE_KEY, p);
  } catch {
    // Storage full or off: the page still switches.
  }
  document.documentElement.setAttribute('data-theme', isDark(p) ? 'dark' : 'light');
  for (const w of watchers) w(p);
}

function asPref(v: unknown): ThemePref | null {
  return v === 'dark' || v === 'light' || v === 'system' ? v : null;
}

/** Starts theme handling once per page: the stored preference at once, then the catalogue's,
 * the system scheme and "theme-changed". */
export function initTheme() {
  apply(pref);
  base.getSettings().then(
    (s) => {
      const p = asPref(s?.theme);
      if (p) apply(p);
    },
    () => {},
  );
  try {
    window.matchMedia('(prefers-color-scheme: light)').addEventListener('change', () => {
      if (pref === 'system') apply('system');
    });
  } catch {
    // No media queries: only explicit choices switch the theme.
  }
  listen('theme-changed', (payload) => {
    const p = asPref(payload);
    if (p) apply(p);
  });
}

/** The current preference. */
export function getThemePref(): ThemePref {
  return pref;
}

/** Applies a preference here, then stores it through the back end (which tells every window). */
export function setThemePref(p: ThemePref): Promise<unknown> {
  apply(p);
  return base.setTheme(p);
}

/** Calls `fn` whenever the preference changes; returns the function that stops it. */
export function watchTheme(fn: (p: ThemePref) => void): () => void {
  watchers.add(fn);
  return () => watchers.delete(fn);
}
