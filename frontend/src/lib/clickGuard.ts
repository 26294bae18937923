// One action per click, on every control of the page.
//
// A double click is two clicks. Between them the page may have answered the first: the button
// is gone, a row has moved up under the pointer, the next step of a dialog is showing. The
// second click then lands on whatever is there now and acts on it. A click the browser counts
// as the second (or third) of a series, or one at the same point as the last within a double
// click's time, is taken for the second half of a double click and dropped before any handler
// sees it ("dblclick" itself still reaches the
// page, so rows that open on a double click keep doing so). Controls that are meant to be
// pressed quickly again and again carry `data-repeat`.

/** Within this time of the previous click, at the same point, a click is a double click's second half. */
export const DOUBLE_CLICK_MS = 500;
/** How far the pointer may move between the two clicks of a double click, in CSS pixels. */
export const DOUBLE_CLICK_SLOP = 6;

/** One pointer click as the guard remembers it. */
export interface ClickAt {
  x: number;
  y: number;
  time: number;
}

/** Whether `now` is the second half of a double click that began with `last`. */
export function secondHalf(last: ClickAt | null, now: ClickAt): boolean {
  if (!last) return false;
  return (
    now.time - last.time < DOUBLE_CLICK_MS &&
    Math.abs(now.x - last.x) <= DOUBLE_CLICK_SLOP &&
    Math.abs(now.y - last.y) <= DOUBLE_CLICK_SLOP
  );
}

/** Drops the second click of every double click in `doc`, except on `data-repeat` controls.
 * Returns the function that takes the guard away. */
export function guardDoubleClicks(doc: Document = document, now: () => number = () => performance.now()): () => void {
  let last: ClickAt | null = null;
  let passedOn: Element | null = null;
  const onClick = (e: MouseEvent) => {
    // A click on a label reaches its control as a click of its own, at the same point: that is
    // the same press, not a second one.
    if (passedOn !== null && e.target === passedOn) {
      passedOn = null;
      return;
    }
    passedOn = null;
    // Keyboard presses arrive as clicks with no count: each is meant.
    if (e.detail === 0) return;
    const at = { x: e.clientX, y: e.clientY, time: now() };
    const repeat = e.target instanceof Element && e.target.closest('[data-repeat]') !== null;
    if (!repeat && (e.detail >= 2 || secondHalf(last, at))) {
      e.preventDefault();
      e.stopImmediatePropagation();
      // A triple click is still one action: the window runs from the first click.
      return;
    }
    last = at;
    passedOn = e.target instanceof Element ? (e.target.closest('label')?.control ?? null) : null;
  };
  // The press of a double click's second half acts before its click does: it moves the focus
  // and opens a select's list under the pointer, which then holds the keyboard. It is dropped
  // too, except in text, where a double press selects a word.
  let lastDown: ClickAt | null = null;
  const onDown = (e: MouseEvent) => {
    if (e.button !== 0) return;
    const at = { x: e.clientX, y: e.clientY, time: now() };
    const target = e.target instanceof Element ? e.target : null;
    const repeat = target?.closest('[data-repeat]') != null;
    const text = target?.closest('textarea, [contenteditable], input:not([type=button]):not([type=submit]):not([type=checkbox]):not([type=radio])') != null;
    if (!repeat && !text && (e.detail >= 2 || secondHalf(lastDown, at))) {
      e.preventDefault();
      e.stopImmediatePropagation();
      return;
    }
    lastDown = at;
  };
  doc.addEventListener('mousedown', onDown, true);
  doc.addEventListener('click', onClick, true);
  return () => {
    doc.removeEventListener('mousedown', onDown, true);
    doc.removeEventListener('click', onClick, true);
  };
}
