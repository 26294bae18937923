import { expect, test } from 'vitest';
import { SETTLE_MS, isLatePress, isLeftoverClick } from './settle';

const first = { x: 100, y: 200, at: 1000 };

test.each<[string, { x: number; y: number; at: number; detail: number }, typeof first | null, boolean]>([
  ['the second press of a double click, on what just appeared', { x: 101, y: 199, at: 1080, detail: 2 }, first, true],
  ['a press counted as a first one still finishes it', { x: 100, y: 200, at: 1080, detail: 1 }, first, true],
  ['a key press (no pointer)', { x: 0, y: 0, at: 1080, detail: 0 }, first, false],
  ['elsewhere on the new content', { x: 140, y: 200, at: 1080, detail: 1 }, first, false],
  ['once the double-click time has passed', { x: 100, y: 200, at: 1040 + SETTLE_MS, detail: 2 }, first, false],
  ['with no click before', { x: 100, y: 200, at: 1080, detail: 2 }, null, false],
  ['when the click before came after the change', { x: 100, y: 200, at: 1080, detail: 2 }, { ...first, at: 1050 }, false],
])('isLeftoverClick: %s', (_, click, before, leftover) => {
  // The content changed at 1040, between the first click (1000) and the second.
  expect(isLeftoverClick(click, before, 1040)).toBe(leftover);
});

test('isLatePress: only a repeated press soon after a layer came or went', () => {
  expect(isLatePress(2, 1000, 1080)).toBe(true);
  expect(isLatePress(1, 1000, 1080)).toBe(false);
  expect(isLatePress(0, 1000, 1080)).toBe(false);
  expect(isLatePress(2, 1000, 1000 + SETTLE_MS)).toBe(false);
});
