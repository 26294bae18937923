// The saved theme in a browser tab against `vellora --serve`: a fresh tab (no storage of its own)
// paints both pages in the saved theme from the first frame, whatever the system's scheme.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startVellora, tempDir, waitFor } from './harness.mjs';

let browser;
let vellora;

before(async () => {
  browser = await launchBrowser();
  vellora = await startVellora(tempDir('theme'));
});

after(async () => {
  await browser?.close();
  await vellora?.stop();
});

for (const [saved, system] of [
  ['light', 'dark'],
  ['dark', 'light'],
]) {
  test(`with ${saved} saved and a ${system} system, both pages paint ${saved} from the first frame`, async () => {
    assert.ok((await vellora.call('set_theme', { theme: saved })).ok);
    for (const [page, ready] of [
      ['index.html', (p) => p.getByRole('heading', { name: 'Library', level: 1 })],
      ['assistant.html', (p) => p.getByRole('group', { name: 'Vellora assistant' })],
    ]) {
      const context = await browser.newContext({ colorScheme: system, reducedMotion: 'reduce' });
      // The theme of every frame drawn, from the first one on.
      await context.addInitScript(() => {
        window.__themes = [];
        const sample = () => {
          const theme = document.documentElement?.getAttribute('data-theme') ?? null;
          if (theme !== null && window.__themes[window.__themes.length - 1] !== theme) window.__themes.push(theme);
          requestAnimationFrame(sample);
        };
        requestAnimationFrame(sample);
      });
      const tab = await context.newPage();
      let settingsRead = 0;
      tab.on('response', (r) => {
        if (r.url().endsWith('/invoke/get_settings')) settingsRead++;
      });
      await tab.goto(`${vellora.origin}/${page}#key=${encodeURIComponent(vellora.key)}`);
      await ready(tab).waitFor();
      // A flash would come with the theme code's own read of the settings, after the first
      // paint's: both answered, and a frame drawn after them.
      await waitFor(() => settingsRead >= 2, 'the theme code reading the settings');
      await tab.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      assert.deepEqual(await tab.evaluate(() => window.__themes), [saved], `${page} drew these themes`);
      await context.close();
    }
  });
}
