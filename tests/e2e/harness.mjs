// Runs Vellora in serve mode with a temporary HOME and drives Debian's Chromium against it.
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { existsSync, mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { randomUUID } from 'node:crypto';

export const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const buildDir = process.env.VELLORA_BUILD_DIR ?? join(repo, 'build');
export const binary = join(buildDir, 'bin', 'vellora');
const require = createRequire(join(repo, 'frontend', 'package.json'));
const { chromium } = require('playwright-core');

/** A fresh folder under the build tree for one test run. */
export function tempDir(prefix) {
  const parent = join(buildDir, 'test-tmp', 'e2e');
  mkdirSync(parent, { recursive: true });
  return mkdtempSync(join(parent, `${prefix}-`));
}

/** Waits until `check` gives a truthy value, or fails after `ms` with `what`. */
export async function waitFor(check, what, ms = 30000) {
  const end = Date.now() + ms;
  let last;
  for (;;) {
    try {
      const v = await check();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? `: ${last}` : ''}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** Starts `vellora --serve` with HOME at `home` (and `extraEnv` over the environment); resolves
 * once it prints the URL it serves. The first-run setup is marked done unless `firstRun` is set,
 * so a page opens on the library. */
export async function startVellora(home, extraEnv = {}, { firstRun = false } = {}) {
  const env = { ...process.env, HOME: home, ASAN_OPTIONS: 'detect_leaks=0', ...extraEnv };
  delete env.XDG_DATA_HOME;
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const child = spawn(binary, ['--serve'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  child.stderr.on('data', (d) => {
    log += d;
  });
  const url = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`vellora printed no URL within 30 s:\n${out}\n${log}`)), 30000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = /vellora: serving (http:\/\/127\.0\.0\.1:\d+\/\S*)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`vellora exited with ${code} before serving:\n${out}\n${log}`));
    });
  });
  const origin = new URL(url).origin;
  const key = decodeURIComponent(new URL(url).hash.replace(/^#key=/, ''));
  const vellora = {
    url,
    origin,
    key,
    log: () => log,
    /** Calls a command; resolves with { ok, value }. */
    async call(cmd, args = {}) {
      const res = await fetch(`${origin}/invoke/${cmd}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Vellora-Key': key },
        body: JSON.stringify(args),
      });
      const text = await res.text();
      return { ok: res.ok, value: text ? JSON.parse(text) : null };
    },
    async stop() {
      if (child.exitCode !== null) return;
      const done = new Promise((r) => child.on('exit', r));
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
      await done;
      clearTimeout(timer);
    },
  };
  if (!firstRun) await vellora.call('set_setting', { key: 'onboarded', value: 'true' });
  return vellora;
}

/** Launches Debian's Chromium headless with a fresh profile. */
export function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  });
}

/** A new page in a fresh context (own local storage) that fails the test on page errors and on
 * anything the page asks for that isn't there (a missing icon or asset answers 404). */
export async function openPage(browser, url, errors) {
  const context = await browser.newContext({ viewport: { width: 1360, height: 860 }, reducedMotion: 'reduce' });
  const page = await context.newPage();
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('response', (r) => {
    if (r.status() === 404) errors.push(`404 ${r.request().method()} ${r.url()}`);
    // A refused command is an answer the page shows; as a 400 the console would log it as a failed resource.
    if (r.status() === 400 && r.url().includes('/invoke/')) errors.push(`400 ${r.url()}: refusals must reach the page marked, not as 400`);
  });
  await page.goto(url);
  return page;
}

/** `openPage`, then waits until the interface has finished starting. */
export async function openStartedPage(browser, url, errors) {
  const page = await openPage(browser, url, errors);
  await page.getByRole('status', { name: 'Vellora is starting' }).waitFor({ state: 'detached', timeout: 30000 });
  return page;
}

/** How every screen's browser test begins: a fresh HOME that `prepare(home)` fills, serve mode
 * on it, the `roots` ([path under HOME, kind]) added, `until` (a check of the running program, with the
 * words for its time-out) waited for, and Chromium launched. `stop()` ends both. */
export async function startScreen(prefix, { prepare, roots = [], until, firstRun = false, env = {} } = {}) {
  const home = tempDir(prefix);
  await prepare?.(home);
  const vellora = await startVellora(home, env, { firstRun });
  let browser;
  const stop = async () => {
    await browser?.close();
    await vellora.stop();
  };
  try {
    for (const [path, kind] of roots) {
      const added = await vellora.call('add_root', { path: join(home, path), kind });
      if (!added.ok) throw new Error(`add_root ${path}: ${JSON.stringify(added.value)}`);
    }
    if (until) await waitFor(() => until[0](vellora), until[1]);
    browser = await launchBrowser();
  } catch (e) {
    await stop();
    throw e;
  }
  return { home, vellora, browser, stop };
}

/** For `startScreen`'s `until`: the catalogue lists `n` projects. */
export const projectsListed = (n) => [
  async (vellora) => {
    const r = await vellora.call('list_projects');
    return r.ok && r.value.length === n;
  },
  n === 1 ? 'the project in the catalogue' : `the ${n} projects in the catalogue`,
];

/** Saves a full-page screenshot under build/screenshots, for people to look at (never compared). */
export async function screenshot(page, name) {
  const folder = join(buildDir, 'screenshots');
  mkdirSync(folder, { recursive: true });
  await page.screenshot({ path: join(folder, name), fullPage: true });
}

/** Writes a project folder with its record, as Vellora keeps projects, and its session files. */
export function writeProject(folder, meta, sessions = []) {
  mkdirSync(join(folder, '.vellora'), { recursive: true });
  const record = {
    schema: 1,
    id: randomUUID(),
    name: meta.name,
    client: meta.client ?? '',
    category: meta.category ?? 'Music',
    kind: meta.kind ?? null,
    status: meta.status ?? 'Active',
    due: meta.due ?? null,
    sampleRate: null,
    bitDepth: null,
    frameRate: null,
    loudness: null,
    template: meta.template ?? '',
    unitLabel: meta.unitLabel ?? 'Track',
    sessionsFolder: 'Sessions',
    stages: meta.stages ?? [],
    units: meta.units ?? [],
    daw: null,
    createdAt: '2025-01-01T00:00:00+00:00',
    notes: '',
  };
  writeFileSync(join(folder, '.vellora', 'project.json'), JSON.stringify(record, null, 2));
  for (const s of sessions) writeSession(join(folder, s));
  return record;
}

/** Writes a small REAPER project file, with `body` inside the project. */
export function writeSession(path, body = '') {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, `<REAPER_PROJECT 0.1 "7.0/linux-x86_64" 1700000000\n  TEMPO 120 4 4\n${body}>\n`);
}

export { existsSync };

/** A double click as a user makes it: two presses 80 ms apart at one point, the second counted
 * by the browser as the second of a pair, with the page free to change between them. */
export async function userDoubleClick(page, locator) {
  await locator.scrollIntoViewIfNeeded();
  const box = await locator.boundingBox();
  if (!box) throw new Error('nothing to double-click: not on screen');
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down({ clickCount: 1 });
  await page.mouse.up({ clickCount: 1 });
  await new Promise((r) => setTimeout(r, 80));
  await page.mouse.down({ clickCount: 2 });
  await page.mouse.up({ clickCount: 2 });
}
