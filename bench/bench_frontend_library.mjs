// Measures the library view in Chromium with 3,000 projects and 100,000 sessions: the first
// render after the project list arrives, and the response to one keystroke in the name filter.
// The data comes from a stand-in for serve mode (frontend_stub.mjs). There is no reference to
// compare with, so the figures are times in milliseconds on this machine.
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { NEXT_FRAME, launchChromium, makeLibrary, median, startStub, timeToNextFrame } from './frontend_stub.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const require = createRequire(join(root, 'frontend', 'package.json'));
const { chromium } = require('playwright-core');

const PROJECTS = 3000;
const SESSIONS = 100000;
const RUNS = 5;
const lib = makeLibrary(PROJECTS, SESSIONS);

const stub = await startStub(join(root, 'frontend', 'dist'), {
  get_settings: () => ({}),
  list_roots: () => lib.roots,
  list_projects: () => lib.projects,
  search_sessions: (a) => lib.sessions.slice(0, Math.min(a.limit ?? 400, 2000)),
  live_context: () => ({ running: [] }),
});

const browser = await launchChromium(chromium);

// Marks when the project list's bytes have arrived, before the page parses and renders them.
const ARRIVAL_HOOK = `(() => {
  const real = window.fetch;
  window.fetch = async (...args) => {
    const res = await real(...args);
    if (String(args[0]).includes('/invoke/list_projects')) {
      const text = await res.clone().text();
      window.__arrived = performance.now();
      return new Response(text, { status: res.status, headers: res.headers });
    }
    return res;
  };
})();`;

const firstRender = [];
const keystroke = [];
try {
  for (let run = 0; run < RUNS; run++) {
    const context = await browser.newContext({ viewport: { width: 1360, height: 860 }, reducedMotion: 'reduce' });
    const page = await context.newPage();
    await page.addInitScript(ARRIVAL_HOOK);
    await page.addInitScript(() => localStorage.setItem('library.filters', JSON.stringify({ status: 'all' })));
    await page.goto(stub.url);
    await page.waitForFunction(() => document.querySelectorAll('.card').length > 0, null, { timeout: 60000 });
    const painted = await page.evaluate(`${NEXT_FRAME}.then(() => performance.now() - window.__arrived)`);
    firstRender.push(painted);

    const input = page.getByLabel('Filter projects by name');
    for (const ch of ['3', '1']) {
      const body = "el.value += value; el.dispatchEvent(new Event('input', { bubbles: true }));";
      const ms = await timeToNextFrame(input, body, ch);
      keystroke.push(ms);
    }
    await context.close();
  }
} finally {
  await browser.close();
  stub.close();
}

console.log(`library view, ${PROJECTS} projects / ${SESSIONS} sessions, Chromium ${browser.version()}, median of ${RUNS} runs:`);
console.log(`  first render after the project list arrived: ${median(firstRender).toFixed(1)} ms (runs: ${firstRender.map((x) => x.toFixed(0)).join(', ')})`);
console.log(`  filter keystroke to next frame:              ${median(keystroke).toFixed(1)} ms (runs: ${keystroke.map((x) => x.toFixed(0)).join(', ')})`);
