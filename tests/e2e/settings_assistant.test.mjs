// The settings screen's live connections and floating assistant in Chromium against
// `vellora --serve`: every connection switch and the assistant's behaviour and shortcut read back
// after a reload, the shortcut is captured from the keys pressed, and the Live script is
// installed into the folder typed.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync as exists, mkdirSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { openStartedPage, startScreen, waitFor } from './harness.mjs';

let screen;
let vellora;
let browser;
let home;
const errors = [];

before(async () => {
  screen = await startScreen('settings-assistant-home');
  ({ home, vellora, browser } = screen);
});

after(() => screen?.stop());

const settings = async () => (await vellora.call('get_settings')).value;

async function openSettings() {
  const page = await openStartedPage(browser, vellora.url, errors);
  await page.getByRole('button', { name: 'Settings' }).click();
  await page.getByRole('heading', { name: 'Settings', level: 1 }).waitFor();
  return page;
}

const toast = (page, text) => page.locator('.toast', { hasText: text }).first().waitFor();

test('connection switches, the assistant behaviour and its shortcut read back after a reload', async () => {
  let page = await openSettings();
  let conn = page.getByRole('region', { name: 'Other live connections' });
  const names = { ableton: 'Ableton Live', ardour: 'Ardour / Mixbus', resolve: 'DaVinci Resolve' };
  for (const [key, name] of Object.entries(names)) {
    await conn.getByRole('checkbox', { name: `Connect to ${name} while it's open` }).uncheck();
    await waitFor(async () => (await settings())[`connect.${key}`] === 'false', `connect.${key} stored`);
  }

  let box = page.getByRole('region', { name: 'Floating assistant' });
  await box.getByRole('radio', { name: 'Shortcut only' }).click();
  await waitFor(async () => (await vellora.call('get_assistant_behaviour')).value === 'shortcut', 'behaviour stored');
  await box.getByRole('button', { name: 'Change shortcut' }).click();
  await box.getByText('Press the new keys…').waitFor();
  await page.keyboard.down('Control');
  await page.keyboard.down('Alt');
  await box.getByText('Ctrl + Alt + …').waitFor();
  await page.keyboard.press('KeyK');
  await page.keyboard.up('Alt');
  await page.keyboard.up('Control');
  await toast(page, 'Shortcut is now Ctrl + Alt + K');
  assert.equal((await vellora.call('get_assistant_shortcut')).value, 'Control+Alt+KeyK');
  await box.getByRole('button', { name: 'Change shortcut' }).waitFor();

  await page.reload();
  await page.getByRole('status', { name: 'Vellora is starting' }).waitFor({ state: 'detached', timeout: 30000 });
  await page.getByRole('button', { name: 'Settings' }).click();
  conn = page.getByRole('region', { name: 'Other live connections' });
  for (const name of Object.values(names)) {
    const check = conn.getByRole('checkbox', { name: `Connect to ${name} while it's open` });
    await waitFor(async () => !(await check.isChecked()), `${name} unticked after the reload`);
  }
  box = page.getByRole('region', { name: 'Floating assistant' });
  await waitFor(
    async () => (await box.getByRole('radio', { name: 'Shortcut only' }).getAttribute('aria-checked')) === 'true',
    'the stored behaviour marked',
  );
  await box.locator('.set-keycap', { hasText: 'Ctrl + Alt + K' }).waitFor();
  await box.getByRole('button', { name: 'Reset' }).click();
  await toast(page, 'Back to Ctrl + Alt + Space');
  await box.getByRole('button', { name: 'Reset' }).waitFor({ state: 'detached' });
  assert.deepEqual(errors, []);
  await page.context().close();
});

test('the Live control surface goes into the User Library typed', async () => {
  const userLibrary = join(home, 'Music', 'Ableton', 'User Library');
  mkdirSync(userLibrary, { recursive: true });
  const page = await openSettings();
  const live = page.locator('[data-daw="ableton"]');
  await live.getByRole('textbox', { name: 'Live User Library' }).fill(userLibrary);
  await live.getByRole('button', { name: /control surface$/ }).click();
  const first = page.locator('.toast').first();
  await first.waitFor();
  const said = await first.textContent();
  assert.ok(said.includes('Installed. In Live: Settings › Link, Tempo & MIDI, pick Vellora as a Control Surface.'), said);
  assert.ok(exists(join(userLibrary, 'Remote Scripts')), 'the Remote Scripts folder holds the script');
  assert.ok(readdirSync(join(userLibrary, 'Remote Scripts')).length > 0);
  assert.deepEqual(errors, []);
  await page.context().close();
});
