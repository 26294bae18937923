// Deliveries in Chromium against `vellora --serve`: a delivery to the broadcast loudness spec made
// from sox-made bounces, its progress and card, its status and note, and the Deliveries page.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { buildDir, openPage, projectsListed, startScreen, waitFor, writeProject } from './harness.mjs';

let screen;
let vellora;
let browser;
let projectId;
const errors = [];

function sox(path, seconds, freq) {
  mkdirSync(join(path, '..'), { recursive: true });
  execFileSync('sox', ['-n', '-r', '48000', '-b', '24', '-c', '2', path, 'synth', String(seconds), 'sine', String(freq), 'fade', '0.5', String(seconds), '0.3', 'vol', '0.3']);
}

before(async () => {
  screen = await startScreen('deliver-home', {
    prepare: (home) => {
      const folder = join(home, 'Music', 'Vellora', 'Acme Records', 'Nightfall');
      const record = writeProject(folder, {
        name: 'Nightfall',
        client: 'Acme Records',
        units: [
          { number: '01', name: 'Intro', stage: 'Mixing', folder: '01 Intro' },
          { number: '02', name: 'Dusk', stage: 'Mixing', folder: '02 Dusk' },
        ],
      });
      projectId = record.id;
      // Long enough that the progress line can be seen while it works.
      sox(join(folder, 'Bounces', 'Intro.wav'), 40, 440);
      sox(join(folder, 'Bounces', 'Dusk.wav'), 40, 330);
    },
    roots: [['Music/Vellora', 'library']],
    until: projectsListed(1),
  });
  ({ vellora, browser } = screen);
});

after(() => screen?.stop());

test('a delivery to broadcast loudness, its card, its status and the Deliveries page', async () => {
  const shots = join(buildDir, 'screenshots');
  mkdirSync(shots, { recursive: true });
  const page = await openPage(browser, vellora.url, errors);
  await page.locator('.card', { hasText: 'Nightfall' }).click();
  await page.getByRole('tab', { name: 'Deliveries' }).click();
  await page.getByText('Nothing delivered yet').waitFor();
  await page.getByRole('button', { name: 'New delivery' }).first().click();

  const dialog = page.getByRole('region', { name: 'New delivery' });
  await dialog.getByRole('radio', { name: /Broadcast \(EBU R128\)/ }).click();
  await dialog.getByLabel('Mix for Intro').waitFor();
  await waitFor(async () => /2 bounces → about 2 files, plus a delivery sheet, into Deliverables\./.test(await dialog.textContent()), 'the hint');
  await page.screenshot({ path: join(shots, 'deliver-dialog.png'), fullPage: true });

  await dialog.getByRole('button', { name: 'Make delivery' }).click();
  await dialog.getByText(/Making file \d of/).waitFor();
  await page.screenshot({ path: join(shots, 'deliver-progress.png'), fullPage: true });

  const card = page.locator('.delivery-card').first();
  await card.waitFor({ timeout: 120000 });
  await page.getByText('Delivery made; every check passed').waitFor();
  const table = card.getByRole('table', { name: 'Delivered files' });
  await table.waitFor();
  const rows = await table.locator('tbody tr').allTextContents();
  assert.equal(rows.length, 2);
  assert.match(rows[0], /01 Intro \(R128\)\.wav/);
  assert.match(rows[0], /WAV 24\/48k/);
  assert.match(rows[0], /-23\.0/);
  assert.match(rows[0], /OK/);
  assert.match(await card.textContent(), /Broadcast \(EBU R128\)\s*r1/);
  assert.match(await card.textContent(), /2 files · all checks passed/);

  await card.getByRole('button', { name: 'Sent' }).click();
  await card.getByLabel('Note').fill('Mailed to the label');
  await card.getByLabel('Note').blur();
  await waitFor(async () => {
    const r = await vellora.call('deliveries_list', { projectId });
    return r.ok && r.value[0]?.status === 'sent' && r.value[0]?.note === 'Mailed to the label';
  }, 'the status and note stored');
  await page.screenshot({ path: join(shots, 'delivery-card.png'), fullPage: true });

  await page.getByRole('button', { name: 'Deliveries' }).first().click();
  await page.getByRole('heading', { name: 'Deliveries', level: 1 }).waitFor();
  const group = page.getByRole('region', { name: 'Acme Records' });
  await group.waitFor();
  assert.match(await group.textContent(), /1 delivery/);
  assert.match(await group.textContent(), /Nightfall · Broadcast \(EBU R128\)/);
  assert.equal(await group.locator('.delivery-card').getByLabel('Note').inputValue(), 'Mailed to the label');
  await page.screenshot({ path: join(shots, 'deliveries-page.png'), fullPage: true });

  // Approved deliveries leave the default view.
  await group.getByRole('button', { name: 'Approved' }).click();
  await page.getByText("Everything's approved").waitFor();
  await page.getByRole('button', { name: 'Everything' }).click();
  await page.getByRole('region', { name: 'Acme Records' }).waitFor();
  assert.deepEqual(errors, []);
  await page.context().close();
});
