// The assistant panel's page in Chromium against `vellora --serve`: its three shapes, in light
// and dark, and, with REAPER's bridge script running in the REAPER stand-in, the session in
// front shown and a version saved with a note.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { copyFileSync, existsSync as exists, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  launchBrowser,
  repo,
  screenshot,
  startVellora,
  tempDir,
  waitFor,
  writeProject,
  writeSession,
} from './harness.mjs';

let browser;
const errors = [];
const started = [];

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  for (const stop of started.reverse()) await stop();
});

async function serve(home) {
  const v = await startVellora(home);
  started.push(() => v.stop());
  return v;
}

/** The window's size for each shape, as the desktop places it. */
const SIZES = { dot: [34, 56], pill: [372, 72], panel: [372, 600] };

/** The assistant's page in a context the size of its window. */
async function openAssistant(vellora) {
  const context = await browser.newContext({ viewport: { width: 372, height: 72 }, reducedMotion: 'reduce' });
  const page = await context.newPage();
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(`${vellora.origin}/assistant.html#key=${encodeURIComponent(vellora.key)}`);
  // The pointer rests over the page, as a producer's would, so it never tucks away for idleness.
  await page.mouse.move(20, 20);
  return page;
}

/** Resizes the page to the shape it shows, over a grey backdrop standing in for the DAW behind. */
async function shot(page, mode, name) {
  const [w, h] = SIZES[mode];
  await page.setViewportSize({ width: w, height: h });
  await page.evaluate(() => {
    document.body.style.background = '#6b6f76';
  });
  await screenshot(page, name);
}

const shapes = {
  dot: (page) => page.locator('button.as-dot'),
  pill: (page) => page.getByRole('group', { name: 'Vellora assistant' }),
  panel: (page) => page.getByRole('region', { name: 'Vellora assistant' }),
};

test('the three shapes switch on the page and say plainly what they cannot see', async () => {
  const home = tempDir('assistant-shapes');
  const vellora = await serve(home);
  const page = await openAssistant(vellora);
  const pill = shapes.pill(page);
  await pill.waitFor();
  // Until the live context is read the pill shows its meter; an answer or a plain refusal follows.
  await waitFor(async () => (await pill.getByRole('status', { name: 'Checking your DAW' }).count()) === 0, 'the first context');

  for (const theme of ['dark', 'light']) {
    await vellora.call('set_theme', { theme });
    await waitFor(async () => (await page.evaluate(() => document.documentElement.dataset.theme)) === theme, `${theme} theme`);
    await shot(page, 'pill', `assistant-pill-${theme}.png`);
    await pill.getByRole('button', { name: 'Expand assistant' }).press('Enter');
    const panel = shapes.panel(page);
    await panel.waitFor();
    await panel.getByText('Drop files here once this session is in a Vellora project').waitFor();
    await shot(page, 'panel', `assistant-panel-${theme}.png`);
    // From the keyboard: the button sits where "Expand" was, and a second press there within a
    // double click's time would be taken for the rest of a double click.
    await panel.getByRole('button', { name: 'Hide to the screen edge' }).press('Enter');
    const dot = shapes.dot(page);
    await dot.waitFor();
    assert.match(await dot.getAttribute('aria-label'), /^Vellora assistant: .*\. Open\.$/);
    await shot(page, 'dot', `assistant-dot-${theme}.png`);
    await dot.press('Enter');
    await pill.waitFor();
    await page.setViewportSize({ width: 372, height: 72 });
  }

  // In a browser tab "Open Vellora" goes to the main page, still holding the key.
  await pill.getByRole('button', { name: 'Expand assistant' }).press('Enter');
  const panel = shapes.panel(page);
  await panel.getByRole('button', { name: 'Open Vellora' }).click();
  await page.getByRole('heading', { name: 'Library', level: 1 }).waitFor();
  assert.equal(new URL(page.url()).pathname, '/index.html');
  assert.deepEqual(errors, []);
  await page.context().close();
});

test('with REAPER running its bridge, the panel shows the session and saves a version with a note', async () => {
  const home = tempDir('assistant-reaper');
  const library = join(home, 'Music', 'Library');
  const project = join(library, 'Acme', 'Album');
  writeProject(project, { name: 'Album', client: 'Acme' });
  const session = join(project, 'Sessions', 'Night Drive.rpp');
  writeSession(session);
  mkdirSync(join(home, 'REAPER', 'Scripts'), { recursive: true });
  const vellora = await serve(home);
  assert.ok((await vellora.call('add_root', { path: library, kind: 'library' })).ok);
  const installed = await vellora.call('install_reaper_bridge', { resourceDir: join(home, 'REAPER') });
  assert.ok(installed.ok, JSON.stringify(installed.value));

  // A process named like REAPER, and the bridge script running in the REAPER stand-in.
  mkdirSync(join(home, 'bin'));
  copyFileSync('/bin/sleep', join(home, 'bin', 'reaper'));
  const sleeper = spawn(join(home, 'bin', 'reaper'), ['300'], { stdio: 'ignore' });
  started.push(async () => sleeper.kill('SIGKILL'));
  const control = join(home, 'stub');
  mkdirSync(control);
  const lua = (s) => JSON.stringify(s);
  writeFileSync(
    join(control, 'config.lua'),
    `return { control = ${lua(control)}, startup = ${lua(installed.value.startupPath)}, project = ${lua(session)}, tracks = {"Drums", "Bass"} }\n`,
  );
  const stub = spawn('lua5.4', [join(repo, 'tests', 'support', 'reaper_stub.lua'), join(control, 'config.lua')], {
    stdio: 'ignore',
  });
  started.push(async () => {
    writeFileSync(join(control, 'stop'), '');
    const done = new Promise((r) => stub.on('exit', r));
    const timer = setTimeout(() => stub.kill('SIGKILL'), 10000);
    if (stub.exitCode === null) await done;
    clearTimeout(timer);
  });

  const page = await openAssistant(vellora);
  const pill = shapes.pill(page);
  await pill.getByText('Night Drive', { exact: true }).waitFor({ timeout: 30000 });
  await pill.getByText('saved', { exact: true }).waitFor();
  await pill.getByRole('button', { name: 'Expand assistant' }).click();
  await page.setViewportSize({ width: 372, height: 600 });
  const panel = shapes.panel(page);
  await panel.getByText(/Live with REAPER/).waitFor();
  await panel.getByRole('textbox', { name: 'Note' }).fill('brighter chorus');
  await panel.getByRole('button', { name: 'Save version' }).click();
  await panel.getByText(/Saved Night Drive_v001/).waitFor({ timeout: 30000 });
  const version = join(project, 'Sessions', 'Night Drive_v001.rpp');
  assert.ok(exists(version), 'the new version is on disk');
  assert.equal(await panel.getByRole('textbox', { name: 'Note' }).inputValue(), '');
  const notes = (await vellora.call('session_notes', { paths: [version] })).value;
  assert.deepEqual(
    notes.map((n) => n.body),
    ['brighter chorus'],
  );
  await panel.getByText('brighter chorus').waitFor({ timeout: 15000 });
  await shot(page, 'panel', 'assistant-panel-reaper.png');
  assert.deepEqual(errors, []);
  await page.context().close();
});
