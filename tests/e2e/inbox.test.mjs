// The inbox view in Chromium against `vellora --serve`, on a Downloads folder and a library the
// test writes: two files filed into a project, then the filing undone.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { existsSync, openStartedPage, projectsListed, screenshot, startScreen, writeProject } from './harness.mjs';

let screen;
let vellora;
let browser;
let downloads;
let project;
const errors = [];

/** A short 44.1 kHz stereo WAV of silence. */
function wav() {
  const data = 4 * 4410;
  const b = Buffer.alloc(44 + data);
  b.write('RIFF', 0);
  b.writeUInt32LE(36 + data, 4);
  b.write('WAVEfmt ', 8);
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20);
  b.writeUInt16LE(2, 22);
  b.writeUInt32LE(44100, 24);
  b.writeUInt32LE(44100 * 4, 28);
  b.writeUInt16LE(4, 32);
  b.writeUInt16LE(16, 34);
  b.write('data', 36);
  b.writeUInt32LE(data, 40);
  return b;
}

before(async () => {
  screen = await startScreen('inbox-home', {
    prepare: (home) => {
      downloads = join(home, 'Downloads');
      mkdirSync(join(downloads, 'WeTransfer'), { recursive: true });
      writeFileSync(join(downloads, 'NightDrive_Stems.wav'), wav());
      writeFileSync(join(downloads, 'WeTransfer', 'Night Drive lyrics.pdf'), '%PDF-1.4\n');
      writeFileSync(join(downloads, 'holiday.jpg'), 'jpg');
      project = join(home, 'Music', 'Vellora', 'Acme Records', 'Night Drive');
      writeProject(project, { name: 'Night Drive', client: 'Acme Records' }, ['Night Drive.rpp']);
    },
    roots: [['Music/Vellora', 'library']],
    until: projectsListed(1),
  });
  ({ vellora, browser } = screen);
});

after(() => screen?.stop());

test('two files are filed into their project and the filing is undone', async () => {
  const page = await openStartedPage(browser, vellora.url, errors);
  const rail = page.getByRole('button', { name: 'Inbox, 3 new files' });
  await rail.waitFor();
  assert.equal(await rail.locator('.rail-badge').textContent(), '3');
  await rail.click();
  await page.getByText('3 new files in Downloads. 2 matched to a project.').waitFor();
  const stems = page.getByRole('listitem', { name: 'NightDrive_Stems.wav' });
  assert.match(await stems.textContent(), /Matched: “Night Drive” in the name/);
  assert.match(await stems.textContent(), /44\.1 kHz · 16-bit/);
  assert.equal(await stems.getByLabel('Folder').inputValue(), 'Media');
  await screenshot(page, 'inbox-before-filing.png');

  await page.getByRole('button', { name: 'File 2 matched' }).click();
  await page.getByText('Filed 2 files').waitFor();
  await page.getByText('1 new file in Downloads. 0 matched to a project.').waitFor();
  assert.ok(existsSync(join(project, 'Media', 'NightDrive_Stems.wav')));
  assert.ok(existsSync(join(project, 'References', 'Night Drive lyrics.pdf')));
  assert.deepEqual(readdirSync(downloads).sort(), ['WeTransfer', 'holiday.jpg']);
  await screenshot(page, 'inbox-after-filing.png');

  await page.getByRole('button', { name: 'Undo last filing' }).click();
  await page.getByText('Moved back to where they were').waitFor();
  await page.getByText('3 new files in Downloads. 2 matched to a project.').waitFor();
  assert.deepEqual(readdirSync(downloads).sort(), ['NightDrive_Stems.wav', 'WeTransfer', 'holiday.jpg']);
  assert.deepEqual(readdirSync(join(downloads, 'WeTransfer')), ['Night Drive lyrics.pdf']);
  assert.equal(await page.getByRole('button', { name: 'Undo last filing' }).count(), 0);
  assert.deepEqual(errors, []);
  await page.context().close();
});
