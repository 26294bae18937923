// The organize view in Chromium against `vellora --serve`, on a library and a folder of loose
// songs the test writes: one song organised into the library through the review dialog, seen
// in the library, then the run undone and the folders back as they were.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import {
  existsSync,
  openStartedPage,
  screenshot,
  startScreen,
  writeProject,
  writeSession,
} from './harness.mjs';
import { userDoubleClick } from './clicks.mjs';

let screen;
let vellora;
let browser;
let music;
let library;
const errors = [];

/** Every file and folder under `folder` with its contents, for comparing trees. */
function tree(folder) {
  const out = [];
  const walk = (dir) => {
    for (const name of readdirSync(dir).sort()) {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) {
        out.push(`${relative(folder, path)}/`);
        walk(path);
      } else {
        out.push(`${relative(folder, path)} ${readFileSync(path, 'latin1')}`);
      }
    }
  };
  walk(folder);
  return out;
}

/** A REAPER project with one item on one track, naming its media on a FILE line as REAPER does. */
const withMedia = (file) =>
  `  <TRACK\n    NAME Vocals\n    <ITEM\n      POSITION 0\n      <SOURCE WAVE\n        FILE "${file}" 1\n      >\n    >\n  >\n`;

let before_;

before(async () => {
  screen = await startScreen('organize-home', {
    prepare: (home) => {
      music = join(home, 'Music');
      library = join(music, 'Vellora');
      writeProject(join(library, 'Acme Records', 'Night Drive'), { name: 'Night Drive', client: 'Acme Records' }, [
        'Night Drive.rpp',
      ]);
      // Two unrelated songs saved side by side: each is its own loose candidate.
      const loose = join(music, 'Old Stuff');
      writeSession(join(loose, 'Dusk.rpp'), withMedia('Dusk vocals.wav'));
      writeSession(join(loose, 'Morning Glory.rpp'));
      writeFileSync(join(loose, 'Dusk vocals.wav'), 'RIFF....WAVE');
      before_ = tree(music);
    },
    roots: [
      ['Music/Vellora', 'library'],
      ['Music/Old Stuff', 'index'],
    ],
    until: [
      async (vellora) => {
        const r = await vellora.call('organize_candidates');
        return r.ok && r.value.candidates.length === 2;
      },
      'the two loose songs as candidates',
    ],
  });
  ({ vellora, browser } = screen);
});

after(() => screen?.stop());

test('a loose song is organised into the library through the review dialog, then undone', async () => {
  const page = await openStartedPage(browser, vellora.url, errors);
  await page.getByRole('button', { name: 'Organize, 2 suggestions' }).click();
  await page.getByRole('heading', { name: 'Organize', level: 1 }).waitFor();

  const dusk = page.getByRole('listitem', { name: 'Dusk' });
  await dusk.waitFor();
  const glory = page.getByRole('listitem', { name: 'Morning Glory' });
  assert.match(await dusk.textContent(), /Loose file · 1 session · saved/);
  assert.match(await dusk.textContent(), /Old Stuff \(shared folder\)/);
  assert.ok(await dusk.getByRole('radio', { name: /^Give it its own project/ }).isChecked());
  await page.getByText('2 × give it its own project').waitFor();

  await glory.getByText('Leave as it is').click();
  await dusk.getByLabel('Client or artist').fill('Acme Records');
  await screenshot(page, 'organize-before-run.png');
  // Each button below is double clicked as a hand does it, and acts once.
  await userDoubleClick(page, page.getByRole('button', { name: 'Review 1 change' }));
  const dialog = page.getByRole('dialog', { name: 'Organize 1 item?' });
  await dialog.waitFor();
  assert.match(await dialog.textContent(), /Dusk for Acme Records\s*Give it its own project/);
  await screenshot(page, 'organize-review.png');
  await userDoubleClick(page, dialog.getByRole('button', { name: 'Organize' }));
  await page.getByText('Organized 1 item').waitFor();
  await page.getByText(/^1 project set up · \d+ moved · 0 copied$/).waitFor();
  await dusk.waitFor({ state: 'detached' });
  const project = join(library, 'Acme Records', 'Dusk');
  assert.ok(existsSync(join(project, '.vellora', 'project.json')), 'the new project has its record');
  assert.ok(!existsSync(join(music, 'Old Stuff', 'Dusk.rpp')), 'the session moved out of the shared folder');
  assert.ok(existsSync(join(music, 'Old Stuff', 'Morning Glory.rpp')), 'the song left alone stays');
  await screenshot(page, 'organize-after-run.png');

  // The library, in a second window on the same program, shows the new project under its client.
  const other = await page.context().newPage();
  other.on('pageerror', (e) => errors.push(e.message));
  await other.goto(vellora.url);
  const card = other.locator('.card', { hasText: 'Dusk' });
  await card.waitFor();
  assert.match(await other.locator('.lib-group', { has: card }).textContent(), /Acme Records/);
  await screenshot(other, 'organize-library-after-run.png');

  await userDoubleClick(page, page.getByRole('button', { name: 'Undo all of this' }));
  await page.getByText(/^Undone \(\d+ steps\)$/).waitFor();
  await dusk.waitFor();
  assert.equal(await page.getByRole('button', { name: 'Undo all of this' }).count(), 0);
  assert.deepEqual(tree(music), before_);
  await card.waitFor({ state: 'detached' });
  await screenshot(page, 'organize-after-undo.png');
  const batches = (await vellora.call('journal_list')).value;
  assert.deepEqual(
    batches.map((b) => b.undone),
    [true],
    'one run, undone once',
  );
  assert.equal(await page.locator('.toast.bad').count(), 0);
  assert.deepEqual(errors, []);
  await page.context().close();
});
