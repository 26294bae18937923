// A click that changes what a screen shows (the setup's next step, a result in place of a
// button) can't also act in what it brought up: the second click of a double click lands, at
// the same point, on whatever appeared there, and would tick a chip or open a prompt the user
// never saw. Such a click is swallowed before any handler of the screen sees it.
import { type RefObject } from 'preact';
import { useEffect, useLayoutEffect, useRef } from 'preact/hooks';

/** How long after a change a click at the point of the click before it counts as the rest of a
 * double click: the desktops' default double-click time is 400 to 500 ms. */
export const SETTLE_MS = 500;

/** How far apart, in CSS pixels, two clicks of one double click may land. */
const SAME_POINT_PX = 8;

/** A click as far as the guard reads it. */
export interface ClickAt {
  x: number;
  y: number;
  /** When it happened, on `performance.now()`'s clock. */
  at: number;
}

/** True when `click`, made with the pointer (`detail` above 0; a key press gives 0), belongs to
 * a double click whose first click, `before`, came before the screen changed at `changedAt`. */
export function isLeftoverClick(
  click: ClickAt & { detail: number },
  before: ClickAt | null,
  changedAt: number,
  settleMs = SETTLE_MS,
): boolean {
  if (click.detail === 0 || before === null) return false;
  if (before.at > changedAt || click.at - changedAt >= settleMs) return false;
  return Math.hypot(click.x - before.x, click.y - before.y) <= SAME_POINT_PX;
}

/** True for a press (`detail`: its count in a run of presses) that finishes a double click
 * begun before a layer came or went at `changedAt`. */
export function isLatePress(detail: number, changedAt: number, now: number, settleMs = SETTLE_MS): boolean {
  return detail > 1 && now - changedAt < settleMs;
}

let layerChangedAt = -Infinity;

/** Marks that a modal layer just came or went: what is under the pointer now is not what the
 * first press of a double click was aimed at. The second press then neither closes the new layer
 * (a press beside its dialog would), nor acts on or takes the focus to what the old one covered. */
export function layerChanged(): void {
  layerChangedAt = performance.now();
}

function swallowLatePress(e: MouseEvent) {
  if (!isLatePress(e.detail, layerChangedAt, performance.now())) return;
  e.preventDefault();
  e.stopImmediatePropagation();
}

if (typeof document !== 'undefined') {
  document.addEventListener('mousedown', swallowLatePress, true);
  document.addEventListener('click', swallowLatePress, true);
}

/** Swallows, inside `ref`, the pointer clicks that finish a double click begun before `phase`
 * last changed (`isLeftoverClick`). Every other click, and every key press, goes through. */
export function useSettledClicks(ref: RefObject<HTMLElement>, phase: unknown): void {
  const changedAt = useRef(-Infinity);
  const last = useRef<ClickAt | null>(null);
  // Taken as the new content is put in, before the browser can deliver a click to it.
  useLayoutEffect(() => {
    changedAt.current = performance.now();
  }, [phase]);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const onClick = (e: MouseEvent) => {
      const click = { x: e.clientX, y: e.clientY, at: performance.now(), detail: e.detail };
      const leftover = isLeftoverClick(click, last.current, changedAt.current);
      if (e.detail > 0) last.current = click;
      if (!leftover) return;
      e.preventDefault();
      e.stopImmediatePropagation();
    };
    el.addEventListener('click', onClick, true);
    return () => el.removeEventListener('click', onClick, true);
  }, [ref]);
}
