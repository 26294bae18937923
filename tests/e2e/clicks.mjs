// Pointer input as people make it, for the browser tests.

/** A double click as a hand makes one: two presses 80 ms apart at one point, the page free to
 * draw between them. Returns the point. */
export async function userDoubleClick(page, locator) {
  const box = await locator.boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  await page.mouse.click(x, y);
  await new Promise((r) => setTimeout(r, 80));
  // The second press alone, counted as the second of two (mouse.click with a count of 2 would
  // press twice more).
  await page.mouse.down({ clickCount: 2 });
  await page.mouse.up({ clickCount: 2 });
  return { x, y };
}

/** The accessible name of the dialog holding the focus, "page" when the focus is elsewhere on
 * the page, or null when nothing has it (it fell to the document's body). */
export const focusedDialog = (page) =>
  page.evaluate(() => {
    const at = document.activeElement;
    if (!at || at === document.body) return null;
    return at.closest('[role="dialog"]')?.getAttribute('aria-label') ?? 'page';
  });
