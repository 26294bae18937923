// Shows the library in the desktop window under Xvfb, then a project reached the way a user
// would (a click into the page, the search palette, the name, Enter), and saves a screenshot of
// each under the build tree for people to look at (never compared). Run under xvfb-run. The
// catalogue is filled first through serve mode with the same HOME, then the desktop program
// starts on it. The theme saved there is dark, and the window must never show light on the way.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { binary, buildDir, startVellora, tempDir, waitFor, writeProject } from './harness.mjs';

// The main window's first size on the 1440 x 900 screen this runs on: its preferred size, which
// the screen's height just holds.
const WINDOW = { width: 1360, height: 860 };

/** How many colours a PNG capture holds: a window not yet drawn is one or two. */
const colours = (png) => Number(execFileSync('convert', ['png:-', '-format', '%k', 'info:'], { input: png, encoding: 'utf8' }));

/** The spread of a PNG capture's grey levels, 0 for one flat colour. */
const spread = (png) =>
  Number(
    execFileSync('convert', ['png:-', '-colorspace', 'Gray', '-format', '%[fx:standard_deviation]', 'info:'], { input: png, encoding: 'utf8' }),
  );

/** Fails unless the capture `png` of `what` shows a drawn page: many colours, not one flat field. */
function assertDrawn(png, what) {
  const [n, sd] = [colours(png), spread(png)];
  if (n < 50 || sd < 0.03) throw new Error(`${what} looks blank: ${n} colours, grey spread ${sd.toFixed(3)}`);
}

/** Fails unless the window `id` is mapped and viewable at the size `WINDOW`. */
function assertMapped(id) {
  const info = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' });
  const field = (name) => new RegExp(`${name}:\\s*(\\S+)`).exec(info)?.[1];
  const seen = { state: field('Map State'), width: Number(field('Width')), height: Number(field('Height')) };
  if (seen.state !== 'IsViewable' || seen.width !== WINDOW.width || seen.height !== WINDOW.height) {
    throw new Error(`the main window is ${JSON.stringify(seen)}, not viewable at ${WINDOW.width} x ${WINDOW.height}:\n${info}`);
  }
}

/** The mean brightness of a PNG capture, 0 (black) to 1 (white). */
const brightness = (png) =>
  Number(execFileSync('convert', ['png:-', '-colorspace', 'Gray', '-format', '%[fx:mean]', 'info:'], { input: png, encoding: 'utf8' }));

async function main() {
  if (!process.env.DISPLAY) throw new Error('no X display: run under xvfb-run');
  const home = tempDir('desktop');
  const root = join(home, 'Music', 'Vellora');
  writeProject(join(root, 'Acme Records', 'Nightfall'), { name: 'Nightfall', client: 'Acme Records', kind: 'Album' }, [
    'Sessions/01 Intro/Intro.rpp',
    'Sessions/02 Dusk/Dusk_v2.rpp',
  ]);
  writeProject(join(root, 'Acme Records', 'Harbour Lights'), { name: 'Harbour Lights', client: 'Acme Records', status: 'On hold' }, ['Harbour.rpp']);
  writeProject(join(root, 'Blue Fern', 'Glass Season'), { name: 'Glass Season', client: 'Blue Fern', category: 'Podcast' }, ['Episode One.rpp']);

  const serve = await startVellora(home);
  try {
    const dark = await serve.call('set_theme', { theme: 'dark' });
    if (!dark.ok) throw new Error(`set_theme: ${JSON.stringify(dark.value)}`);
    const added = await serve.call('add_root', { path: root, kind: 'library' });
    if (!added.ok) throw new Error(`add_root: ${JSON.stringify(added.value)}`);
    await waitFor(async () => {
      const r = await serve.call('list_projects');
      return r.ok && r.value.length === 3;
    }, 'the projects in the catalogue');
  } finally {
    await serve.stop();
  }

  const env = { ...process.env, HOME: home, ASAN_OPTIONS: 'detect_leaks=0', WEBKIT_DISABLE_COMPOSITING_MODE: '1' };
  delete env.XDG_DATA_HOME;
  const app = spawn(binary, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  app.stdout.on('data', (d) => (output += d));
  app.stderr.on('data', (d) => (output += d));
  let exited = null;
  app.on('exit', (code) => (exited = code));
  try {
    await waitFor(() => {
      if (exited !== null) throw new Error(`vellora exited with ${exited}:\n${output}`);
      return execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' }).includes('"Vellora"');
    }, 'the main window', 60000);
    // From the moment the window is there until the page is drawn, it shows the saved dark
    // theme: no light or white frame while the page loads.
    const windowId = await waitFor(
      () => /(0x[0-9a-f]+) "Vellora":/.exec(execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' }))?.[1],
      'the main window by its title',
    );
    let brightest = 0;
    const watchStart = setInterval(() => {
      try {
        brightest = Math.max(brightest, brightness(execFileSync('import', ['-silent', '-window', windowId, 'png:-'])));
      } catch {
        // Not mapped yet: nothing to see.
      }
    }, 150);
    // The page has settled when two captures half a second apart are the same and show a drawn
    // page: a window that is still black or blank also stays the same, and keys sent to it are lost.
    const settled = (what) => {
      let last = null;
      return waitFor(async () => {
        if (exited !== null) throw new Error(`vellora exited with ${exited}:\n${output}`);
        await new Promise((r) => setTimeout(r, 500));
        const png = execFileSync('import', ['-silent', '-window', 'root', 'png:-']);
        const same = last !== null && png.equals(last);
        last = png;
        return same && colours(png) > 50 && png;
      }, what, 45000);
    };
    const folder = join(buildDir, 'screenshots');
    mkdirSync(folder, { recursive: true });
    const library = await settled('the library to be drawn').finally(() => clearInterval(watchStart));
    brightest = Math.max(brightest, brightness(execFileSync('import', ['-silent', '-window', windowId, 'png:-'])));
    if (brightest > 0.5) throw new Error(`the dark-themed window showed a light frame while starting (brightness ${brightest})`);
    assertMapped(windowId);
    assertDrawn(execFileSync('import', ['-silent', '-window', windowId, 'png:-']), 'the library in the main window');
    const file = join(folder, 'library-desktop.png');
    writeFileSync(file, library);
    console.log(`screenshot of the library in the desktop window: ${file}`);

    const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' });
    // Events from the XTEST extension, as a real pointer and keyboard make them: GTK ignores
    // events sent to a window directly. A click on an empty part of the page gives the web view
    // the keyboard; there is no window manager under Xvfb to do it.
    const id = xdotool('search', '--onlyvisible', '--name', '^Vellora$').trim().split('\n')[0];
    const geometry = Object.fromEntries(
      xdotool('getwindowgeometry', '--shell', id)
        .trim()
        .split('\n')
        .map((line) => line.split('='))
        .map(([k, v]) => [k, Number(v)]),
    );
    xdotool('mousemove', '--sync', String(geometry.X + geometry.WIDTH - 60), String(geometry.Y + geometry.HEIGHT - 40));
    xdotool('click', '1');
    xdotool('key', 'ctrl+k');
    await settled('the search palette');
    xdotool('type', '--delay', '40', 'Nightfall');
    await settled('the palette to find the project');
    xdotool('key', 'Return');
    const project = await settled('the project view to be drawn');
    if (project.equals(library)) throw new Error('the window still shows the library after choosing a project');
    assertDrawn(execFileSync('import', ['-silent', '-window', windowId, 'png:-']), 'the project view in the main window');
    const projectFile = join(folder, 'project-desktop.png');
    writeFileSync(projectFile, project);
    console.log(`screenshot of the project view in the desktop window: ${projectFile}`);
    return 0;
  } finally {
    if (exited === null) {
      app.kill('SIGTERM');
      const timer = setTimeout(() => app.kill('SIGKILL'), 5000);
      await new Promise((r) => app.on('exit', r));
      clearTimeout(timer);
    }
  }
}

process.exitCode = await main().catch((e) => {
  console.error(e);
  return 1;
});
