// A stand-in for serve mode that answers the front end's commands from made-up data, so the
// library's rendering can be measured in Chromium at any size without a catalogue behind it.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';

const MIME = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.woff2': 'font/woff2',
};

/** A library of `projects` projects holding `sessions` sessions between them, deterministic. */
export function makeLibrary(projects, sessions, now = Math.floor(Date.now() / 1000)) {
  let seed = 12345;
  const rand = () => ((seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) / 2 ** 32);
  const clients = Array.from({ length: 120 }, (_, i) => `Client ${String(i + 1).padStart(3, '0')}`);
  const categories = ['Album', 'Film', 'Podcast', 'Single', 'Game', 'Commercial'];
  const statuses = ['Active', 'Active', 'Active', 'On hold', 'Delivered', 'Archived'];
  const daws = ['reaper', 'ableton', 'pro-tools', 'logic', 'bitwig', 'ardour'];
  const list = [];
  const per = Math.floor(sessions / projects);
  for (let i = 0; i < projects; i++) {
    const total = 1 + Math.floor(rand() * 14);
    const due = rand() < 0.6 ? new Date((now + Math.floor((rand() - 0.3) * 90 * 86400)) * 1000).toISOString().slice(0, 10) : null;
    list.push({
      meta: {
        schema: 1,
        id: `p${i}`,
        name: `Project ${i} ${['Nightfall', 'Harbour', 'Echoes', 'Glass', 'Northern'][i % 5]}`,
        client: clients[Math.floor(rand() * clients.length)],
        category: categories[i % categories.length],
        kind: rand() < 0.5 ? 'EP' : null,
        status: statuses[Math.floor(rand() * statuses.length)],
        due,
        unitLabel: 'Track',
        units: [],
        stages: ['Writing', 'Tracking', 'Mixing', 'Mastered'],
      },
      path: `/library/p${i}`,
      sessionCount: per,
      daws: daws.filter(() => rand() < 0.3),
      lastModified: now - Math.floor(rand() * 90 * 86400),
      unitsTotal: total,
      unitsDone: Math.floor(rand() * (total + 1)),
      activity: Array.from({ length: 42 }, () => (rand() < 0.3 ? Math.floor(rand() * 9) : 0)),
    });
  }
  const rows = Array.from({ length: Math.min(2000, sessions) }, (_, i) => ({
    path: `/library/p${i % projects}/Session ${i}.rpp`,
    daw: 'reaper',
    name: `Session ${i}.rpp`,
    baseName: `Session ${i}`,
    version: null,
    dir: `/library/p${i % projects}`,
    size: 1000 + i,
    modified: now - i * 60,
    projectId: i % 7 === 0 ? null : `p${i % projects}`,
    unitFolder: '',
  }));
  return { projects: list, sessions: rows, roots: [{ id: 1, path: '/library', kind: 'library' }] };
}

/** The detail of project `id` of a library made by makeLibrary: `units` units, each with its
 * share of `sessions` sessions in groups of a few versions, and a few sessions outside them. */
export function makeProjectDetail(lib, id, units = 12, sessions = 34, now = Math.floor(Date.now() / 1000)) {
  const summary = lib.projects.find((p) => p.meta.id === id);
  const path = summary.path;
  const row = (dir, base, v, age) => ({
    path: `${dir}/${base}_v${v}.rpp`,
    daw: 'reaper',
    name: `${base}_v${v}.rpp`,
    baseName: base,
    version: v,
    dir,
    size: 50000,
    modified: now - age,
    projectId: id,
    unitFolder: null,
  });
  const group = (dir, base, count, age) => {
    const versions = Array.from({ length: count }, (_, i) => row(dir, base, count - i, age + i * 3600));
    return { baseName: base, daw: 'reaper', latest: versions[0], versions };
  };
  const per = Math.max(1, Math.floor(sessions / (units + 1)));
  const list = Array.from({ length: units }, (_, u) => {
    const folder = `${String(u + 1).padStart(2, '0')} Song ${u + 1}`;
    return {
      unit: { number: String(u + 1).padStart(2, '0'), name: `Song ${u + 1}`, stage: 'Mixing', folder },
      sessions: [group(`${path}/Sessions/${folder}`, `Song ${u + 1}`, per, u * 600)],
    };
  });
  const meta = { ...summary.meta, template: 'album', sessionsFolder: 'Sessions', units: list.map((u) => u.unit), daw: 'reaper' };
  return { meta, path, units: list, otherSessions: [group(path, 'Jam', per, 99)] };
}

/** Starts the stand-in on a free loopback port; `answers` maps command names to functions of the arguments. */
export async function startStub(distDir, answers) {
  const streams = new Set();
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (req.method === 'POST' && url.pathname.startsWith('/invoke/')) {
      const cmd = decodeURIComponent(url.pathname.slice('/invoke/'.length));
      let body = '';
      for await (const chunk of req) body += chunk;
      const answer = answers[cmd];
      try {
        if (!answer) throw `Command ${cmd} not found`;
        const value = await answer(body ? JSON.parse(body) : {});
        res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(value ?? null));
      } catch (e) {
        res.writeHead(400, { 'Content-Type': 'application/json' }).end(JSON.stringify(String(e)));
      }
      return;
    }
    if (url.pathname === '/events') {
      res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
      res.write(': hello\n\n');
      streams.add(res);
      req.on('close', () => streams.delete(res));
      return;
    }
    const rel = normalize(url.pathname === '/' ? '/index.html' : url.pathname).replace(/^(\.\.[/\\])+/, '');
    try {
      const bytes = await readFile(join(distDir, rel));
      res.writeHead(200, { 'Content-Type': MIME[extname(rel)] ?? 'application/octet-stream' }).end(bytes);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/index.html#key=stub`,
    emit(name, payload) {
      for (const s of streams) s.write(`event: ${name}\ndata: ${JSON.stringify(payload ?? null)}\n\n`);
    },
    close() {
      for (const s of streams) s.end();
      server.close();
    },
  };
}

/** Debian's Chromium, headless, as the benchmarks run it. */
export function launchChromium(chromium) {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run'],
  });
}

/** A script text that settles once the next frame has been painted. */
export const NEXT_FRAME = `new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)))`;

/** An init script that times a view's first render inside the page: from the moment the last
 * byte of the first answer to `command` arrived after the page set `window.__shown` (a
 * performance.now() time), to the first frame painted with an element matching `selector`; the
 * result lands in `window.__firstRender`. The arrival is read from the browser's resource timing,
 * so the answer is not touched on its way, and timing it in the page keeps the benchmark's own
 * round trips to the browser out of the figure. */
export function firstRenderHook(command, selector) {
  return `(() => {
  performance.setResourceTimingBufferSize(100000);
  new MutationObserver((_, observer) => {
    if (window.__shown === undefined || !document.querySelector(${JSON.stringify(selector)})) return;
    observer.disconnect();
    ${NEXT_FRAME}.then(() => {
      const answer = performance
        .getEntriesByType('resource')
        .find((e) => e.name.includes('/invoke/${command}') && e.startTime >= window.__shown);
      window.__firstRender = answer ? performance.now() - answer.responseEnd : Number.NaN;
    });
  }).observe(document, { subtree: true, childList: true });
})();`;
}

/** Resolves with the page's `window.__firstRender` once it is set (see firstRenderHook). */
export async function firstRender(page) {
  const handle = await page.waitForFunction(() => window.__firstRender, null, { timeout: 60000 });
  return handle.jsonValue();
}

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

/** Runs `change` on the element and resolves with the milliseconds until the next frame. */
export function timeToNextFrame(locator, change, arg) {
  return locator.evaluate(
    (el, [body, value, frame]) => {
      const t0 = performance.now();
      new Function('el', 'value', body)(el, value);
      return new Function(`return ${frame}`)().then(() => performance.now() - t0);
    },
    [change, arg, NEXT_FRAME],
  );
}
