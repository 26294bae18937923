// One action per click and nothing shown as done before it is, in Chromium against
// `vellora --serve`: double clicks made as a mouse makes them on the buttons that change
// something, a status change whose call gets no answer, the page's open connections, the
// assistant's page opened from the rail, the compact assistant hedging a guessed session, cut
// text that can be read whole and the New project dialog at 900×700.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { openStartedPage, projectsListed, screenshot, startScreen, userDoubleClick, waitFor, writeProject } from './harness.mjs';

let screen;
let vellora;
let browser;
let home;
const errors = [];
const LONG_NAME = 'Main Theme_v003 strings and brass, alternate ending for the trailer cut';

before(async () => {
  screen = await startScreen('answers', {
    prepare: (folder) => {
      home = folder;
      writeProject(
        join(folder, 'Music', 'Vellora', 'Acme Records', 'Nightfall'),
        {
          name: 'Nightfall',
          client: 'Acme Records',
          template: 'album',
          stages: ['Writing', 'Mixing', 'Mastered'],
          units: [{ number: '01', name: 'Main Theme', stage: 'Writing', folder: '01 Main Theme' }],
        },
        [`Sessions/01 Main Theme/${LONG_NAME}.rpp`],
      );
      mkdirSync(join(folder, 'Music', 'Second library'), { recursive: true });
      mkdirSync(join(folder, 'Old sessions'), { recursive: true });
      mkdirSync(join(folder, '.config', 'REAPER'), { recursive: true });
    },
    roots: [
      ['Music/Vellora', 'library'],
      ['Music/Second library', 'library'],
      ['Old sessions', 'index'],
    ],
    until: projectsListed(1),
  });
  ({ vellora, browser } = screen);
});

after(() => screen?.stop());

/** Counts the calls of each command a page sends. */
function countCalls(page) {
  const sent = new Map();
  page.on('request', (r) => {
    const m = /\/invoke\/([a-z_]+)/.exec(r.url());
    if (m) sent.set(m[1], (sent.get(m[1]) ?? 0) + 1);
  });
  return (cmd) => sent.get(cmd) ?? 0;
}

async function openProject(page) {
  await page.locator('.card', { hasText: 'Nightfall' }).click();
  await page.getByRole('heading', { name: 'Nightfall', level: 1 }).waitFor();
}

test('a double click acts once on every button that changes something, and Remove asks first', async () => {
  const page = await openStartedPage(browser, vellora.url, errors);
  const calls = countCalls(page);
  const logged = [];
  page.on('console', (m) => m.type() === 'log' && logged.push(m.text()));

  await page.getByRole('button', { name: 'Settings' }).click();
  const folders = page.getByRole('list', { name: 'Folders' });
  await folders.getByText('Old sessions').waitFor();

  // Each case: the button, what shows once it acted, the command it sends.
  for (const [name, done, cmd] of [
    ['Rescan all', 'Rescanning…', 'rescan'],
    [/Install bridge|Reinstall bridge/, 'Bridge installed. Restart REAPER to start it.', 'install_reaper_bridge'],
  ]) {
    await userDoubleClick(page, page.getByRole('button', { name }));
    await page.getByText(done).first().waitFor();
    await waitFor(async () => (await page.getByRole('button', { name }).isEnabled()), `${cmd} done`);
    assert.equal(calls(cmd), 1, `${cmd} sent once`);
  }
  assert.deepEqual(logged, [], 'nothing logged in the console');

  // Remove asks first; the second click of the double click neither confirms nor reaches the row below.
  const rows = folders.getByRole('listitem');
  const before = await rows.allTextContents();
  await userDoubleClick(page, rows.filter({ hasText: 'Second library' }).getByRole('button', { name: 'Remove' }));
  const asking = rows.filter({ hasText: 'Second library' }).getByRole('group', { name: 'Remove' });
  await asking.getByText('Stop indexing it? Nothing on disk is deleted.').waitFor();
  assert.equal(calls('remove_root'), 0);
  assert.equal(await rows.count(), before.length);
  await asking.getByRole('button', { name: 'Keep' }).click();
  await rows.filter({ hasText: 'Second library' }).getByRole('button', { name: 'Remove' }).click();
  await userDoubleClick(page, asking.getByRole('button', { name: 'Remove' }));
  await page.getByText('Removed from Vellora. Nothing was deleted on disk.').waitFor();
  await waitFor(async () => (await rows.count()) === before.length - 1, 'the row gone');
  assert.equal(calls('remove_root'), 1);
  assert.ok(await rows.filter({ hasText: 'Old sessions' }).count(), 'the next folder stays');
  assert.equal((await vellora.call('list_roots')).value.length, before.length - 1);
  // Put back for the tests below.
  await vellora.call('add_root', { path: join(home, 'Music', 'Second library'), kind: 'library' });

  // The project view: a new unit.
  await page.getByRole('button', { name: 'Library', exact: true }).click();
  await openProject(page);
  await page.getByRole('textbox', { name: /^Add a/ }).fill('Dawn');
  await userDoubleClick(page, page.getByRole('button', { name: 'Add', exact: true }));
  await page.getByRole('row', { name: /Dawn/ }).waitFor();
  assert.equal(calls('add_unit'), 1);

  // A new project.
  await page.keyboard.press('Control+n');
  const dialog = page.getByRole('dialog', { name: 'New project' });
  await dialog.getByLabel('Client or artist').fill('Blue Fern');
  await dialog.getByLabel('Project name').fill('Glass Season');
  await userDoubleClick(page, dialog.getByRole('button', { name: 'Create project' }));
  await page.getByRole('heading', { name: 'Glass Season', level: 1 }).waitFor();
  assert.equal(calls('create_project'), 1);
  await waitFor(async () => (await vellora.call('list_projects')).value.length === 2, 'two projects');
  assert.deepEqual(errors, []);
  await page.context().close();
});

test('a status change shows once saved; a call that gets no answer shows failed, puts the select back and can be tried again', async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, reducedMotion: 'reduce' });
  await context.clock.install();
  const page = await context.newPage();
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(vellora.url);
  await openProject(page);
  const status = page.locator('.proj-status select');
  assert.equal(await status.inputValue(), 'Active');

  // The first call is held as a stuck connection would hold it.
  let held = null;
  await page.route('**/invoke/set_project_status', (route) => {
    if (held) return route.continue();
    held = route;
  });
  await status.selectOption('On hold');
  await page.getByText('Changing to On hold…').waitFor();
  assert.equal(await status.inputValue(), 'Active', 'not shown as made before the answer');
  await page.clock.fastForward(21_000);
  const failed = page.locator('.proj-status').getByRole('alert');
  await failed.getByText('Not saved.').waitFor();
  await page.getByText("Vellora didn't answer within 20 seconds, so this may not have been done. Try again.").first().waitFor();
  assert.equal(await status.inputValue(), 'Active', 'put back');
  await screenshot(page, 'project-status-no-answer.png');

  await failed.getByRole('button', { name: 'Try again' }).click();
  await waitFor(async () => (await status.inputValue()) === 'On hold', 'the change shown once saved');
  const nightfall = (await vellora.call('list_projects')).value.find((p) => p.meta.name === 'Nightfall');
  assert.equal(nightfall.meta.status, 'On hold', 'saved');
  assert.equal(await failed.count(), 0);
  await held.abort().catch(() => {});
  await context.close();
});

test('the main page and the assistant page hold one event stream each, and Step aside opens the assistant in a browser', async () => {
  const page = await openStartedPage(browser, vellora.url, errors);
  const streams = [];
  page.context().on('request', (r) => r.url().includes('/events?') && streams.push(new URL(r.url()).searchParams.get('window')));
  await page.reload();
  await page.getByRole('status', { name: 'Vellora is starting' }).waitFor({ state: 'detached' });
  const popup = page.waitForEvent('popup');
  await userDoubleClick(page, page.getByRole('button', { name: 'Minimize Vellora and show the floating assistant' }));
  const assistant = await popup;
  assert.match(assistant.url(), /\/assistant\.html#key=/);
  await assistant.getByRole('group', { name: 'Vellora assistant' }).or(assistant.getByRole('button', { name: /^Vellora assistant/ })).first().waitFor();
  await waitFor(() => streams.length === 2, 'both streams');
  assert.deepEqual(streams.sort(), ['assistant', 'main']);
  assert.equal(page.context().pages().length, 2, 'one assistant window for a double click');
  await page.context().close();
});

test('the compact assistant says a guessed session is a guess', async () => {
  const context = await browser.newContext({ viewport: { width: 480, height: 200 }, reducedMotion: 'reduce' });
  const page = await context.newPage();
  page.on('pageerror', (e) => errors.push(e.message));
  const guessed = {
    reaper: null,
    protools: null,
    running: ['audacity'],
    connected: [{ daw: 'audacity', name: 'Voice memo cleanup', path: '', confident: false, playing: false, recording: false, tempo: null, sampleRate: null, tracks: 2, detail: '', actions: [] }],
    active: { source: 'audacity-pipe', confident: false, daw: 'audacity', name: 'Voice memo cleanup', path: '', version: null, modified: null, project: null, unit: null, capabilities: [] },
    notes: [],
  };
  await page.route('**/invoke/live_context', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(guessed) }));
  await vellora.call('assistant_mode', { mode: 'pill' });
  await page.goto(vellora.url.replace('/#', '/assistant.html#'));
  const pill = page.getByRole('group', { name: 'Vellora assistant' });
  await pill.getByText('Voice memo cleanup').waitFor();
  await pill.getByText('in Audacity · not sure which project yet').waitFor();
  assert.equal(await pill.locator('.led.ok').count(), 0, 'no green light for a guess');
  await screenshot(page, 'assistant-pill-guess.png');
  await context.close();
});

/** The texts on screen that are cut short and can't be read whole: no title or tooltip on them or around them. */
const cutUnreadable = (page, scope) =>
  page.locator(scope).evaluate((root) =>
    [...root.querySelectorAll('*')]
      .filter((el) => el.children.length === 0 && el.textContent.trim() !== '')
      .filter((el) => el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1)
      .filter((el) => getComputedStyle(el).overflow !== 'visible')
      .filter((el) => {
        for (let e = el; e && e !== root.parentElement; e = e.parentElement) {
          const tip = e.getAttribute('title') ?? e.getAttribute('data-tip') ?? '';
          if (tip.includes(el.textContent.trim())) return false;
        }
        return true;
      })
      .map((el) => el.textContent.trim()),
  );

test('cut text can be read whole, and the New project dialog shows at 900×700 that it goes on below', async () => {
  const page = await openStartedPage(browser, vellora.url, errors);
  await page.setViewportSize({ width: 900, height: 700 });
  await openProject(page);
  await page.getByText(/^Main Theme_v003/).first().waitFor();
  assert.deepEqual(await cutUnreadable(page, '.units'), []);
  await screenshot(page, 'project-900.png');

  await page.getByRole('tab', { name: 'Deliveries' }).click();
  await page.getByRole('button', { name: 'New delivery' }).first().click();
  const deliver = page.getByRole('region', { name: 'New delivery' });
  await deliver.getByRole('radio', { name: /Streaming release/ }).waitFor();
  assert.deepEqual(await cutUnreadable(page, '[aria-label="New delivery"]'), []);
  await screenshot(page, 'deliver-specs-900.png');

  await page.keyboard.press('Escape');
  await page.keyboard.press('Control+n');
  const dialog = page.getByRole('dialog', { name: 'New project' });
  const library = dialog.getByRole('combobox', { name: 'Library' });
  await library.waitFor();
  const hidden = async () => {
    const field = await library.boundingBox();
    const foot = await dialog.locator('.dialog-actions').boundingBox();
    return field.y + field.height > foot.y;
  };
  assert.ok(await hidden(), 'at 900×700 the Library field starts below the fold');
  await screenshot(page, 'new-project-900.png');
  await dialog.getByRole('button', { name: 'More below' }).click();
  await waitFor(async () => !(await hidden()), 'the Library field in view');
  await waitFor(async () => (await dialog.getByRole('button', { name: 'More below' }).count()) === 0, 'the cue gone at the end');
  await screenshot(page, 'new-project-900-end.png');
  assert.deepEqual(errors, []);
  await page.context().close();
});
