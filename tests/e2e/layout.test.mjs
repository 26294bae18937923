// Every screen at 1280 x 800 and at the smallest window, 900 x 700, in Chromium against
// `vellora --serve`: no control clipped, squeezed, wrapped or covered. Screenshots of each go
// under build/screenshots for people to look at.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  launchBrowser,
  startVellora,
  screenshot,
  tempDir,
  waitFor,
  writeProject,
  writeSession,
} from './harness.mjs';

let vellora;
let browser;
let home;
const errors = [];

function sox(path, rate) {
  mkdirSync(join(path, '..'), { recursive: true });
  execFileSync('sox', ['-n', '-r', String(rate), '-b', '16', '-c', '2', path, 'synth', '1', 'sine', '440', 'vol', '0.3']);
}

before(async () => {
  home = tempDir('layout-home');
  const root = join(home, 'Music', 'Vellora');
  const folder = join(root, 'Acme Records', 'Nightfall');
  writeProject(
    folder,
    {
      name: 'Nightfall',
      client: 'Acme Records',
      units: [
        { number: '01', name: 'Intro', stage: 'Mixing', folder: '01 Intro' },
        { number: '02', name: 'Dusk', stage: 'Mixing', folder: '02 Dusk' },
      ],
    },
    ['Sessions/01 Intro/Intro.rpp'],
  );
  // A project at 48 kHz, so a 44.1 kHz file for it comes with a warning and "File anyway".
  const record = join(folder, '.vellora', 'project.json');
  writeFileSync(record, JSON.stringify({ ...JSON.parse(readFileSync(record, 'utf8')), sampleRate: 48000 }, null, 2));
  sox(join(folder, 'Bounces', 'Intro mix v3 with the long name.wav'), 48000);
  sox(join(folder, 'Bounces', 'Intro mix v4 with the long name.wav'), 48000);
  sox(join(home, 'Downloads', 'Nightfall vocals.wav'), 44100);
  // A file that matches no project: its row says so in words that must show whole.
  sox(join(home, 'Downloads', 'Tape hiss 7.wav'), 48000);
  const loose = join(home, 'Old songs');
  writeSession(join(loose, 'Summer demo', 'Summer demo.rpp'));
  writeSession(join(loose, 'loose idea.rpp'));
  vellora = await startVellora(home);
  const added = await vellora.call('add_root', { path: root, kind: 'library' });
  assert.ok(added.ok, JSON.stringify(added.value));
  await waitFor(async () => {
    const r = await vellora.call('list_projects');
    return r.ok && r.value.length === 1;
  }, 'the project in the catalogue');
  const old = await vellora.call('add_root', { path: loose, kind: 'index' });
  assert.ok(old.ok, JSON.stringify(old.value));
  await waitFor(async () => {
    const r = await vellora.call('organize_candidates', { under: null, daws: null });
    return r.ok && r.value.candidates.length > 0;
  }, 'sessions to organize');
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await vellora?.stop();
});

for (const [width, height] of [
  [1280, 800],
  [900, 700],
]) {
  test(`every screen fits a ${width} x ${height} window`, async (t) => {
    const context = await browser.newContext({ viewport: { width, height }, reducedMotion: 'reduce' });
    const page = await context.newPage();
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(vellora.url);
    await page.getByRole('status', { name: 'Vellora is starting' }).waitFor({ state: 'detached', timeout: 30000 });
    const box = async (locator) => {
      await locator.waitFor();
      return locator.boundingBox();
    };
    /** A control in one piece: inside the window, on one line, not squeezed below `minWidth`. */
    const whole = async (locator, what, minWidth = 0) => {
      const b = await box(locator);
      assert.ok(b.x >= 0 && b.x + b.width <= width + 0.5, `${what} is off screen: ${JSON.stringify(b)}`);
      assert.ok(b.y >= 0 && b.y + b.height <= height + 0.5, `${what} is below the window: ${JSON.stringify(b)}`);
      assert.ok(b.width >= minWidth, `${what} is only ${b.width} px wide`);
      return b;
    };
    const oneLine = async (locator, what) => {
      const b = await whole(locator, what);
      assert.ok(b.height <= 36, `${what} wraps onto two lines (${b.height} px high)`);
    };
    const shot = (name) => screenshot(page, `layout-${name}-${width}.png`);

    await page.getByRole('button', { name: 'All sessions' }).click();
    await whole(page.getByRole('searchbox', { name: 'Search sessions' }), 'the sessions search field', 460);
    await page.getByText(/indexed across/).waitFor();
    await shot('sessions');

    await page.getByRole('button', { name: /^Inbox/ }).click();
    const row = page.getByRole('listitem', { name: 'Nightfall vocals.wav' });
    await oneLine(row.getByRole('button', { name: 'File anyway' }), '"File anyway"');
    await whole(row.getByRole('button', { name: 'Ignore' }), '"Ignore"');
    await page.getByText('No match. Choose a project.').waitFor();
    // Each row and each of its parts inside the list, which doesn't scroll sideways, and no text
    // in a row cut: these names are short enough to show whole.
    for (const name of ['Nightfall vocals.wav', 'Tape hiss 7.wav']) {
      const cut = await page.getByRole('listitem', { name }).evaluate((r) => {
        const list = r.parentElement;
        const inside = (el, box) => {
          const b = el.getBoundingClientRect();
          return b.left >= box.left - 0.5 && b.right <= box.right + 0.5;
        };
        const out = [];
        if (list.scrollWidth > list.clientWidth) out.push(`the list scrolls sideways (${list.scrollWidth} > ${list.clientWidth})`);
        if (!inside(r, list.getBoundingClientRect())) out.push('the row runs past the list');
        for (const part of r.children) if (!inside(part, r.getBoundingClientRect())) out.push(`${part.className} runs past the row`);
        for (const text of r.querySelectorAll('.inbox-name, .inbox-format, .inbox-match span, .mono.muted.small')) {
          if (text.scrollWidth > text.clientWidth) out.push(`"${text.textContent}" is cut (${text.scrollWidth} > ${text.clientWidth})`);
        }
        return out;
      });
      assert.deepEqual(cut, [], `${name} at ${width} px`);
    }
    await shot('inbox');

    await page.getByRole('button', { name: /^Organize/ }).click();
    // The field offers known clients, which makes it a combo box.
    const client = await box(page.getByRole('combobox', { name: 'Client or artist' }).first());
    assert.ok(client.width >= 120, `the client field is only ${client.width} px wide`);
    await shot('organize');

    await page.getByRole('button', { name: 'Library' }).click();
    await page.locator('.card', { hasText: 'Nightfall' }).click();
    await page.getByRole('tab', { name: 'Deliveries' }).click();
    await oneLine(page.getByRole('button', { name: 'New delivery' }).first(), '"New delivery"');
    await shot('project-deliveries');
    await page.getByRole('button', { name: 'New delivery' }).first().click();
    await page.getByRole('radio').first().click();
    await page.getByRole('combobox', { name: 'Mix for Intro' }).waitFor();
    await shot('deliver-dialog');
    const mix = await box(page.getByRole('combobox', { name: 'Mix for Intro' }));
    assert.ok(mix.width >= 220, `the mix menu is only ${mix.width} px wide`);
    const make = await box(page.getByRole('button', { name: 'Make delivery' }));
    const cancel = await box(page.getByRole('button', { name: 'Cancel' }));
    assert.ok(cancel.x + cancel.width + 4 <= make.x, 'the deliver buttons touch');

    await page.getByRole('button', { name: 'New spec…' }).click();
    for (let i = 0; i < 3; i++) await page.getByRole('button', { name: 'Add a file' }).click();
    await whole(page.getByRole('button', { name: 'Save spec' }), '"Save spec"');
    await whole(page.getByRole('dialog', { name: 'New delivery spec' }).getByRole('button', { name: 'Cancel' }), 'the editor\'s "Cancel"');
    await shot('spec-editor');
    await page.keyboard.press('Escape');
    await page.getByRole('dialog', { name: 'New delivery spec' }).waitFor({ state: 'detached' });

    // The prompt after a folder with loose sessions is added, with a toast on screen as well.
    const loose = join(home, `More songs ${width}`);
    writeSession(join(loose, 'Night idea.rpp'));
    const added = await vellora.call('add_root', { path: loose, kind: 'index' });
    assert.ok(added.ok, JSON.stringify(added.value));
    const prompt = page.getByRole('region', { name: 'Organize suggestion' });
    await prompt.waitFor();
    await page.getByRole('button', { name: 'All sessions' }).click();
    await page.getByRole('button', { name: 'Rescan' }).click();
    const toast = await box(page.locator('.toast', { hasText: 'Rescanning…' }));
    const bar = await box(prompt);
    assert.ok(toast.y + toast.height <= bar.y, 'a toast covers the prompt');
    await shot('root-prompt');
    await vellora.call('remove_root', { path: loose });

    assert.deepEqual(errors, []);
    await context.close();
  });
}
