import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// A system colour scheme the test can switch.
function fakeSystemScheme(light: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    get matches() {
      return light;
    },
    addEventListener: (_: string, fn: () => void) => listeners.add(fn),
  };
  vi.stubGlobal('matchMedia', () => query);
  return (next: boolean) => {
    light = next;
    for (const fn of listeners) fn();
  };
}

const theme = () => document.documentElement.getAttribute('data-theme');

// Each test gets fresh modules, so the theme's state and the command layer start anew.
async function load() {
  const { fakeBackend } = await import('../test/fake');
  const { emitLocal } = await import('./ipc');
  const themeModule = await import('./theme');
  return { fakeBackend, emitLocal, ...themeModule };
}

beforeEach(() => {
  localStorage.clear();
  vi.resetModules();
});
afterEach(() => vi.unstubAllGlobals());

describe('theme handling', () => {
  it('follows the system while the preference is "system"', async () => {
    const setSystem = fakeSystemScheme(false);
    const { fakeBackend, initTheme, getThemePref } = await load();
    fakeBackend({ get_settings: () => ({}) });
    initTheme();
    expect(getThemePref()).toBe('system');
    setSystem(true);
    expect(theme()).toBe('light');
    setSystem(false);
    expect(theme()).toBe('dark');
  });

  it('takes the stored setting, stores a choice through the back end and follows "theme-changed"', async () => {
    fakeSystemScheme(false);
    localStorage.setItem('vellora.theme', 'dark');
    const { fakeBackend, emitLocal, initTheme, setThemePref, getThemePref } = await load();
    const be = fakeBackend({ get_settings: () => ({ theme: 'light' }), set_theme: () => null });
    initTheme();
    await vi.waitFor(() => expect(theme()).toBe('light'));
    expect(localStorage.getItem('vellora.theme')).toBe('light');
    await setThemePref('dark');
    expect(theme()).toBe('dark');
    expect(be.calls.filter((c) => c.cmd === 'set_theme').map((c) => c.args)).toEqual([{ theme: 'dark' }]);
    emitLocal('theme-changed', 'system');
    expect(getThemePref()).toBe('system');
    emitLocal('theme-changed', 'purple');
    expect(getThemePref()).toBe('system');
  });

  it('shows the stored preference at once, before the back end answers', async () => {
    fakeSystemScheme(false);
    document.documentElement.setAttribute('data-theme', 'dark');
    localStorage.setItem('vellora.theme', 'light');
    const { fakeBackend, initTheme } = await load();
    fakeBackend({ get_settings: () => new Promise(() => {}) });
    initTheme();
    expect(theme()).toBe('light');
  });
});
