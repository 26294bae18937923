// The new session box in Chromium against `vellora --serve`: a project whose units have no
// sessions yet gets them through the box. The DAWs are desktop entries in the test's own
// application folder whose program writes its arguments to a marker file; a stand-in for the
// desktop's opener on PATH records what it was asked to open.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { buildDir, existsSync, launchBrowser, openPage, startVellora, tempDir, waitFor, writeSession } from './harness.mjs';

let vellora;
let browser;
let home;
let project;
let markers;
const errors = [];
const shots = join(buildDir, 'screenshots');

function fakeDaw(apps, program, file, name, marker) {
  writeFileSync(join(apps, file), `[Desktop Entry]\nType=Application\nName=${name}\nExec=${program} ${marker} %f\n`);
}

/** What the fake DAW `marker` was last started with. */
const launched = (marker) => (existsSync(join(markers, marker)) ? readFileSync(join(markers, marker), 'utf8') : '');

before(async () => {
  home = tempDir('newsession');
  markers = join(home, 'markers');
  mkdirSync(markers, { recursive: true });
  const program = join(home, 'record-launch');
  writeFileSync(program, `#!/bin/sh\nprintf '%s\\n' "$@" > '${markers}'/"$1"\n`);
  chmodSync(program, 0o755);
  const apps = join(home, '.local', 'share', 'applications');
  mkdirSync(apps, { recursive: true });
  fakeDaw(apps, program, 'reaper.desktop', 'REAPER', 'reaper');
  fakeDaw(apps, program, 'bitwig.desktop', 'Bitwig Studio 5', 'bitwig');
  const system = join(home, 'system');
  mkdirSync(join(system, 'applications'), { recursive: true });
  const bin = join(home, 'bin');
  mkdirSync(bin, { recursive: true });
  writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${join(home, 'opened.txt')}'\n`);
  chmodSync(join(bin, 'xdg-open'), 0o755);

  vellora = await startVellora(home, {
    PATH: `${bin}:${process.env.PATH}`,
    XDG_DATA_DIRS: system,
    DBUS_SESSION_BUS_ADDRESS: '',
  });
  browser = await launchBrowser();
  mkdirSync(shots, { recursive: true });
  const root = join(home, 'Music', 'Vellora');
  mkdirSync(root, { recursive: true });
  assert.ok((await vellora.call('add_root', { path: root, kind: 'library' })).ok);
  const made = await vellora.call('create_project', {
    input: { root, templateId: 'music-album', client: 'Nova', name: 'Blue', units: ['Rain', 'Dust', 'Sand'] },
  });
  assert.ok(made.ok, JSON.stringify(made.value));
  project = made.value.path;
  // Two REAPER starting sessions, so the box offers a choice between them.
  for (const name of ['Kit', 'Band']) {
    const file = join(home, 'templates', `${name}.rpp`);
    writeSession(file, `  <TRACK\n    NAME ${name}\n  >\n`);
    assert.ok((await vellora.call('daw_template_import', { path: file, name })).ok);
  }
  writeFileSync(join(home, 'templates', 'Empty.als'), 'an empty Live set');
});

after(async () => {
  await browser?.close();
  await vellora?.stop();
});

async function openUnit(page, name) {
  await page.getByRole('row').filter({ hasText: name }).getByText(name, { exact: true }).click();
  const drawer = page.getByRole('complementary', { name });
  return { drawer, box: drawer.getByRole('region', { name: 'Start a session' }) };
}

test('the box makes each unit its first session, the way the chosen DAW allows', async () => {
  const page = await openPage(browser, vellora.url, errors);
  await page.locator('.card', { hasText: 'Blue' }).click();
  await page.getByRole('heading', { name: 'Blue', level: 1 }).waitFor();
  const sessions = join(project, 'Sessions');

  // Rain in Ableton Live: nothing Vellora can write, so the box offers the ways out.
  let { drawer, box } = await openUnit(page, 'Rain');
  const daw = box.getByRole('combobox', { name: 'DAW' });
  assert.equal(await daw.inputValue(), 'reaper');
  await box.getByText('Copies your starting session.').waitFor();
  await daw.selectOption('ableton');
  await box.getByText('Needs one empty session of yours to copy.').waitFor();
  await box.getByRole('button', { name: 'Create and open' }).click();
  await box.getByText(/^Vellora can't write Ableton Live files itself\./).waitFor();
  await page.screenshot({ path: join(shots, 'new-session-needs-template.png') });
  await box.getByRole('button', { name: 'Open Ableton Live' }).click();
  await page.getByText(/^No desktop entry for Ableton Live was found on this computer/).waitFor();
  await box.getByRole('button', { name: 'Choose a starting session…' }).click();
  const prompt = page.getByRole('dialog', { name: 'Choose an empty Ableton Live session to start from' });
  await prompt.getByRole('textbox').fill(join(home, 'templates', 'Empty.als'));
  await prompt.getByRole('textbox').press('Enter');
  await page.getByText('Started from your Ableton Live template. Opening Ableton Live…').waitFor();
  await drawer.getByRole('button', { name: 'Open v001' }).waitFor({ timeout: 30000 });
  assert.equal(readFileSync(join(sessions, '01 Rain', 'Rain_v001.als'), 'utf8'), 'an empty Live set');

  // Dust as a DAWproject file, opened in Bitwig Studio.
  ({ drawer, box } = await openUnit(page, 'Dust'));
  await box.getByRole('combobox', { name: 'DAW' }).selectOption('bitwig');
  await box.getByText('A DAWproject file that Bitwig Studio opens.').waitFor();
  await box.getByRole('button', { name: 'Create and open' }).click();
  await box.getByText(/^In Bitwig Studio, save it as a Bitwig Studio project into the same folder/).waitFor();
  await box.getByRole('button', { name: 'Open again' }).waitFor();
  const dawproject = join(sessions, '02 Dust', 'Dust_v001.dawproject');
  await waitFor(() => launched('bitwig').includes(dawproject), 'Bitwig Studio started with the file');

  // Sand from the chosen one of two REAPER starting sessions, opened in REAPER.
  ({ drawer, box } = await openUnit(page, 'Sand'));
  await box.getByRole('combobox', { name: 'Or start from' }).selectOption({ label: 'Band' });
  await page.getByText('Started from your REAPER template. Opening REAPER…').waitFor();
  const sand = join(sessions, '03 Sand', 'Sand_v001.rpp');
  await waitFor(() => launched('reaper').includes(sand), 'REAPER started with the new session');
  assert.match(readFileSync(sand, 'utf8'), /NAME Band/);
  await drawer.getByRole('button', { name: 'Open v001' }).waitFor({ timeout: 30000 });
  await page.screenshot({ path: join(shots, 'new-session-made.png') });
  assert.deepEqual(errors, []);
});
