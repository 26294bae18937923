// The main window in Chromium against `vellora --serve`, with a library the test makes on disk.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import {
  openPage,
  openStartedPage,
  projectsListed,
  startScreen,
  startVellora,
  tempDir,
  waitFor,
  writeProject,
  writeSession,
} from './harness.mjs';

let screen;
let vellora;
let browser;
let libraryRoot;
const errors = [];

before(async () => {
  screen = await startScreen('home', {
    prepare: (home) => {
      libraryRoot = join(home, 'Music', 'Vellora');
      writeProject(join(libraryRoot, 'Acme Records', 'Nightfall'), { name: 'Nightfall', client: 'Acme Records', category: 'Music', kind: 'Album' }, [
        'Sessions/01 Intro/Intro.rpp',
        'Sessions/02 Dusk/Dusk_v2.rpp',
      ]);
      writeProject(join(libraryRoot, 'Acme Records', 'Harbour Lights'), { name: 'Harbour Lights', client: 'Acme Records', category: 'Music', status: 'On hold' }, [
        'Harbour.rpp',
      ]);
      writeProject(join(libraryRoot, 'Blue Fern', 'Glass Season'), { name: 'Glass Season', client: 'Blue Fern', category: 'Podcast' }, [
        'Episode One.rpp',
      ]);
      writeProject(join(libraryRoot, 'Blue Fern', 'Old Jingle'), { name: 'Old Jingle', client: 'Blue Fern', category: 'Music', status: 'Archived' }, [
        'Jingle.rpp',
      ]);
      writeSession(join(libraryRoot, 'Loose Ideas', 'Sketch 14.rpp'));
    },
    roots: [['Music/Vellora', 'library']],
    until: projectsListed(4),
  });
  ({ vellora, browser } = screen);
});

after(() => screen?.stop());

const cardNames = (page) => page.locator('.card .card-name').allTextContents();
const groupNames = (page) => page.locator('.group-head h2').allTextContents();

test('the splash clears and the library shows the projects grouped by client', async () => {
  const page = await openStartedPage(browser, vellora.url, errors);
  await page.getByRole('heading', { name: 'Library', level: 1 }).waitFor();
  // The tab's icon is the app's own, served with the pages, so no browser asks for a missing
  // /favicon.ico.
  const icon = await page.evaluate(() => document.querySelector('link[rel="icon"]')?.href);
  assert.ok(icon, 'the page names its icon');
  assert.equal((await fetch(icon)).headers.get('content-type'), 'image/svg+xml');
  await page.locator('.card').first().waitFor();
  assert.deepEqual(new Set(await groupNames(page)), new Set(['Acme Records', 'Blue Fern']));
  // The default filter shows open projects: Active and On hold, not Archived.
  assert.deepEqual(new Set(await cardNames(page)), new Set(['Nightfall', 'Harbour Lights', 'Glass Season']));
  const nightfall = page.locator('.card', { hasText: 'Nightfall' });
  assert.match(await nightfall.textContent(), /2 sessions/);
  assert.match(await nightfall.textContent(), /Music · Album/i);
  assert.match(await page.locator('.group-head', { hasText: 'Acme Records' }).textContent(), /2 projects/);
  assert.deepEqual(errors, []);
  await page.context().close();
});

test('filters and the sort change the cards and survive a reload, the query does not', async () => {
  const page = await openPage(browser, vellora.url, errors);
  await page.locator('.card').first().waitFor();
  await page.getByLabel('Status').selectOption('all');
  await page.getByLabel('Sort').selectOption('name');
  await page.getByRole('button', { name: 'By client' }).click();
  await waitFor(async () => (await cardNames(page)).length === 4, 'every project shown');
  assert.deepEqual(await cardNames(page), ['Glass Season', 'Harbour Lights', 'Nightfall', 'Old Jingle']);
  assert.equal(await page.locator('.group-head').count(), 0);
  await page.getByRole('button', { name: 'Music', exact: true }).click();
  await waitFor(async () => (await cardNames(page)).join() === 'Harbour Lights,Nightfall,Old Jingle', 'Music only');
  await page.getByLabel('Filter projects by name').fill('night');
  await waitFor(async () => (await cardNames(page)).join() === 'Nightfall', 'the query applied');
  assert.match(await page.locator('.filter-count').textContent(), /1 of 4 projects/);

  await page.reload();
  await page.locator('.card').first().waitFor();
  assert.equal(await page.getByLabel('Filter projects by name').inputValue(), '');
  assert.deepEqual(await cardNames(page), ['Harbour Lights', 'Nightfall', 'Old Jingle']);
  assert.equal(await page.getByLabel('Sort').inputValue(), 'name');

  await page.getByRole('button', { name: 'Clear filters' }).first().click();
  await waitFor(async () => (await groupNames(page)).length === 2, 'grouping back on');
  assert.equal(await page.getByLabel('Sort').inputValue(), 'recent');
  assert.deepEqual(errors, []);
  await page.context().close();
});

test('the palette finds a session and a project', async () => {
  const page = await openPage(browser, vellora.url, errors);
  await page.locator('.card').first().waitFor();
  await page.keyboard.press('Control+k');
  const dialog = page.getByRole('dialog', { name: 'Search' });
  await dialog.waitFor();
  await page.keyboard.type('sketch');
  await dialog.locator('.pal-row', { hasText: 'Sketch 14.rpp' }).waitFor();
  assert.match(await dialog.locator('.pal-row').first().textContent(), /RPR/);
  await page.getByRole('textbox', { name: 'Search projects, sessions and actions' }).fill('glass');
  await dialog.locator('.pal-row', { hasText: 'Glass Season' }).waitFor();
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  assert.deepEqual(errors, []);
  await page.context().close();
});

test('the theme switches, is stored by the back end and survives a reload', async () => {
  const dark = await vellora.call('set_theme', { theme: 'dark' });
  assert.ok(dark.ok, JSON.stringify(dark.value));
  const page = await openStartedPage(browser, vellora.url, errors);
  const theme = () => page.evaluate(() => document.documentElement.dataset.theme);
  await waitFor(async () => (await theme()) === 'dark', 'the dark theme');
  await page.getByRole('button', { name: 'Switch to light mode' }).click();
  assert.equal(await theme(), 'light');
  await waitFor(async () => (await vellora.call('get_settings')).value.theme === 'light', 'the stored theme');
  await page.reload();
  assert.equal(await theme(), 'light');
  await page.getByRole('button', { name: 'Switch to dark mode' }).waitFor();
  // A fresh window without local storage takes the stored preference from the back end.
  const other = await openPage(browser, vellora.url, errors);
  await waitFor(async () => (await other.evaluate(() => document.documentElement.dataset.theme)) === 'light', 'the light theme');
  await page.getByRole('button', { name: 'Switch to dark mode' }).click();
  // "theme-changed" reaches the other window too.
  await waitFor(async () => (await other.evaluate(() => document.documentElement.dataset.theme)) === 'dark', 'the theme event');
  assert.deepEqual(errors, []);
  await page.context().close();
  await other.context().close();
});

test('a session written to disk updates the cards', async () => {
  const page = await openPage(browser, vellora.url, errors);
  const card = page.locator('.card', { hasText: 'Glass Season' });
  await card.waitFor();
  assert.match(await card.textContent(), /1 session(?!s)/);
  writeSession(join(libraryRoot, 'Blue Fern', 'Glass Season', 'Episode Two.rpp'));
  await waitFor(async () => /2 sessions/.test(await card.textContent()), 'the card to count the new session', 30000);
  assert.deepEqual(errors, []);
  await page.context().close();
});

test('an empty library asks for its folder, which the user can type in the browser', async () => {
  const home = tempDir('home-empty');
  const folder = join(home, 'Projects');
  writeProject(join(folder, 'Solo', 'First Song'), { name: 'First Song', client: 'Solo' }, ['First Song.rpp']);
  const fresh = await startVellora(home);
  try {
    const page = await openPage(browser, fresh.url, errors);
    await page.getByRole('heading', { name: 'Choose where your projects live' }).waitFor();
    await page.getByRole('button', { name: 'Choose library folder' }).click();
    await page.getByLabel('Folder path').fill(folder);
    await page.getByRole('button', { name: 'Choose', exact: true }).click();
    await page.getByText('Library folder added. Scanning…').waitFor();
    await page.locator('.card', { hasText: 'First Song' }).waitFor({ timeout: 30000 });
    assert.equal(await page.getByRole('heading', { name: 'Choose where your projects live' }).count(), 0);
    assert.deepEqual(errors, []);
    await page.context().close();
  } finally {
    await fresh.stop();
  }
});
