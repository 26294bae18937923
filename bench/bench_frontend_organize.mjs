// Measures the organize view in Chromium with 5,000 candidates: the first render after the
// candidates arrive, and the response to a change (choosing another decision for one candidate,
// typing in a name field, "Leave all"), each to the next frame. The data comes from a stand-in
// for serve mode (frontend_stub.mjs). There is no reference to compare with, so the figures are
// times in milliseconds on this machine.
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { firstRender, firstRenderHook, launchChromium, makeLibrary, median, startStub, timeToNextFrame } from './frontend_stub.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const require = createRequire(join(root, 'frontend', 'package.json'));
const { chromium } = require('playwright-core');

const CANDIDATES = 5000;
const RUNS = Number(process.env.RUNS ?? 5);
const lib = makeLibrary(300, 0);
const now = Math.floor(Date.now() / 1000);
const daws = ['reaper', 'ableton', 'pro-tools', 'logic', 'bitwig', 'ardour'];
const candidates = Array.from({ length: CANDIDATES }, (_, i) => {
  const daw = daws[i % daws.length];
  const folder = i % 3 === 0;
  const dir = `/home/me/Music/Old ${Math.floor(i / 7)}${folder ? `/Song ${i}` : ''}`;
  const sessions = Array.from({ length: 1 + (i % 3) }, (_, v) => ({
    path: `${dir}/Song ${i} v${v + 1}.rpp`,
    daw,
    name: `Song ${i} v${v + 1}.rpp`,
    baseName: `Song ${i}`,
    version: v + 1,
    dir,
    size: 40000,
    modified: now - i * 600 - v * 60,
    projectId: null,
    unitFolder: null,
  }));
  return {
    id: i.toString(16).padStart(16, '0'),
    kind: folder ? 'folder' : 'loose',
    daw,
    path: dir,
    name: `Song ${i}`,
    client: i % 4 === 0 ? '' : `Client ${i % 90}`,
    sessions,
    latest: now - i * 600,
    root: '/home/me/Music',
    rootKind: 'index',
    actions: folder ? ['adopt', 'move', 'leave', 'ignore'] : ['extract', 'copy', 'leave', 'ignore'],
    recommended: folder ? 'adopt' : daw === 'reaper' ? 'extract' : 'leave',
    note: '',
  };
});
const answer = { candidates, organized: 12000, loose: 9000 };

const stub = await startStub(join(root, 'frontend', 'dist'), {
  get_settings: () => ({}),
  list_roots: () => [...lib.roots, { id: 2, path: '/home/me/Music', kind: 'index' }],
  list_projects: () => lib.projects,
  list_templates: () => [
    { id: 'music-single', name: 'Single or remix' },
    { id: 'album', name: 'Album or EP' },
    { id: 'film', name: 'Film or TV score' },
  ],
  search_sessions: () => [],
  live_context: () => ({ running: [] }),
  inbox_items: () => [],
  organize_candidates: () => answer,
});

const browser = await launchChromium(chromium);

const CLICK = 'el.click();';
const TYPE = "el.value = value; el.dispatchEvent(new Event('input', { bubbles: true }));";

const first = [];
const decision = [];
const typing = [];
const leaveAll = [];
try {
  for (let run = 0; run < RUNS; run++) {
    const context = await browser.newContext({ viewport: { width: 1360, height: 860 }, reducedMotion: 'reduce' });
    const page = await context.newPage();
    await page.addInitScript(firstRenderHook('organize_candidates', '.org-row'));
    await page.goto(stub.url);
    const rail = page.getByRole('button', { name: /^Organize, / });
    await rail.waitFor({ timeout: 60000 });
    await page.evaluate(() => {
      window.__shown = performance.now();
    });
    await rail.click();
    first.push(await firstRender(page));

    const row = page.locator('.org-row').first();
    for (const label of [/^Move into my library/, /^Leave as it is/]) {
      decision.push(await timeToNextFrame(row.getByRole('radio', { name: label }), CLICK));
    }
    // The row is now at "leave", which disables its fields: the second row is typed in.
    const name = page.locator('.org-row').nth(1).getByLabel('Project name');
    for (const text of ['Song 1 (final)', 'Song 1 (final) x']) typing.push(await timeToNextFrame(name, TYPE, text));
    leaveAll.push(await timeToNextFrame(page.getByRole('button', { name: 'Leave all' }), CLICK));
    await context.close();
  }
} finally {
  await browser.close();
  stub.close();
}

const line = (label, xs) =>
  console.log(`  ${label.padEnd(44)}${median(xs).toFixed(1)} ms (runs: ${xs.map((x) => x.toFixed(0)).join(', ')})`);
console.log(`organize view, ${CANDIDATES} candidates, Chromium ${browser.version()}, median of ${RUNS} runs:`);
line('first render after the candidates arrived:', first);
line('choosing another decision to next frame:', decision);
line('typing in a name field to next frame:', typing);
line('"Leave all" to next frame:', leaveAll);
