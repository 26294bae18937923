// Measures the inbox view in Chromium with 2,000 incoming files against 2,000 projects: the first
// render after the file list arrives, and the response to choosing another project for one file.
// The data comes from a stand-in for serve mode (frontend_stub.mjs). There is no reference to
// compare with, so the figures are times in milliseconds on this machine.
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { firstRender, firstRenderHook, launchChromium, makeLibrary, median, startStub, timeToNextFrame } from './frontend_stub.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const require = createRequire(join(root, 'frontend', 'package.json'));
const { chromium } = require('playwright-core');

const FILES = 2000;
const RUNS = 5;
const lib = makeLibrary(2000, 0);
const now = Math.floor(Date.now() / 1000);
const items = Array.from({ length: FILES }, (_, i) => {
  const project = lib.projects[i % lib.projects.length].meta;
  const audio = i % 3 === 0;
  return {
    path: `/home/me/Downloads/${project.name} take ${i}.${audio ? 'wav' : 'pdf'}`,
    name: `${project.name} take ${i}.${audio ? 'wav' : 'pdf'}`,
    size: 1000 + i * 37,
    modified: now - i * 60,
    kind: audio ? 'audio' : 'doc',
    audio: audio ? { sampleRate: 44100, channels: 2, bits: 24, duration: 100 + i } : null,
    suggestion:
      i % 4 === 3
        ? null
        : { projectId: project.id, projectName: project.name, client: project.client, subfolder: 'Media', unit: null, score: 6, reason: `“${project.name}” in the name` },
    warning: null,
  };
});

const stub = await startStub(join(root, 'frontend', 'dist'), {
  get_settings: () => ({}),
  list_roots: () => lib.roots,
  list_projects: () => lib.projects,
  search_sessions: () => [],
  live_context: () => ({ running: [] }),
  inbox_items: () => items,
  inbox_get_folders: () => ['/home/me/Downloads'],
  project_folders: () => ['Media', 'References', 'Bounces'],
});

const browser = await launchChromium(chromium);

const first = [];
const change = [];
try {
  for (let run = 0; run < RUNS; run++) {
    const context = await browser.newContext({ viewport: { width: 1360, height: 860 }, reducedMotion: 'reduce' });
    const page = await context.newPage();
    await page.addInitScript(firstRenderHook('inbox_items', '.inbox-row'));
    await page.goto(stub.url);
    const rail = page.getByRole('button', { name: /^Inbox, / });
    await rail.waitFor({ timeout: 60000 });
    await page.evaluate(() => {
      window.__shown = performance.now();
    });
    await rail.click();
    first.push(await firstRender(page));

    const select = page.getByLabel('Project').first();
    for (const pick of [2, 5]) {
      const body = "el.selectedIndex = value; el.dispatchEvent(new Event('change', { bubbles: true }));";
      const ms = await timeToNextFrame(select, body, pick);
      change.push(ms);
    }
    await context.close();
  }
} finally {
  await browser.close();
  stub.close();
}

console.log(`inbox view, ${FILES} files / ${lib.projects.length} projects, Chromium ${browser.version()}, median of ${RUNS} runs:`);
console.log(`  first render after the file list arrived: ${median(first).toFixed(1)} ms (runs: ${first.map((x) => x.toFixed(0)).join(', ')})`);
console.log(`  choosing a project to next frame:         ${median(change).toFixed(1)} ms (runs: ${change.map((x) => x.toFixed(0)).join(', ')})`);
