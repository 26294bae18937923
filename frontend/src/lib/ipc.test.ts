import { describe, expect, it } from 'vitest';
import { keyFromFragment } from './ipc';
import { errorText } from './errors';

describe('keyFromFragment', () => {
  it.each([
    ['#key=abc', 'abc'],
    ['#key=a%2Bb&x=1', 'a+b'],
    ['#x=1&key=k2', 'k2'],
    ['', ''],
    ['#nokey', ''],
  ])('%s gives %s', (hash, key) => expect(keyFromFragment(hash)).toBe(key));
});

describe('errorText', () => {
  it.each([
    ['Project not found', 'Project not found'],
    [new Error('boom'), 'boom'],
    [{ code: 3 }, '{"code":3}'],
    [null, 'null'],
    [undefined, 'undefined'],
  ])('%s', (value, text) => expect(errorText(value)).toBe(text));
});
