// The first-run setup and the settings screen in Chromium against `vellora --serve`, in a fresh
// HOME with a music folder of projects and a loose song: the setup runs to the end and leaves a
// library that lists the projects; settings written on the settings screen read back after a
// reload; the Ardour port refuses numbers that aren't ports.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  openStartedPage,
  screenshot,
  startScreen,
  waitFor,
  writeProject,
  writeSession,
} from './harness.mjs';
import { focusedDialog, userDoubleClick } from './clicks.mjs';

let screen;
let vellora;
let browser;
let home;
const errors = [];

before(async () => {
  screen = await startScreen('settings-home', {
    firstRun: true,
    prepare: (folder) => {
      home = folder;
      const music = join(home, 'Music');
      writeProject(join(music, 'Acme Records', 'Night Drive'), { name: 'Night Drive', client: 'Acme Records' }, ['Night Drive.rpp']);
      writeProject(join(music, 'Nova Lane', 'Afterglow'), { name: 'Afterglow', client: 'Nova Lane' }, ['Afterglow.rpp']);
      writeSession(join(music, 'Old Stuff', 'Dusk.rpp'));
      mkdirSync(join(home, 'Projects'));
      mkdirSync(join(home, 'Backups'));
    },
  });
  ({ vellora, browser } = screen);
});

after(() => screen?.stop());

async function typePath(page, title, path) {
  const box = page.getByRole('dialog', { name: title });
  await box.getByRole('textbox', { name: 'Folder path' }).fill(path);
  await box.getByRole('button', { name: 'Choose' }).click();
}

/** A screenshot of the whole scrolling content: the window grows to its height for the shot. */
async function wholeScreen(page, name) {
  const height = await page.evaluate(() =>
    Math.max(
      window.innerHeight,
      ...[...document.querySelectorAll('.scroll, .onb-body')].map((e) => e.scrollHeight + window.innerHeight - e.clientHeight),
    ),
  );
  const size = page.viewportSize();
  await page.setViewportSize({ width: size.width, height: Math.min(height, 8000) });
  await screenshot(page, name);
  await page.setViewportSize(size);
}

const settings = async () => (await vellora.call('get_settings')).value;

test('a first start runs the setup to the end and lands on a library with the projects', async () => {
  const page = await openStartedPage(browser, vellora.url, errors);
  const setup = page.getByRole('dialog', { name: 'Set up Vellora' });
  await setup.getByRole('heading', { name: "Let's get your sessions in order." }).waitFor();
  await setup.getByRole('radio', { name: 'Light' }).click();
  await screenshot(page, 'onboarding-welcome-light.png');
  await setup.getByRole('radio', { name: 'Dark' }).click();
  await waitFor(async () => (await settings()).theme === 'dark', 'theme stored');
  await screenshot(page, 'onboarding-welcome-dark.png');
  await setup.getByRole('button', { name: 'Get started' }).click();

  // REAPER is chosen whatever this machine has installed, so the loose song is offered.
  const reaper = setup.getByRole('button', { name: /^REAPER/ });
  await reaper.waitFor();
  if ((await reaper.getAttribute('aria-pressed')) !== 'true') await reaper.click();
  await screenshot(page, 'onboarding-daws-dark.png');
  await setup.getByRole('button', { name: 'Continue' }).click();

  await setup.getByRole('heading', { name: 'Where should projects live?' }).waitFor();
  await setup.getByRole('button', { name: 'Choose folder…' }).click();
  await typePath(page, 'Choose or create the folder for your projects', join(home, 'Projects'));
  await setup.getByText(join(home, 'Projects'), { exact: true }).waitFor();
  await setup.getByRole('button', { name: 'Continue' }).click();

  await setup.getByRole('heading', { name: 'Find your existing sessions' }).waitFor();
  const musicBox = setup.getByRole('checkbox', { name: /^Music/ });
  await waitFor(() => musicBox.isChecked(), 'Music ticked');
  await setup.getByRole('button', { name: 'Scan', exact: true }).click();
  // The count names the DAWs it counted, which depend on what this machine has installed.
  await setup.getByText(/^Found 3 sessions( of .+)?\.$/).waitFor({ timeout: 30000 });
  assert.match(await setup.getByRole('status').textContent(), /1 isn't in a project yet/);
  await screenshot(page, 'onboarding-scan-dark.png');
  await setup.getByRole('button', { name: 'Review what I found' }).click();

  await setup.getByRole('heading', { name: 'Organize what was found' }).waitFor();
  const name = setup.getByRole('textbox', { name: 'Project name' });
  await name.first().waitFor();
  assert.deepEqual(await name.evaluateAll((fields) => fields.map((f) => f.value)), ['Old Stuff']);
  await screenshot(page, 'onboarding-review-dark.png');
  await setup.getByRole('button', { name: 'Continue' }).last().click();

  await setup.getByRole('heading', { name: "You're set." }).waitFor();
  await setup.getByText('Connect REAPER').waitFor();
  await setup.getByRole('button', { name: 'Open Vellora' }).click();
  await setup.waitFor({ state: 'detached' });

  await page.getByRole('heading', { name: 'Library', level: 1 }).waitFor();
  await page.getByText('Night Drive').first().waitFor();
  await page.getByText('Afterglow').first().waitFor();

  const s = await settings();
  assert.equal(s.onboarded, 'true');
  assert.ok(JSON.parse(s['daws.selected']).includes('reaper'));
  assert.equal(s['new.daw'], 'reaper');
  const roots = (await vellora.call('list_roots')).value;
  assert.deepEqual(
    roots.map((r) => [r.kind, r.path]).sort(),
    [
      ['index', join(home, 'Music')],
      ['library', join(home, 'Projects')],
    ],
  );

  await page.reload();
  await page.getByRole('status', { name: 'Vellora is starting' }).waitFor({ state: 'detached', timeout: 30000 });
  await page.getByText('Night Drive').first().waitFor();
  assert.equal(await page.getByRole('dialog', { name: 'Set up Vellora' }).count(), 0);
  assert.deepEqual(errors, []);
  await page.context().close();
});

test('settings written on the settings screen read back after a reload; the Ardour port must be a port', async () => {
  await vellora.call('set_setting', { key: 'onboarded', value: 'true' });
  const page = await openStartedPage(browser, vellora.url, errors);
  await page.getByRole('button', { name: 'Settings' }).click();
  await page.getByRole('heading', { name: 'Settings', level: 1 }).waitFor();

  const theme = page.getByRole('radiogroup', { name: 'Theme' });
  await theme.getByRole('radio', { name: 'Dark' }).click();
  await waitFor(async () => (await settings()).theme === 'dark', 'theme stored');

  const backups = page.getByRole('region', { name: 'Backups' });
  await backups.getByRole('button', { name: 'Add backup destination' }).click();
  await typePath(page, 'Choose a backup drive or folder', join(home, 'Backups'));
  await backups.getByText(join(home, 'Backups'), { exact: true }).waitFor();
  await backups.getByRole('checkbox', { name: 'Back up automatically after saving' }).uncheck();
  await waitFor(async () => (await settings())['backup.auto'] === 'false', 'backup.auto stored');

  const pt = page.getByRole('region', { name: 'Pro Tools' });
  await pt.getByRole('checkbox', { name: "Connect to Pro Tools while it's open" }).uncheck();
  await waitFor(async () => (await settings())['protools.enabled'] === 'false', 'protools.enabled stored');

  const conn = page.getByRole('region', { name: 'Other live connections' });
  await conn.getByRole('checkbox', { name: "Connect to Audacity while it's open" }).uncheck();
  await waitFor(async () => (await settings())['connect.audacity'] === 'false', 'connect.audacity stored');

  const port = conn.getByRole('textbox', { name: 'OSC port' });
  for (const bad of ['0', '70000']) {
    // Into the field first, as a hand does: two presses of Save at one point within a double
    // click's time would be one double click, which acts once.
    await port.click();
    await port.fill(bad);
    await conn.getByRole('button', { name: 'Save port' }).click();
    await page.locator('.toast', { hasText: "That isn't a port number" }).first().waitFor();
    assert.equal((await settings())['ardour.oscPort'], undefined, `${bad} was refused before reaching the back end`);
  }
  await port.click();
  await port.fill('9000');
  await conn.getByRole('button', { name: 'Save port' }).click();
  await page.locator('.toast', { hasText: 'Saved' }).waitFor();
  assert.equal((await settings())['ardour.oscPort'], '9000');
  await wholeScreen(page, 'settings-dark.png');

  await page.reload();
  await page.getByRole('status', { name: 'Vellora is starting' }).waitFor({ state: 'detached', timeout: 30000 });
  await page.getByRole('button', { name: 'Settings' }).click();
  await page.getByRole('heading', { name: 'Settings', level: 1 }).waitFor();
  assert.equal(await page.getByRole('radiogroup', { name: 'Theme' }).getByRole('radio', { name: 'Dark' }).getAttribute('aria-checked'), 'true');
  await backups.getByText(join(home, 'Backups'), { exact: true }).waitFor();
  await waitFor(
    async () => !(await backups.getByRole('checkbox', { name: 'Back up automatically after saving' }).isChecked()),
    'backup box unticked',
  );
  await waitFor(async () => !(await pt.getByRole('checkbox', { name: "Connect to Pro Tools while it's open" }).isChecked()), 'Pro Tools box unticked');
  await waitFor(async () => !(await conn.getByRole('checkbox', { name: "Connect to Audacity while it's open" }).isChecked()), 'Audacity box unticked');
  await waitFor(async () => (await port.inputValue()) === '9000', 'the stored port');
  assert.equal(await conn.getByRole('checkbox', { name: "Connect to Ardour / Mixbus while it's open" }).isChecked(), true);

  await page.getByRole('radiogroup', { name: 'Theme' }).getByRole('radio', { name: 'Light' }).click();
  await waitFor(async () => (await settings()).theme === 'light', 'theme stored');
  await wholeScreen(page, 'settings-light.png');
  assert.deepEqual(errors, []);
  await page.context().close();
});

test('Settings shows where new work goes and changes it; folders not there yet are offered and made once', async () => {
  await vellora.call('set_setting', { key: 'onboarded', value: 'true' });
  const page = await openStartedPage(browser, vellora.url, errors);
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.getByRole('button', { name: 'Settings' }).click();
  await page.getByRole('heading', { name: 'Settings', level: 1 }).waitFor();
  const where = page.getByRole('group', { name: 'Where new projects go' });
  await where.getByText(join(home, 'Projects'), { exact: true }).waitFor();

  // A double click opens one prompt, which stays open.
  const title = 'Choose the library folder for new projects';
  await userDoubleClick(page, where.getByRole('button', { name: 'Change…' }));
  const prompt = page.getByRole('dialog', { name: title });
  await prompt.waitFor();
  assert.equal(await prompt.count(), 1);
  await prompt.getByRole('button', { name: 'Cancel' }).click();

  // An indexed folder becomes a library folder once the user agrees; a library folder is taken as it is.
  const music = join(home, 'Music');
  await where.getByRole('button', { name: 'Change…' }).click();
  await typePath(page, title, music);
  const ask = page.getByRole('dialog', { name: 'Make it a library folder?' });
  await userDoubleClick(page, ask.getByRole('button', { name: 'Make it a library folder' }));
  await where.getByText(music, { exact: true }).waitFor();
  const kinds = async () => Object.fromEntries((await vellora.call('list_roots')).value.map((r) => [r.path, r.kind]));
  assert.equal((await kinds())[music], 'library');
  assert.equal((await settings())['new.library'], music);
  await where.getByRole('button', { name: 'Change…' }).click();
  await typePath(page, title, join(home, 'Projects'));
  await where.getByText(join(home, 'Projects'), { exact: true }).waitFor();
  await waitFor(async () => (await settings())['new.library'] === join(home, 'Projects'), 'new work back in Projects');
  assert.equal(await page.locator('.toast.bad').count(), 0);

  // A library folder and a backup destination typed before they exist: offered, made once on a
  // double click, and the focus stays on the screen.
  for (const [region, button, prompt, path, listed] of [
    ['Folders', 'Add library folder', 'Choose a library folder for new projects', join(home, 'New Library'), async (p) => (await kinds())[p] === 'library'],
    ['Backups', 'Add backup destination', 'Choose a backup drive or folder', join(home, 'Drive', 'Backups'), async (p) => (await vellora.call('backup_get_targets')).value.includes(p)],
  ]) {
    const box = page.getByRole('region', { name: region });
    await box.getByRole('button', { name: button }).click();
    await typePath(page, prompt, path);
    const offer = page.getByRole('dialog', { name: 'Create this folder?' });
    await offer.getByText(`There's no folder at ${path} yet.`).waitFor();
    await userDoubleClick(page, offer.getByRole('button', { name: 'Create it' }));
    await offer.waitFor({ state: 'detached' });
    await waitFor(() => listed(path), `${path} listed`);
    assert.ok(existsSync(path));
    await box.getByText(path, { exact: true }).waitFor();
    assert.equal(await focusedDialog(page), 'page', `the focus stays on the screen after "Create it" (${region})`);
  }
  assert.equal((await vellora.call('backup_get_targets')).value.filter((t) => t === join(home, 'Drive', 'Backups')).length, 1);
  await screenshot(page, 'settings-folders-1280.png');
  await page.setViewportSize({ width: 900, height: 700 });
  await where.scrollIntoViewIfNeeded();
  await screenshot(page, 'settings-folders-900.png');
  assert.deepEqual(errors, []);
  await page.context().close();
});
