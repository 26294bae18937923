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

describe('the boot script', () => {
  // What the back end answers to the boot script's one call: a settings record, or a failure.
  function fakeRequests(answer: { status: number; body: string } | 'unreachable') {
    const sent: { url: string; headers: Record<string, string> }[] = [];
    class Request {
      status = 0;
      responseText = '';
      private url = '';
      private headers: Record<string, string> = {};
      open(_: string, url: string, async: boolean) {
        expect(async).toBe(false);
        this.url = url;
      }
      setRequestHeader(name: string, value: string) {
        this.headers[name] = value;
      }
      send() {
        sent.push({ url: this.url, headers: this.headers });
        if (answer === 'unreachable') throw new Error('network error');
        this.status = answer.status;
        this.responseText = answer.body;
      }
    }
    vi.stubGlobal('XMLHttpRequest', Request);
    return sent;
  }

  afterEach(() => {
    location.hash = '';
  });

  it.each([
    // what the catalogue says, the tab's storage, the hash: the theme painted first
    ['light in the catalogue wins over a dark system and old storage', { status: 200, body: '{"theme":"light"}' }, 'dark', '#key=k%2B1', 'light'],
    ['dark in the catalogue wins over a light system', { status: 200, body: '{"theme":"dark"}' }, null, '#key=k', 'dark'],
    ['no theme saved: the system decides', { status: 200, body: '{}' }, null, '#key=k', 'light'],
    ['a refused call leaves it to the storage', { status: 403, body: '"Missing or wrong key"' }, 'dark', '#key=k', 'dark'],
    ['an unreachable back end leaves it to the storage', 'unreachable', 'dark', '#key=k', 'dark'],
  ] as const)('%s', async (_, answer, storedPref, hash, painted) => {
    fakeSystemScheme(true);
    if (storedPref) localStorage.setItem('vellora.theme', storedPref);
    location.hash = hash;
    document.documentElement.setAttribute('data-theme', 'dark');
    const sent = fakeRequests(answer);
    const { default: boot } = await import('../../public/theme-boot.js?raw');
    new Function(boot)();
    expect(theme()).toBe(painted);
    expect(sent.map((r) => [r.url, r.headers['X-Vellora-Key'], r.headers['X-Vellora-Window']])).toEqual([
      ['/invoke/get_settings', decodeURIComponent(hash.slice(5)), 'main'],
    ]);
    // The theme code reads the storage next: it starts from the same theme.
    if (typeof answer === 'object' && answer.status === 200 && answer.body !== '{}') {
      expect(localStorage.getItem('vellora.theme')).toBe(painted);
    }
  });

  it('asks nothing in the desktop window, whose shell has filled the storage', async () => {
    fakeSystemScheme(false);
    vi.stubGlobal('webkit', { messageHandlers: { vellora: { postMessage: () => {} } } });
    localStorage.setItem('vellora.theme', 'light');
    location.hash = '#key=k';
    const sent = fakeRequests({ status: 200, body: '{"theme":"dark"}' });
    const { default: boot } = await import('../../public/theme-boot.js?raw');
    new Function(boot)();
    expect(theme()).toBe('light');
    expect(sent).toEqual([]);
  });
});
