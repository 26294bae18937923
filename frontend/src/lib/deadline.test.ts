import { describe, expect, it } from 'vitest';
import { ANSWER_MS, Places, SLOW_ANSWER_MS, answerBound, holdsLong, noAnswerText } from './deadline';

describe('answerBound', () => {
  it.each([
    ['set_project_status', ANSWER_MS, false],
    ['get_project', ANSWER_MS, false],
    ['remove_root', ANSWER_MS, false],
    ['organize_apply', SLOW_ANSWER_MS, true],
    ['media_gather', SLOW_ANSWER_MS, true],
    ['media_report', ANSWER_MS, false],
    ['live_action', SLOW_ANSWER_MS, true],
    ['deliver_run', null, true],
    ['deliver_render', null, true],
  ])('%s waits %s ms (holds its connection long: %s)', (cmd, bound, long) => {
    expect(answerBound(cmd)).toBe(bound);
    expect(holdsLong(cmd)).toBe(long);
  });

  it('words minutes and seconds', () => {
    expect(noAnswerText(SLOW_ANSWER_MS)).toMatch(/within 10 minutes/);
    expect(noAnswerText(20_000)).toMatch(/within 20 seconds/);
  });
});

describe('Places', () => {
  it('lets as many through as it has places and the next one when a place is freed, in order', async () => {
    const places = new Places(2);
    const got: number[] = [];
    const releases: (() => void)[] = [];
    for (const n of [1, 2, 3, 4])
      void places.take().then((release) => {
        got.push(n);
        releases.push(release);
      });
    await Promise.resolve();
    expect(got).toEqual([1, 2]);
    expect(places.queued).toBe(2);
    releases[0]();
    releases[0]();
    await Promise.resolve();
    // A place freed twice counts once.
    expect(got).toEqual([1, 2, 3]);
    releases[1]();
    await Promise.resolve();
    expect(got).toEqual([1, 2, 3, 4]);
  });
});
