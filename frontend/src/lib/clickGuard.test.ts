import { describe, expect, it } from 'vitest';
import { guardDoubleClicks } from './clickGuard';

describe('guardDoubleClicks', () => {
  // Each case: clicks as [ms after the first, x, y, detail, on a data-repeat control]; which of them act.
  it.each([
    ['a double click acts once', [[0, 10, 10, 1], [80, 10, 10, 2]], [true, false]],
    ['a triple click acts once', [[0, 10, 10, 1], [150, 10, 10, 2], [300, 11, 10, 3]], [true, false, false]],
    ['clicks a moment apart both act', [[0, 10, 10, 1], [600, 10, 10, 1]], [true, true]],
    ['the second click of a double click acts not, wherever it lands', [[0, 10, 10, 1], [120, 40, 10, 2]], [true, false]],
    ['quick clicks at two places both act', [[0, 10, 10, 1], [80, 60, 10, 1]], [true, true]],
    ['keyboard presses all act', [[0, 0, 0, 0], [20, 0, 0, 0]], [true, true]],
    ['a control meant for repeats acts each time', [[0, 10, 10, 1, true], [80, 10, 10, 2, true]], [true, true]],
  ] as [string, [number, number, number, number, boolean?][], boolean[]][])('%s', (_, clicks, acts) => {
    let now = 0;
    const stop = guardDoubleClicks(document, () => now);
    const plain = document.createElement('button');
    const repeat = document.createElement('button');
    repeat.dataset.repeat = '';
    document.body.append(plain, repeat);
    const acted: boolean[] = [];
    try {
      for (const [at, x, y, detail, rep] of clicks) {
        now = at;
        let hit = false;
        const target = rep ? repeat : plain;
        target.onclick = () => (hit = true);
        target.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, clientX: x, clientY: y, detail }));
        acted.push(hit);
      }
    } finally {
      stop();
      plain.remove();
      repeat.remove();
    }
    expect(acted).toEqual(acts);
  });

  it('lets a click on a label reach its control', () => {
    const stop = guardDoubleClicks(document, () => 0);
    const label = document.createElement('label');
    const radio = document.createElement('input');
    radio.type = 'radio';
    label.append('Leave as it is', radio);
    document.body.append(label);
    try {
      label.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, clientX: 5, clientY: 5, detail: 1 }));
      expect(radio.checked).toBe(true);
    } finally {
      stop();
      label.remove();
    }
  });

  // A double click's second press would focus, or open the list of, a select that moved under
  // the pointer; in text it selects a word as usual.
  it.each([
    ['a select under the second press', 'select', [true, false]],
    ['a button under the second press', 'button', [true, false]],
    ['a text field keeps its double press', 'input', [true, true]],
  ])('%s', (_, tag, passes) => {
    let now = 0;
    const stop = guardDoubleClicks(document, () => now);
    const el = document.createElement(tag);
    document.body.append(el);
    const passed: boolean[] = [];
    try {
      for (const [at, detail] of [
        [0, 1],
        [80, 2],
      ]) {
        now = at;
        const down = new MouseEvent('mousedown', { bubbles: true, cancelable: true, clientX: 10, clientY: 10, detail });
        el.dispatchEvent(down);
        passed.push(!down.defaultPrevented);
      }
    } finally {
      stop();
      el.remove();
    }
    expect(passed).toEqual(passes);
  });
});
