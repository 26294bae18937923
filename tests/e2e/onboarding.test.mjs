// The first-run setup in Chromium against `vellora --serve`, clicked as people click: double
// clicks on every button that moves on or changes something act once and never in what comes up
// under the pointer; "Change" points new work at a new folder, an indexed one (after asking) or
// a library folder again; the focus stays in the setup; the count names every DAW chosen;
// Organize names the DAWs it lists beyond them; long paths wrap at 900 px.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { focusedDialog, userDoubleClick } from './clicks.mjs';
import { openStartedPage, screenshot, startScreen, waitFor, writeSession } from './harness.mjs';

let screen;
let vellora;
let browser;
let home;
const errors = [];

// Chosen in the setup, in this order; FL Studio, whose song lies in Music too, is left out.
const CHOSEN = ['REAPER', 'Ableton Live', 'Logic Pro', 'Bitwig Studio', 'Cubase / Nuendo'];

before(async () => {
  screen = await startScreen('onboarding-home', {
    firstRun: true,
    prepare: (folder) => {
      home = folder;
      const music = join(home, 'Music');
      // A client name long enough to run past the decisions' column at 900 px unless it wraps.
      writeSession(join(music, 'Old Stuff', 'Dusk.rpp'));
      writeSession(join(music, 'Old Stuff', 'Morning Glory.rpp'));
      mkdirSync(join(music, 'Beats'), { recursive: true });
      writeFileSync(join(music, 'Beats', 'Loop.flp'), 'FLhd');
      mkdirSync(join(home, 'Desktop'), { recursive: true });
      mkdirSync(join(home, 'Old Library'), { recursive: true });
    },
    roots: [
      ['Desktop', 'index'],
      ['Old Library', 'library'],
    ],
  });
  ({ vellora, browser } = screen);
});

after(() => screen?.stop());

const settings = async () => (await vellora.call('get_settings')).value;
const roots = async () => Object.fromEntries((await vellora.call('list_roots')).value.map((r) => [r.path, r.kind]));

async function typePath(page, title, path) {
  const box = page.getByRole('dialog', { name: title });
  await box.getByRole('textbox', { name: 'Folder path' }).fill(path);
  await box.getByRole('button', { name: 'Choose' }).click();
}

test('without a library folder, Ctrl+N focuses "Go to Settings" with a ring that shows', async () => {
  await vellora.call('set_setting', { key: 'onboarded', value: 'true' });
  await vellora.call('remove_root', { id: (await vellora.call('list_roots')).value.find((r) => r.kind === 'library').id });
  const page = await openStartedPage(browser, vellora.url, errors);
  try {
    await page.getByRole('heading', { name: 'Library', level: 1 }).waitFor();
    await page.keyboard.press('Control+n');
    const go = page.getByRole('dialog', { name: 'First, choose a library folder' }).getByRole('button', { name: 'Go to Settings' });
    await waitFor(() => go.evaluate((el) => el === document.activeElement), 'the focus on "Go to Settings"');
    const ring = await go.evaluate((el) => {
      const s = getComputedStyle(el);
      return { visible: el.matches(':focus-visible'), style: s.outlineStyle, width: parseFloat(s.outlineWidth), color: s.outlineColor, bg: s.backgroundColor };
    });
    assert.ok(ring.visible, 'the focus counts as shown');
    assert.notEqual(ring.style, 'none');
    assert.ok(ring.width >= 2, `outline ${ring.width}px`);
    // The ring must stand apart from the accent button it surrounds.
    assert.notEqual(ring.color, ring.bg, 'the ring is drawn in another colour than the button');
    await screenshot(page, 'no-library-go-to-settings.png');
  } finally {
    await page.context().close();
    const added = await vellora.call('add_root', { path: join(home, 'Old Library'), kind: 'library' });
    assert.ok(added.ok, JSON.stringify(added.value));
    await vellora.call('set_setting', { key: 'onboarded', value: 'false' });
  }
});

test('double clicks through the setup act once each, and new work can go back to a library folder', async () => {
  const page = await openStartedPage(browser, vellora.url, errors);
  await page.setViewportSize({ width: 1280, height: 800 });
  const setup = page.getByRole('dialog', { name: 'Set up Vellora' });
  await setup.getByRole('heading', { name: "Let's get your sessions in order." }).waitFor();
  const detected = (await vellora.call('detect_installed_daws')).value;
  const preselected = detected.length > 0 ? detected : ['reaper'];

  // "Get started": the second press falls on the chip that appears under the pointer.
  const at = await userDoubleClick(page, setup.getByRole('button', { name: 'Get started' }));
  await setup.getByRole('heading', { name: 'Which DAWs do you use?' }).waitFor();
  const under = await page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.closest('.onb-daw')?.textContent ?? null, at);
  assert.ok(under, 'a chip lies under the point the double click pressed');
  const chips = setup.locator('.onb-daw');
  const pressed = async () =>
    (await chips.evaluateAll((els) => els.map((e) => [e.querySelector('b').textContent, e.getAttribute('aria-pressed')])))
      .filter(([, p]) => p === 'true')
      .map(([name]) => name);
  const names = (await vellora.call('daw_catalog')).value.map((d) => [d.info.key, d.info.name]);
  const nameOf = Object.fromEntries(names);
  assert.deepEqual((await pressed()).sort(), preselected.map((k) => nameOf[k]).sort(), `the chip "${under}" was left as it was`);

  // Exactly the DAWs of CHOSEN, picked in that order.
  for (const name of await pressed()) await setup.getByRole('button', { name: new RegExp(`^${name}`) }).click();
  for (const name of CHOSEN) await setup.getByRole('button', { name: new RegExp(`^${name.replace('/', '\\/')}`) }).click();
  assert.deepEqual((await pressed()).sort(), [...CHOSEN].sort());

  await userDoubleClick(page, setup.getByRole('button', { name: 'Continue' }));
  await setup.getByRole('heading', { name: 'Where should projects live?' }).waitFor();
  await setup.getByText(join(home, 'Old Library'), { exact: true }).waitFor();

  // "Back" and "Continue" again: the second presses act in neither step.
  await userDoubleClick(page, setup.getByRole('button', { name: 'Back' }));
  await setup.getByRole('heading', { name: 'Which DAWs do you use?' }).waitFor();
  assert.deepEqual((await pressed()).sort(), [...CHOSEN].sort(), 'the chips stay as chosen');
  await userDoubleClick(page, setup.getByRole('button', { name: 'Continue' }));
  await setup.getByRole('heading', { name: 'Where should projects live?' }).waitFor();

  // A folder that isn't there yet: offered, made once on a double click, the focus kept. The
  // double click on "Change" opens one prompt, which stays open.
  const wanted = join(home, 'Music', 'Vellora Projects');
  await userDoubleClick(page, setup.getByRole('button', { name: 'Change' }));
  await page.getByRole('dialog', { name: 'Choose or create the folder for your projects' }).waitFor();
  await typePath(page, 'Choose or create the folder for your projects', wanted);
  const offer = setup.getByRole('status').filter({ hasText: "There's no folder at" });
  await offer.waitFor();
  await userDoubleClick(page, offer.getByRole('button', { name: 'Create it' }));
  await setup.getByText(wanted, { exact: true }).waitFor();
  await offer.waitFor({ state: 'detached' });
  assert.ok(existsSync(wanted));
  await waitFor(async () => (await settings())['new.library'] === wanted, 'new work pointed at the new folder');
  assert.equal(await focusedDialog(page), 'Set up Vellora', 'the focus stays in the setup after "Create it"');

  // An indexed folder asks first; Cancel changes nothing.
  const desktop = join(home, 'Desktop');
  for (const answer of ['Cancel', 'Make it a library folder']) {
    await setup.getByRole('button', { name: 'Change' }).click();
    await typePath(page, 'Choose or create the folder for your projects', desktop);
    const ask = page.getByRole('dialog', { name: 'Make it a library folder?' });
    await ask.getByText(/is indexed: Vellora only searches it/).waitFor();
    await ask.getByRole('button', { name: answer }).click();
    await ask.waitFor({ state: 'detached' });
  }
  await setup.getByText(desktop, { exact: true }).waitFor();
  assert.equal((await roots())[desktop], 'library');
  assert.equal((await settings())['new.library'], desktop);

  // A folder that is a library folder already: new work goes there again, without a refusal.
  await setup.getByRole('button', { name: 'Change' }).click();
  await typePath(page, 'Choose or create the folder for your projects', wanted);
  await setup.getByText(wanted, { exact: true }).waitFor();
  await waitFor(async () => (await settings())['new.library'] === wanted, 'new work pointed back at the library folder');
  assert.equal(await page.locator('.toast').count(), 0, 'no refusal shown');
  await screenshot(page, 'onboarding-library-1280.png');

  // "Continue": the second press must not open the next step's folder prompt.
  await userDoubleClick(page, setup.getByRole('button', { name: 'Continue' }));
  await setup.getByRole('heading', { name: 'Find your existing sessions' }).waitFor();
  await waitFor(() => setup.getByRole('checkbox', { name: /^Music/ }).isChecked(), 'Music ticked');
  assert.equal(await page.getByRole('dialog', { name: 'Choose a folder to look in' }).count(), 0);
  assert.equal(await setup.getByRole('checkbox', { name: /^Music/ }).isChecked(), true);

  // "Scan": one scan, the result stays on this step, the focus moves to what comes next.
  await userDoubleClick(page, setup.getByRole('button', { name: 'Scan', exact: true }));
  const result = setup.getByRole('status').filter({ hasText: /^Found / });
  await result.waitFor({ timeout: 30000 });
  const head = await result.locator('b').textContent();
  assert.doesNotMatch(head, /DAWs you chose/);
  assert.equal(head, `Found 2 sessions of ${new Intl.ListFormat('en', { type: 'conjunction' }).format(CHOSEN)}.`);
  assert.equal(await setup.getByRole('heading', { name: 'Find your existing sessions' }).count(), 1);
  const review = setup.getByRole('button', { name: 'Review what I found' });
  await waitFor(() => review.evaluate((el) => el === document.activeElement), 'the focus on "Review what I found"');

  await userDoubleClick(page, review);
  await setup.getByRole('heading', { name: 'Organize what was found' }).waitFor();
  await setup.getByRole('textbox', { name: 'Project name' }).first().waitFor();
  // The second press left the suggestions as they were: nothing is chosen but what was suggested.
  const choices = await setup.locator('.org-choice').evaluateAll((els) =>
    els.filter((e) => e.classList.contains('on')).map((e) => e.textContent.includes('Suggested')),
  );
  assert.ok(choices.length > 0 && choices.every(Boolean), 'every row keeps its suggestion');

  // At 900 px the path a row goes into wraps inside its column, clear of the decisions.
  for (const [width, height] of [
    [900, 700],
    [1280, 800],
  ]) {
    await page.setViewportSize({ width, height });
    const overlaps = await setup.locator('.org-row').evaluateAll((rows) =>
      rows.flatMap((row) => {
        const where = row.querySelector('.org-where').getBoundingClientRect();
        const choices = row.querySelector('.org-choices').getBoundingClientRect();
        return [...row.querySelectorAll('.org-where > *')]
          .map((line) => line.getBoundingClientRect())
          .filter((box) => box.right > where.right + 0.5 || box.right > choices.left)
          .map((box) => `${row.getAttribute('aria-label')}: ${box.right} past ${Math.min(where.right, choices.left)}`);
      }),
    );
    assert.deepEqual(overlaps, [], `at ${width} px`);
    const over = await setup.locator('.org-where').evaluateAll((els) => els.filter((e) => e.scrollWidth > e.clientWidth + 1).length);
    assert.equal(over, 0, `no line runs past its column at ${width} px`);
    await screenshot(page, `onboarding-review-${width}.png`);
  }
  await page.setViewportSize({ width: 1280, height: 800 });

  await userDoubleClick(page, setup.getByRole('button', { name: 'Continue' }).last());
  await setup.getByRole('heading', { name: "You're set." }).waitFor();
  await userDoubleClick(page, setup.getByRole('button', { name: 'Open Vellora' }));
  await setup.waitFor({ state: 'detached' });
  const s = await settings();
  assert.equal(s.onboarded, 'true');
  assert.equal(s['new.library'], wanted);

  // Organize lists every DAW's sessions and says which of them the setup left out.
  await page.getByRole('button', { name: /^Organize, / }).click();
  await page.getByRole('heading', { name: 'Organize', level: 1 }).waitFor();
  await page.getByRole('group', { name: 'Show' }).getByRole('button', { name: 'FL Studio' }).waitFor();
  await page.getByText("Sessions of every DAW are listed, also of FL Studio, which you didn't choose in the setup.").waitFor();
  for (const [width, height] of [
    [900, 700],
    [1280, 800],
  ]) {
    await page.setViewportSize({ width, height });
    const over = await page.locator('.org-where').evaluateAll((els) => els.filter((e) => e.scrollWidth > e.clientWidth + 1).length);
    assert.equal(over, 0, `no line runs past its column at ${width} px`);
    await screenshot(page, `organize-${width}.png`);
  }
  assert.deepEqual(errors, []);
  await page.context().close();
});
