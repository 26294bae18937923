// The project view, its session drawer and the sessions view in Chromium against
// `vellora --serve`, on a library the test writes. A stand-in for the desktop's opener on PATH
// records what it was asked to open. Screenshots go under build/screenshots (never compared).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, renameSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  buildDir,
  launchBrowser,
  openPage,
  startVellora,
  tempDir,
  waitFor,
  writeProject,
  writeSession,
} from './harness.mjs';

let vellora;
let browser;
let root;
let project;
let opened;
const errors = [];
const shots = join(buildDir, 'screenshots');

/** A short silent mono WAV file. */
function writeWav(path, frames = 4800) {
  const data = frames * 2;
  const b = Buffer.alloc(44 + data);
  b.write('RIFF', 0);
  b.writeUInt32LE(36 + data, 4);
  b.write('WAVEfmt ', 8);
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20);
  b.writeUInt16LE(1, 22);
  b.writeUInt32LE(48000, 24);
  b.writeUInt32LE(96000, 28);
  b.writeUInt16LE(2, 32);
  b.writeUInt16LE(16, 34);
  b.write('data', 36);
  b.writeUInt32LE(data, 40);
  writeFileSync(path, b);
}

const itemWith = (file) =>
  `  <TRACK\n    NAME Guitar\n    <ITEM\n      POSITION 0\n      LENGTH 0.1\n      <SOURCE WAVE\n        FILE "${file}"\n      >\n    >\n  >\n`;

before(async () => {
  const home = tempDir('views');
  root = join(home, 'Music', 'Vellora');
  project = join(root, 'Acme Records', 'Nightfall');
  writeProject(
    project,
    {
      name: 'Nightfall',
      client: 'Acme Records',
      template: 'album',
      stages: ['Writing', 'Mixing', 'Mastered'],
      units: [
        { number: '01', name: 'Intro', stage: 'Mixing', folder: '01 Intro' },
        { number: '02', name: 'Dusk', stage: 'Writing', folder: '02 Dusk' },
      ],
    },
    ['Sessions/01 Intro/Intro_v1.rpp', 'Sessions/01 Intro/Intro_v2.rpp'],
  );
  mkdirSync(join(project, 'Sessions', '02 Dusk'), { recursive: true });
  // A session outside the units that uses a file from outside the project.
  const outside = join(home, 'Downloads');
  mkdirSync(outside, { recursive: true });
  writeWav(join(outside, 'riff.wav'));
  writeSession(join(project, 'Jam.rpp'), itemWith(join(outside, 'riff.wav')));
  writeProject(join(root, 'Blue Fern', 'Glass Season'), { name: 'Glass Season', client: 'Blue Fern' }, ['Dusk chorus.rpp']);
  writeFileSync(join(root, 'Blue Fern', 'Glass Season', 'Dusk remix.als'), 'not really a set');

  const bin = join(home, 'bin');
  mkdirSync(bin, { recursive: true });
  opened = join(home, 'opened.txt');
  writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${opened}'\n`);
  chmodSync(join(bin, 'xdg-open'), 0o755);

  vellora = await startVellora(home, { PATH: `${bin}:${process.env.PATH}`, DBUS_SESSION_BUS_ADDRESS: '' });
  browser = await launchBrowser();
  mkdirSync(shots, { recursive: true });
  const added = await vellora.call('add_root', { path: root, kind: 'library' });
  assert.ok(added.ok, `add_root: ${JSON.stringify(added.value)}`);
  await waitFor(async () => {
    const r = await vellora.call('search_sessions', { query: '', daw: null, limit: 100 });
    return r.ok && r.value.length === 5;
  }, 'the five sessions in the catalogue');
});

after(async () => {
  await browser?.close();
  await vellora?.stop();
});

async function openNightfall() {
  const page = await openPage(browser, vellora.url, errors);
  await page.locator('.card', { hasText: 'Nightfall' }).click();
  await page.getByRole('heading', { name: 'Nightfall', level: 1 }).waitFor();
  return page;
}

test('a project shows its units, stages and sessions, with the first unit in the drawer', async () => {
  const page = await openNightfall();
  const drawer = page.getByRole('complementary', { name: 'Intro' });
  await drawer.getByRole('button', { name: 'Open v002' }).waitFor();
  assert.equal(await page.getByRole('row').filter({ hasText: 'Dusk' }).getByText('No session yet').count(), 1);
  assert.equal(await page.getByLabel('Stage of Intro').inputValue(), 'Mixing');
  assert.match(await drawer.textContent(), /2 versions/);
  await page.getByRole('tab', { name: 'Other sessions (1)' }).click();
  await page.getByText('Jam.rpp').click();
  await page.getByRole('complementary', { name: 'Jam' }).waitFor();
  // One selection serves both tabs: back on the tracks nothing is selected until a row is clicked.
  await page.getByRole('tab', { name: 'Tracks' }).click();
  await page.getByRole('complementary').waitFor({ state: 'detached' });
  await page.getByRole('row').filter({ hasText: 'Intro' }).getByText('Intro', { exact: true }).click();
  await drawer.waitFor();
  await page.screenshot({ path: join(shots, 'project-view.png') });
  assert.deepEqual(errors, []);
  await page.context().close();
});

test('a note added in the drawer shows under the notes', async () => {
  const page = await openNightfall();
  const drawer = page.getByRole('complementary', { name: 'Intro' });
  await drawer.getByRole('textbox', { name: 'Note' }).fill('Vocals need another pass');
  await drawer.getByRole('button', { name: 'Add note' }).click();
  await drawer.locator('.note-list', { hasText: 'Vocals need another pass' }).waitFor();
  assert.equal(await drawer.getByRole('textbox', { name: 'Note' }).inputValue(), '');
  await page.screenshot({ path: join(shots, 'project-note.png') });
  assert.deepEqual(errors, []);
  await page.context().close();
});

test('a save shows up in the history and restores as the next version', async () => {
  const page = await openNightfall();
  const session = join(project, 'Sessions', '01 Intro', 'Intro_v2.rpp');
  // Saved the way DAWs save: a new file renamed over the old one.
  const temporary = join(project, 'Sessions', 'save.tmp');
  writeFileSync(temporary, '<REAPER_PROJECT 0.1 "7.0/linux-x86_64" 1700000001\n  TEMPO 96 4 4\n>\n');
  const now = Date.now() / 1000;
  utimesSync(temporary, now, now);
  renameSync(temporary, session);
  const history = page.getByRole('region', { name: 'History' });
  await history.waitFor({ timeout: 30000 });
  await history.getByRole('button', { name: 'Restore' }).first().click();
  await page.getByText(/^Restored as Intro_v0*3\.rpp$/).waitFor();
  await page.getByRole('complementary', { name: 'Intro' }).getByRole('button', { name: 'Open v003' }).waitFor({ timeout: 30000 });
  await page.screenshot({ path: join(shots, 'project-history.png') });
  assert.deepEqual(errors, []);
  await page.context().close();
});

test("gathering a REAPER session's outside media leaves nothing outside or missing", async () => {
  const page = await openNightfall();
  await page.getByRole('tab', { name: 'Other sessions (1)' }).click();
  await page.getByText('Jam.rpp').click();
  const drawer = page.getByRole('complementary', { name: 'Jam' });
  const media = drawer.getByRole('region', { name: 'Media' });
  await media.getByText(/^1 media file outside the project/).waitFor();
  await media.getByRole('button', { name: 'Gather into project' }).click();
  await page.getByText(/^Gathered: /).waitFor();
  await media.getByText('Its one media file is inside the project').waitFor({ timeout: 30000 });
  assert.equal(await media.getByText(/missing file/).count(), 0);
  await drawer.getByRole('region', { name: 'Session read-out' }).getByText(/1 track/).waitFor();
  await page.screenshot({ path: join(shots, 'project-media.png') });
  assert.deepEqual(errors, []);
  await page.context().close();
});

test('the sessions view searches, filters by DAW and opens a session with the desktop opener', async () => {
  const page = await openPage(browser, vellora.url, errors);
  await page.getByRole('button', { name: 'All sessions' }).click();
  await page.getByRole('heading', { name: 'All sessions', level: 1 }).waitFor();
  const rows = page.getByRole('list', { name: 'Sessions' }).getByRole('listitem');
  await waitFor(async () => (await rows.count()) >= 5, 'every session listed');
  const search = page.getByRole('searchbox', { name: 'Search sessions' });
  // The project's name finds both of its sessions.
  await search.fill('glass');
  await waitFor(async () => (await rows.count()) === 2, 'the two sessions of Glass Season');
  const pills = page.getByRole('group', { name: 'Filter by DAW' });
  await pills.getByRole('button', { name: /^REAPER/ }).click();
  await waitFor(async () => (await rows.count()) === 1, 'only the REAPER one');
  assert.match(await rows.first().textContent(), /Dusk chorus\.rpp/);
  await page.screenshot({ path: join(shots, 'sessions-view.png') });

  await rows.first().getByRole('button', { name: 'Open' }).click();
  await page.getByText('Opening…').waitFor();
  const uri = `file://${encodeURI(join(root, 'Blue Fern', 'Glass Season', 'Dusk chorus.rpp'))}`;
  await waitFor(() => existsSync(opened) && readFileSync(opened, 'utf8').includes(`${uri}\n`), 'the opener to be called');
  await page.screenshot({ path: join(shots, 'sessions-open.png') });
  assert.deepEqual(errors, []);
  await page.context().close();
});
