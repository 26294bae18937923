import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mountTooltipLayer } from './tooltip';

let unmount: () => void;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'performance'] });
  document.body.innerHTML = '<button id="a" title="First">A</button><button id="b" data-tip="  Second  ">B</button>';
  unmount = mountTooltipLayer();
});
afterEach(() => {
  unmount();
  vi.useRealTimers();
});

const tip = () => document.getElementById('app-tooltip')!;
const hover = (id: string) => {
  document.getElementById(id)!.dispatchEvent(new PointerEvent('pointermove', { bubbles: true, pointerType: 'mouse' }));
  vi.advanceTimersToNextFrame();
};

describe('tooltip layer', () => {
  it('shows after a pause, below an element near the top, and moves a title into data-tip', () => {
    hover('a');
    vi.advanceTimersByTime(500);
    expect(tip().classList.contains('on')).toBe(false);
    vi.advanceTimersByTime(60);
    expect(tip().textContent).toBe('First');
    expect(tip().dataset.side).toBe('below');
    const a = document.getElementById('a')!;
    expect(a.hasAttribute('title')).toBe(false);
    expect(a.getAttribute('data-tip')).toBe('First');
    expect(a.getAttribute('aria-describedby')).toBe('app-tooltip');
  });

  it('shows a neighbour after 80 ms while warm, and hides on Escape', () => {
    hover('a');
    vi.advanceTimersByTime(600);
    hover('b');
    expect(document.getElementById('a')!.hasAttribute('aria-describedby')).toBe(false);
    vi.advanceTimersByTime(80);
    expect(tip().textContent).toBe('Second');
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(tip().classList.contains('on')).toBe(false);
    expect(document.getElementById('b')!.hasAttribute('aria-describedby')).toBe(false);
  });

  it('leaves out an element that a dialog made inert while its tooltip was waiting', () => {
    hover('a');
    document.getElementById('a')!.setAttribute('inert', '');
    vi.advanceTimersByTime(600);
    expect(tip().classList.contains('on')).toBe(false);
  });
});
