// The new-project dialog and the templates screen in Chromium against `vellora --serve`:
// projects made through the dialog, a REAPER template built on the screen and used for the
// first session of a new project. Screenshots go under build/screenshots for people to look at.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { buildDir, existsSync, openStartedPage, startScreen, waitFor } from './harness.mjs';

let screen;
let vellora;
let browser;
let libraryRoot;
const errors = [];
const shots = join(buildDir, 'screenshots');

before(async () => {
  mkdirSync(shots, { recursive: true });
  screen = await startScreen('templates-home', {
    prepare: (home) => {
      libraryRoot = join(home, 'Music', 'Vellora');
      mkdirSync(libraryRoot, { recursive: true });
    },
    roots: [['Music/Vellora', 'library']],
  });
  ({ vellora, browser } = screen);
});

after(() => screen?.stop());

async function openApp() {
  const page = await openStartedPage(browser, vellora.url, errors);
  return page;
}

async function newProject(page, client, name, units) {
  await page.getByRole('button', { name: 'Library' }).click();
  await page.getByRole('heading', { name: 'Library', level: 1 }).waitFor();
  await page.getByRole('button', { name: 'New project' }).first().click();
  const dialog = page.getByRole('dialog', { name: 'New project' });
  await dialog.waitFor();
  await dialog.getByRole('button', { name: 'Album or EP', pressed: true }).waitFor();
  await dialog.getByLabel('Client or artist').fill(client);
  await dialog.getByLabel('Project name').fill(name);
  await dialog.getByLabel('Tracks, one per line').fill(units.join('\n'));
  return dialog;
}

async function projectNamed(name) {
  return waitFor(async () => {
    const r = await vellora.call('list_projects');
    return r.ok && r.value.find((p) => p.meta.name === name);
  }, `project ${name} in the catalogue`);
}

test('a project made through the dialog has its folders, units and first sessions', async () => {
  const page = await openApp();
  const dialog = await newProject(page, 'Nova', 'Blue Hour', ['Intro', '', 'Second song']);
  await dialog.getByText('2 tracks, numbered 01, 02…').waitFor();
  await dialog.getByText(`${libraryRoot}/Nova/Blue Hour`).waitFor();
  await page.screenshot({ path: join(shots, 'new-project-dialog.png') });
  await dialog.getByRole('button', { name: 'Create project' }).click();
  await dialog.waitFor({ state: 'detached' });

  const project = await projectNamed('Blue Hour');
  assert.equal(project.path, join(libraryRoot, 'Nova', 'Blue Hour'));
  assert.deepEqual(
    project.meta.units.map((u) => u.folder),
    ['01 Intro', '02 Second song'],
  );
  assert.equal(project.meta.daw, 'reaper');
  const first = join(project.path, 'Sessions', '01 Intro', 'Intro_v001.rpp');
  assert.ok(existsSync(first), first);
  // The shell shows the new project.
  await page.getByRole('region', { name: 'Blue Hour' }).waitFor();
  const settings = await vellora.call('get_settings');
  assert.equal(settings.value['new.daw'], 'reaper');
  assert.deepEqual(errors, []);
  await page.context().close();
});

test('a REAPER template built on the templates screen starts the first session of a new project', async () => {
  const page = await openApp();
  await page.getByRole('button', { name: 'Templates' }).click();
  await page.getByRole('heading', { name: 'Templates', level: 1 }).waitFor();
  await page.getByText('No templates yet').waitFor();

  // A preset first, so the one built here has to be made the default.
  await page.getByRole('button', { name: 'New template' }).click();
  await page.getByRole('menuitem', { name: 'RPR Mixing' }).click();
  await page.getByLabel('Track 3 name').waitFor();
  await page.getByRole('button', { name: 'New template' }).click();
  await page.getByRole('menuitem', { name: 'RPR Blank REAPER template' }).click();
  await waitFor(async () => (await page.getByLabel('Track 1 name').inputValue()) === 'Track 1', 'the blank template');

  await page.getByLabel('Name', { exact: true }).fill('Drum kit');
  const names = ['Drums', 'Kick', 'Snare', 'OH L', 'OH R'];
  for (let i = 1; i < names.length; i++) await page.getByRole('button', { name: 'Add track' }).click();
  for (let i = 0; i < names.length; i++) {
    await page.getByLabel(`Track ${i + 1} name`).fill(names[i]);
    if (i > 0) await page.getByRole('button', { name: 'Toggle folder' }).nth(i).click();
  }
  await page.getByRole('button', { name: 'Colour of Drums' }).click();
  await page.getByRole('menuitem', { name: '#d4645a' }).click();
  await page.getByRole('button', { name: 'Save' }).click();
  await page.getByText('Template saved').waitFor();
  await page.getByRole('button', { name: 'Make default' }).click();
  await page.getByText('Now the default').waitFor();
  await page.getByRole('button', { name: 'Make default' }).waitFor({ state: 'detached' });
  await page.screenshot({ path: join(shots, 'templates-screen.png') });

  const listed = await vellora.call('daw_templates_list');
  const kit = listed.value.find((x) => x.name === 'Drum kit');
  assert.ok(kit?.isDefault, JSON.stringify(listed.value));
  assert.deepEqual(
    kit.reaper.tracks.map((x) => [x.name, x.child]),
    names.map((n, i) => [n, i > 0]),
  );

  const dialog = await newProject(page, 'Nova', 'Kit Test', ['Groove']);
  const select = dialog.locator('label', { hasText: 'Template' }).last().locator('select');
  await waitFor(async () => (await select.inputValue()) === kit.path, 'the default template chosen');
  await dialog.getByText('Copies your template.').waitFor();
  await page.screenshot({ path: join(shots, 'new-project-from-template.png') });
  await dialog.getByRole('button', { name: 'Create project' }).click();
  await dialog.waitFor({ state: 'detached' });

  const project = await projectNamed('Kit Test');
  const session = join(project.path, 'Sessions', '01 Groove', 'Groove_v001.rpp');
  const parsed = await vellora.call('parse_session', { path: session });
  assert.ok(parsed.ok, JSON.stringify(parsed.value));
  assert.equal(parsed.value.trackCount, names.length);
  const text = readFileSync(session, 'utf8');
  assert.deepEqual(
    [...text.matchAll(/^ {4}NAME (.*)$/gm)].map((m) => m[1].replace(/^"(.*)"$/, '$1')),
    names,
  );
  assert.deepEqual(
    [...text.matchAll(/^ {4}ISBUS (.*)$/gm)].map((m) => m[1]),
    ['1 1', '0 0', '0 0', '0 0', '2 -1'],
  );
  assert.deepEqual(errors, []);
  await page.context().close();
});
