// Measures the project view and the sessions view in Chromium with 3,000 projects and 100,000
// sessions: opening a project from its card and selecting another unit, each to the next frame,
// and one keystroke in the sessions view's search field to the next frame (the search itself
// runs after the typing pauses; the time until its rows are shown is printed beside it). The
// data comes from the serve-mode stand-in (frontend_stub.mjs). There is no reference to compare
// with, so the figures are times in milliseconds on this machine.
import { createRequire } from 'node:module';
import { loadavg } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { makeLibrary, makeProjectDetail, startStub } from './frontend_stub.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const require = createRequire(join(root, 'frontend', 'package.json'));
const { chromium } = require('playwright-core');

const FIRST_ROWS = 30;
const PROJECTS = 3000;
const SESSIONS = 100000;
const RUNS = Number(process.env.RUNS ?? 5);
const lib = makeLibrary(PROJECTS, SESSIONS);
const detail = makeProjectDetail(lib, 'p0', 12, Math.floor(SESSIONS / PROJECTS));

const stub = await startStub(join(root, 'frontend', 'dist'), {
  get_settings: () => ({}),
  list_roots: () => lib.roots,
  list_projects: () => lib.projects,
  get_project: (a) => (a.id === 'p0' ? detail : Promise.reject('Project not found')),
  session_notes: () => [],
  history_list: () => [],
  parse_session: () => ({
    tempo: 120, sampleRate: 48000, trackCount: 24, trackNames: [], media: [], missingMedia: 0,
    plugins: ['ReaEQ'], markers: [], timeUnit: 'seconds',
  }),
  daw_catalog: () => [{ info: { key: 'reaper', name: 'REAPER' }, running: false, sessions: SESSIONS }],
  search_sessions: (a) => {
    const q = (a.query ?? '').toLowerCase();
    const rows = q ? lib.sessions.filter((s) => s.path.toLowerCase().includes(q)) : lib.sessions;
    return rows.slice(0, Math.min(a.limit ?? 400, 2000));
  },
  live_context: () => ({ running: [] }),
});

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run'],
});

// Marks when the project's data has arrived, before the page parses and renders it.
const ARRIVAL_HOOK = `(() => {
  const real = window.fetch;
  window.fetch = async (...args) => {
    const res = await real(...args);
    if (String(args[0]).includes('/invoke/get_project')) {
      const text = await res.clone().text();
      window.__arrived = performance.now();
      return new Response(text, { status: res.status, headers: res.headers });
    }
    return res;
  };
})();`;

const nextFrame = `new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)))`;

/** Runs `act` in the page and resolves with the milliseconds until `ready` holds at a frame,
 * counted from now or from the page's `window.__t0` when `sinceKeystroke` is set. */
const timed = (page, act, ready, sinceKeystroke = false) =>
  page.evaluate(
    ([actText, readyText, frame, since]) =>
      new Promise((resolve) => {
        const t0 = since ? window.__t0 : performance.now();
        new Function(actText)();
        const check = () =>
          new Function(`return ${frame}`)().then(() => {
            window.__shown = performance.now();
            if (new Function(`return ${readyText}`)()) resolve(window.__shown - t0);
            else if (performance.now() - t0 > 60000) resolve(Number.NaN);
            else check();
          });
        check();
      }),
    [act, ready, nextFrame, sinceKeystroke],
  );

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const openProject = [];
const afterArrival = [];
const selectUnit = [];
const keystroke = [];
const searched = [];
try {
  for (let run = 0; run < RUNS; run++) {
    const context = await browser.newContext({ viewport: { width: 1360, height: 860 }, reducedMotion: 'reduce' });
    const page = await context.newPage();
    await page.addInitScript(ARRIVAL_HOOK);
    await page.addInitScript(() => localStorage.setItem('library.filters', JSON.stringify({ status: 'all', sort: 'name', byClient: false })));
    await page.goto(stub.url);
    await page.waitForFunction(() => document.querySelectorAll('.card').length > 0, null, { timeout: 60000 });
    // A second with the library on screen, as before a person's first click: the window's idle
    // work after start-up is done by then.
    await page.waitForTimeout(1000);

    openProject.push(
      await timed(
        page,
        `[...document.querySelectorAll('.card')].find((c) => c.textContent.includes('Project 0 '))?.click()`,
        `document.querySelector('.drawer h2')?.textContent === 'Song 1'`,
      ),
    );
    afterArrival.push(await page.evaluate(() => window.__shown - window.__arrived));
    selectUnit.push(
      await timed(
        page,
        `[...document.querySelectorAll('.unit-row')][5].click()`,
        `document.querySelector('.drawer h2')?.textContent === 'Song 6'`,
      ),
    );

    await page.getByRole('button', { name: 'All sessions' }).click();
    await page.waitForFunction(() => document.querySelectorAll('.session-row').length > 0, null, { timeout: 60000 });
    const input = page.getByRole('searchbox', { name: 'Search sessions' });
    for (const [ch, query] of [['1', '1'], ['9', '19']]) {
      const matches = lib.sessions.filter((x) => x.path.toLowerCase().includes(query));
      // The list builds its first screenful at once and the rest as it is scrolled.
      const want = { count: Math.min(FIRST_ROWS, matches.length), first: matches[0].name };
      keystroke.push(
        await input.evaluate(
          (el, [ch, frame]) => {
            const t0 = performance.now();
            window.__t0 = t0;
            el.value += ch;
            el.dispatchEvent(new Event('input', { bubbles: true }));
            return new Function(`return ${frame}`)().then(() => performance.now() - t0);
          },
          [ch, nextFrame],
        ),
      );
      searched.push(
        await timed(
          page,
          '',
          `(() => { const rows = document.querySelectorAll('.session-row');
             return rows.length >= ${want.count} && rows[0].textContent.includes(${JSON.stringify(want.first)}); })()`,
          true,
        ),
      );
    }
    await context.close();
  }
} finally {
  await browser.close();
  stub.close();
}

const runs = (xs) => xs.map((x) => x.toFixed(0)).join(', ');
const load = loadavg().map((x) => x.toFixed(1)).join(' ');
console.log(`project and sessions views, ${PROJECTS} projects / ${SESSIONS} sessions, Chromium ${browser.version()}, median of ${RUNS} runs (load average ${load}):`);
console.log(`  card click to the project view's next frame: ${median(openProject).toFixed(1)} ms (runs: ${runs(openProject)})`);
console.log(`  project data arrived to that frame:          ${median(afterArrival).toFixed(1)} ms (runs: ${runs(afterArrival)})`);
console.log(`  unit click to the drawer's next frame:       ${median(selectUnit).toFixed(1)} ms (runs: ${runs(selectUnit)})`);
console.log(`  search keystroke to next frame:              ${median(keystroke).toFixed(1)} ms (runs: ${runs(keystroke)})`);
console.log(`  search keystroke to its rows (160 ms pause): ${median(searched).toFixed(1)} ms (runs: ${runs(searched)})`);
