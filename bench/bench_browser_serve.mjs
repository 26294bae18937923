// The front end as a producer meets it: Debian's Chromium against `vellora --serve` on a library
// of 500 and of 3,000 projects made on disk (client and project folders with their records and
// REAPER sessions), in a fresh browser context each time (nothing cached):
// - from navigation: the first project card in the document and laid out (under the start-up
//   splash), the same card painted, and the splash removed (the context prefers reduced motion,
//   so the splash leaves 700 ms after the page starts); beside them, when the main script had
//   arrived and when the project list was sent and answered;
// - one input event in the sessions view's search field to the first frame showing the rows of
//   its 600-row answer; the same less the field's wait for typing to pause; and from the search
//   being sent to the rows painted.
// The reference is the same page with the same replies (recorded from serve mode in the first
// run) served uncompressed by a trivial Node http server: the floor the browser alone sets.
// With PROFILE=1 one more start is traced and sampled and where its time went is printed.
// Usage: node bench/bench_browser_serve.mjs [BUILD_DIR]  (default build-bench; RUNS=n for runs,
// SIZES=500,3000 for the library sizes)
import { mkdirSync, readFileSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { loadavg } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
process.env.VELLORA_BUILD_DIR = process.argv[2] ?? process.env.VELLORA_BUILD_DIR ?? join(root, 'build-bench');
const { binary, existsSync, launchBrowser, startVellora, tempDir, waitFor, writeProject } = await import('../tests/e2e/harness.mjs');

const SIZES = (process.env.SIZES ?? '500,3000').split(',').map(Number);
const note = (text) => process.stderr.write(`${new Date().toISOString().slice(11, 19)} ${text}\n`);
const RUNS = Number(process.env.RUNS ?? 5);
const QUERY = 'mix';
const SEARCH_ROWS = 600;
// How long the search field waits for typing to pause, as the front end sets it.
const SEARCH_WAIT_MS = /SEARCH_WAIT_MS = (\d+)/.exec(readFileSync(join(root, 'frontend/src/views/sessions/logic.ts'), 'utf8'))?.[1] ?? '?';

if (!existsSync(binary)) {
  console.log(`no ${binary}: build it first (make bench)`);
  process.exit(0);
}

// Deterministic pseudo-random numbers, so every run builds the same library.
let seed = 4242;
const rand = () => (seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) / 2 ** 32;
const pick = (xs) => xs[Math.floor(rand() * xs.length)];

/** A REAPER project as REAPER 7 saves one: header, tempo and master, `tracks` tracks with an
 * effect chain and media items pointing at recorded files. */
function reaperProject(tracks) {
  const names = ['Kick', 'Snare', 'Bass', 'Keys', 'Lead Vox', 'Gtr L', 'Gtr R', 'Pad', 'Room', 'FX'];
  let text = '<REAPER_PROJECT 0.1 "7.11/linux-x86_64" 1712345678\n  RIPPLE 0\n  TEMPO 124 4 4\n  SAMPLERATE 48000 0 0\n';
  text += '  <MASTERFXLIST\n    <VST "VST: ReaEQ (Cockos)" reaeq.vst.so 0 "" 1919247729<56535472656571726561657100000000> ""\n      ZXE=\n    >\n  >\n';
  for (let t = 0; t < tracks; t++) {
    text += `  <TRACK {${String(t).padStart(8, '0')}-0000-4000-8000-000000000000}\n    NAME "${names[t % names.length]}"\n`;
    text += '    VOLPAN 1 0 -1 -1 1\n    NCHAN 2\n    <FXCHAIN\n      SHOW 0\n      <VST "VST: ReaComp (Cockos)" reacomp.vst.so 0 "" 1919247213<5653547265636D72656163636F6D7000> ""\n        AAAA\n      >\n    >\n';
    for (let i = 0; i < 2; i++) {
      text += `    <ITEM\n      POSITION ${(i * 16).toFixed(1)}\n      LENGTH 16\n      <SOURCE WAVE\n        FILE "Audio/${names[t % names.length]}-${i + 1}.wav"\n      >\n    >\n`;
    }
    text += '  >\n';
  }
  return `${text}>\n`;
}

/** Writes `count` projects under `libraryRoot`, grouped by client, each with its sessions: a few
 * versions of a mix among other saves, so a search for QUERY fills its 600 rows at every size. */
function makeLibrary(libraryRoot, count) {
  const now = Math.floor(Date.now() / 1000);
  const words = ['Nightfall', 'Harbour', 'Echoes', 'Glass', 'Northern', 'Copper', 'Saltwater', 'Velvet', 'Orbit', 'Lantern'];
  const statuses = ['Active', 'Active', 'Active', 'On hold', 'Delivered', 'Archived'];
  let sessions = 0;
  for (let p = 0; p < count; p++) {
    const client = `Client ${String(p % 80).padStart(2, '0')}`;
    const name = `${words[p % words.length]} ${p}`;
    const folder = join(libraryRoot, client, name);
    const songs = 1 + Math.floor(rand() * 3);
    const files = [];
    for (let s = 1; s <= songs; s++) {
      const song = `${String(s).padStart(2, '0')} ${pick(words)}`;
      for (let v = 1; v <= 2; v++) files.push(`Sessions/${song}/${pick(words)} Mix_v${v}.rpp`);
      files.push(`Sessions/${song}/${pick(words)} Tracking.rpp`);
    }
    writeProject(folder, { name, client, category: 'Music', kind: p % 3 ? 'Album' : 'EP', status: pick(statuses), stages: ['Writing', 'Tracking', 'Mixing', 'Mastered'] });
    for (const file of files) {
      const path = join(folder, file);
      mkdirSync(dirname(path), { recursive: true });
      writeFileSync(path, reaperProject(4 + Math.floor(rand() * 12)));
      const when = now - Math.floor(rand() * 90 * 86400);
      utimesSync(path, when, when);
      sessions++;
    }
  }
  return sessions;
}

// Times the start inside the page, from the start of navigation (performance's origin), so the
// benchmark's own round trips to the browser stay out of the figures: the first project card in
// the document and laid out (the splash still covers it), the same card painted, and the splash
// leaving the document. A forced layout of the card marks it laid out. The page says it is done on
// its console, so nothing of the benchmark's own is evaluated in the page while it starts.
const START_DONE = 'vellora-bench: started';
const START_HOOK = `(() => {
  const marks = (window.__marks = {});
  let splashSeen = false;
  new MutationObserver((_, observer) => {
    const card = document.querySelector('.card');
    if (card && marks.cardLaidOut === undefined) {
      card.getBoundingClientRect();
      marks.cardLaidOut = performance.now();
      requestAnimationFrame(() => setTimeout(() => {
        marks.cardPainted = performance.now();
        if (marks.splashGone !== undefined) console.debug('${START_DONE}');
      }, 0));
    }
    const splash = document.querySelector('.splash');
    if (splash) splashSeen = true;
    else if (splashSeen && marks.splashGone === undefined) {
      marks.splashGone = performance.now();
      if (marks.cardPainted !== undefined) console.debug('${START_DONE}');
    }
    if (marks.cardLaidOut !== undefined && marks.splashGone !== undefined) observer.disconnect();
  }).observe(document, { subtree: true, childList: true });
})();`;

/** Where the start's time went, from the page's resource timings: the main script's arrival,
 * and the project list's request and reply. */
function startBreakdown() {
  const entries = performance.getEntriesByType('resource');
  const script = entries.find((e) => /\/assets\/index-[^/]*\.js$/.test(e.name));
  const list = entries.find((e) => e.name.includes('/invoke/list_projects'));
  return {
    scriptEnd: script ? script.responseEnd : Number.NaN,
    listSent: list ? list.startTime : Number.NaN,
    listEnd: list ? list.responseEnd : Number.NaN,
  };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (xs) => `${median(xs).toFixed(0)} ms (runs: ${xs.map((x) => x.toFixed(0)).join(', ')})`;

/** Puts `text` in the sessions search field and waits until the first row matches it. */
async function searchFor(page, text) {
  const field = page.getByRole('searchbox', { name: 'Search sessions' });
  await field.fill(text);
  await waitFor(async () => ((await page.locator('.session-row').first().textContent()) ?? '').toLowerCase().includes(text), `rows for "${text}"`, 60000);
}

/** One run in a fresh context: navigation to the first card, then the timed search. With
 * `record`, every reply the page receives is kept there for the floor server. */
async function oneRun(browser, url, record) {
  const context = await browser.newContext({ viewport: { width: 1360, height: 860 }, reducedMotion: 'reduce' });
  try {
    const page = await context.newPage();
    const pending = [];
    if (record) {
      page.on('response', (response) => {
        const request = response.request();
        const path = new URL(request.url()).pathname;
        if (path === '/events') return;
        pending.push(
          response.body().then((bytes) => {
            const entry = { status: response.status(), type: response.headers()['content-type'] ?? 'application/octet-stream', bytes };
            record.set(`${request.method()} ${path} ${request.postData() ?? ''}`, entry);
            record.set(`${request.method()} ${path}`, entry);
          }, () => {
            // A reply still arriving as the context closes is not needed: the floor names what it lacks.
          }),
        );
      });
    }
    await page.addInitScript(START_HOOK);
    page.on('crash', () => note('the page crashed'));
    const started = page.waitForEvent('console', { predicate: (m) => m.text() === START_DONE, timeout: 120000 });
    await page.goto(url);
    await started;
    const start = { ...(await page.evaluate(() => window.__marks)), ...(await page.evaluate(startBreakdown)) };

    await page.getByRole('button', { name: 'All sessions' }).click();
    await page.locator('.session-row').first().waitFor({ timeout: 60000 });
    // A list of other rows first, so the timed answer visibly replaces it.
    await searchFor(page, 'tracking');
    // The page's content-security policy forbids building functions from text, so the frame
    // wait is written out here rather than taken from NEXT_FRAME.
    const search = await page.getByRole('searchbox', { name: 'Search sessions' }).evaluate(
      (field, query) =>
        new Promise((resolve, reject) => {
          const t0 = performance.now();
          const timer = setTimeout(() => reject(new Error(`no rows for "${query}" within 60 s`)), 60000);
          // Rows count only once the answer to this search has arrived: a late answer to an
          // earlier one must not be taken for it.
          const answered = () =>
            performance.getEntriesByType('resource').some((e) => e.name.includes('/invoke/search_sessions') && e.startTime >= t0);
          const observer = new MutationObserver(() => {
            const first = document.querySelector('.session-row');
            if (!first || !first.textContent.toLowerCase().includes(query) || !answered()) return;
            observer.disconnect();
            requestAnimationFrame(() =>
              setTimeout(() => {
                clearTimeout(timer);
                const t1 = performance.now();
                const sent = performance
                  .getEntriesByType('resource')
                  .find((e) => e.name.includes('/invoke/search_sessions') && e.startTime >= t0);
                resolve({ total: t1 - t0, afterSent: sent ? t1 - sent.startTime : Number.NaN });
              }, 0),
            );
          });
          observer.observe(document.body, { subtree: true, childList: true, characterData: true });
          field.value = query;
          field.dispatchEvent(new Event('input', { bubbles: true }));
        }),
      QUERY,
    );
    await Promise.all(pending);
    return { ...start, ...search };
  } finally {
    await context.close();
  }
}

/** A trivial static server answering every request with the reply recorded for it, uncompressed. */
async function startFloor(record) {
  const streams = new Set();
  const missed = [];
  const server = createServer((req, res) => {
    const path = new URL(req.url, 'http://127.0.0.1').pathname;
    if (path === '/events') {
      res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
      res.write(': hello\n\n');
      streams.add(res);
      req.on('close', () => streams.delete(res));
      return;
    }
    let body = '';
    req.on('data', (chunk) => {
      body += chunk;
    });
    req.on('end', () => {
      const entry = record.get(`${req.method} ${path} ${body}`) ?? record.get(`${req.method} ${path}`);
      if (!entry) {
        missed.push(`${req.method} ${path}`);
        return res.writeHead(404).end();
      }
      res.writeHead(entry.status, { 'Content-Type': entry.type, 'Content-Length': entry.bytes.length }).end(entry.bytes);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    port: server.address().port,
    missed,
    close() {
      for (const s of streams) s.end();
      server.closeAllConnections();
      server.close();
    },
  };
}

// With PROFILE set, one more start in serve mode is traced and sampled, and where its time went
// is printed: the page's main-thread tasks up to the first card, what each was busy with, and the
// functions that took the most of the CPU.
const TRACE_CATEGORIES = ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'blink.user_timing', 'v8.execute', 'v8', 'loading', 'toplevel'];
// Main-thread work worth naming in a task, counted at its outermost occurrence only.
const WORK = new Set([
  'ParseHTML', 'EvaluateScript', 'v8.compileModule', 'v8.evaluateModule', 'v8.compile', 'FunctionCall', 'TimerFire',
  'FireAnimationFrame', 'RunMicrotasks', 'EventDispatch', 'UpdateLayoutTree', 'Layout', 'PrePaint', 'Paint', 'Commit',
  'ParseAuthorStyleSheet', 'MajorGC', 'MinorGC', 'ResourceReceivedData', 'ResourceFinish', 'XHRLoad', 'HitTest',
]);

const base = (url) => (url ? url.split('/').pop().split('?')[0] : '');

function describe(e) {
  const d = e.args?.data ?? {};
  if (e.name === 'EvaluateScript' || e.name === 'v8.compile') return `${e.name} ${base(d.url)}`;
  if (e.name === 'v8.compileModule' || e.name === 'v8.evaluateModule') return `${e.name} ${base(e.args?.fileName ?? d.url)}`;
  if (e.name === 'FunctionCall') return `FunctionCall ${d.functionName || '(anonymous)'} ${base(d.url)}`.trim();
  if (e.name === 'EventDispatch') return `EventDispatch ${d.type ?? ''}`.trim();
  return e.name;
}

async function profileRun(browser, url) {
  const context = await browser.newContext({ viewport: { width: 1360, height: 860 }, reducedMotion: 'reduce' });
  try {
    const page = await context.newPage();
    await page.addInitScript(START_HOOK);
    const cdp = await context.newCDPSession(page);
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
    await browser.startTracing(page, { categories: TRACE_CATEGORIES });
    await cdp.send('Profiler.start');
    const started = page.waitForEvent('console', { predicate: (m) => m.text() === START_DONE, timeout: 120000 });
    await page.goto(url);
    await started;
    const marks = await page.evaluate(() => window.__marks);
    const { profile } = await cdp.send('Profiler.stop');
    const trace = JSON.parse((await browser.stopTracing()).toString('utf8'));

    console.log(`  profile of one more start in serve mode (first card laid out at ${marks.cardLaidOut.toFixed(0)} ms):`);
    const events = trace.traceEvents ?? trace;
    const origin = new URL(url).origin;
    const nav = events.filter((e) => e.name === 'navigationStart' && String(e.args?.data?.documentLoaderURL ?? '').startsWith(origin)).pop();
    if (!nav) {
      console.log('    (no navigation start in the trace)');
    } else {
      const t0 = nav.ts;
      const end = t0 + (marks.cardPainted + 20) * 1000;
      const main = events
        .filter((e) => e.pid === nav.pid && e.tid === nav.tid && e.ph === 'X' && e.ts >= t0 && e.ts <= end)
        .sort((a, b) => a.ts - b.ts || b.dur - a.dur);
      const totals = new Map();
      const stack = [];
      let task = null;
      const tasks = [];
      for (const e of main) {
        while (stack.length && stack[stack.length - 1].ts + stack[stack.length - 1].dur <= e.ts) stack.pop();
        if (stack.length === 0) {
          task = { ts: e.ts, dur: e.dur, cpu: e.tdur ?? e.dur, work: new Map() };
          tasks.push(task);
        } else if (WORK.has(e.name) && !stack.some((a) => WORK.has(a.name))) {
          const what = describe(e);
          task.work.set(what, (task.work.get(what) ?? 0) + e.dur);
          totals.set(e.name, (totals.get(e.name) ?? 0) + (e.tdur ?? e.dur));
        }
        stack.push(e);
      }
      console.log('    main-thread tasks of 2 ms or more, from navigation:');
      for (const t of tasks.filter((t) => t.dur >= 2000)) {
        const work = [...t.work].sort((a, b) => b[1] - a[1]).slice(0, 4).map(([w, d]) => `${w} ${(d / 1000).toFixed(1)}`);
        console.log(`      +${((t.ts - t0) / 1000).toFixed(0).padStart(5)} ms  ${(t.dur / 1000).toFixed(1).padStart(6)} ms  ${work.join(', ')}`);
      }
      const busy = tasks.reduce((n, t) => n + t.dur, 0);
      const cpu = tasks.reduce((n, t) => n + t.cpu, 0);
      const sum = [...totals].sort((a, b) => b[1] - a[1]).map(([w, d]) => `${w} ${(d / 1000).toFixed(0)}`);
      console.log(`    main thread busy ${(busy / 1000).toFixed(0)} ms of ${marks.cardPainted.toFixed(0)}, on the CPU ${(cpu / 1000).toFixed(0)} ms: ${sum.join(', ')} (CPU ms)`);
    }

    // The sampled profile: self time by function.
    const byId = new Map(profile.nodes.map((n) => [n.id, n]));
    const self = new Map();
    profile.samples.forEach((id, i) => {
      const f = byId.get(id).callFrame;
      const key = f.url ? `${f.functionName || '(anonymous)'} ${base(f.url)}:${f.lineNumber + 1}` : f.functionName;
      self.set(key, (self.get(key) ?? 0) + (profile.timeDeltas[i] ?? 0));
    });
    const top = [...self].filter(([k]) => k !== '(idle)').sort((a, b) => b[1] - a[1]).slice(0, 15);
    console.log('    most self time in the CPU profile (ms):');
    for (const [k, us] of top) console.log(`      ${(us / 1000).toFixed(1).padStart(7)}  ${k}`);
  } finally {
    await context.close();
  }
}

const load = () => loadavg().map((x) => x.toFixed(2)).join(' ');
console.log(`browser path against serve mode (${binary}), median of ${RUNS} runs each; load average at start: ${load()}`);
const browser = await launchBrowser();
try {
  for (const size of SIZES) {
    const home = tempDir(`browser-${size}`);
    if (home.toLowerCase().includes(QUERY)) throw new Error(`the temporary folder ${home} holds the search text; run again`);
    const libraryRoot = join(home, 'Music', 'Vellora');
    const written = makeLibrary(libraryRoot, size);
    note(`wrote ${size} projects, ${written} sessions`);
    const vellora = await startVellora(home);
    try {
      const added = await vellora.call('add_root', { path: libraryRoot, kind: 'library' });
      if (!added.ok) throw new Error(`add_root: ${JSON.stringify(added.value)}`);
      await waitFor(async () => {
        const projects = await vellora.call('list_projects');
        const catalog = await vellora.call('daw_catalog');
        const sessions = catalog.ok ? catalog.value.reduce((n, d) => n + d.sessions, 0) : 0;
        return projects.ok && projects.value.length === size && sessions === written;
      }, `${size} projects and ${written} sessions in the catalogue`, 300000);
      note('catalogue ready');
      const found = await vellora.call('search_sessions', { query: QUERY, daw: null, limit: SEARCH_ROWS });
      const listBytes = JSON.stringify((await vellora.call('list_projects')).value).length;

      // A first run records the replies and warms the browser up; it is not counted. The runs
      // then alternate between serve mode and the floor, so a change in the machine's load
      // falls on both.
      const record = new Map();
      await oneRun(browser, vellora.url, record);
      const floorServer = await startFloor(record);
      const serve = [];
      const floor = [];
      try {
        const url = new URL(vellora.url);
        url.port = String(floorServer.port);
        for (let run = 0; run < RUNS; run++) {
          serve.push(await oneRun(browser, vellora.url, null));
          floor.push(await oneRun(browser, url.href, null));
        }
      } finally {
        floorServer.close();
      }
      const missed = new Set(floorServer.missed.filter((m) => m !== 'GET /favicon.ico'));
      if (missed.size) note(`the floor had no reply for: ${[...missed].join(', ')}`);

      const figure = (label, pick) => {
        const a = serve.map(pick);
        const b = floor.map(pick);
        console.log(`    ${label}`);
        console.log(`      serve mode: ${ms(a)}`);
        console.log(`      floor:      ${ms(b)}`);
        console.log(`      ratio:      ${(median(a) / median(b)).toFixed(2)}×`);
      };
      console.log(`${size} projects, ${written} sessions (list_projects ${(listBytes / 1024).toFixed(0)} KB; "${QUERY}" finds ${found.value.length} rows):`);
      console.log('  from navigation (reduced motion, so the splash leaves after 700 ms):');
      figure('the first card in the document and laid out, under the splash', (r) => r.cardLaidOut);
      figure('the first card painted', (r) => r.cardPainted);
      figure('the splash removed', (r) => r.splashGone);
      figure('(where: the main script arrived)', (r) => r.scriptEnd);
      figure('(where: list_projects sent)', (r) => r.listSent);
      figure('(where: list_projects answered)', (r) => r.listEnd);
      console.log(`  input event to the ${found.value.length} rows painted:`);
      figure('in all', (r) => r.total);
      figure(`less the field's ${SEARCH_WAIT_MS} ms wait for typing to pause`, (r) => r.total - Number(SEARCH_WAIT_MS));
      figure('search sent to the rows painted', (r) => r.afterSent);
      if (process.env.PROFILE) await profileRun(browser, vellora.url);
    } finally {
      await vellora.stop();
      rmSync(home, { recursive: true, force: true });
    }
  }
} finally {
  await browser.close();
}
console.log(`load average at the end: ${load()} (${(await import('node:os')).cpus().length} CPUs)`);
