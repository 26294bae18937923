import { describe, expect, it } from 'vitest';
import { acceleratorFromKey, shortcutLabel } from './shortcuts';

describe('shortcutLabel', () => {
  it.each([
    ['Control+Alt+Space', true, 'Control + Option + Space'],
    ['Control+Alt+Space', false, 'Ctrl + Alt + Space'],
    ['Shift+Cmd+K', true, 'Shift + Command + K'],
    ['Alt+Quote', false, "Alt + '"],
    ['CmdOrCtrl+KeyP', true, 'Command + P'],
    ['CmdOrCtrl+KeyP', false, 'Ctrl + P'],
    ['super+ctrl+Digit4', false, 'Ctrl + Win + 4'],
    ['Control++ArrowUp', false, 'Ctrl + Up arrow'],
    ['Control+Alt', false, 'Ctrl + Alt'],
    ['F5', false, 'F5'],
  ])('%s (mac %s)', (acc, mac, text) => expect(shortcutLabel(acc, mac)).toBe(text));
});

describe('acceleratorFromKey', () => {
  const key = (code: string, mods: Partial<Record<'ctrlKey' | 'altKey' | 'shiftKey' | 'metaKey', boolean>> = {}) => ({
    code,
    ctrlKey: false,
    altKey: false,
    shiftKey: false,
    metaKey: false,
    ...mods,
  });
  it.each([
    [key('Space', { ctrlKey: true, altKey: true }), 'Control+Alt+Space'],
    [key('ShiftLeft', { shiftKey: true }), null],
    [key('MetaRight', { metaKey: true }), null],
    [key('KeyK', { metaKey: true, shiftKey: true }), 'Shift+Super+KeyK'],
    [key('F5'), 'F5'],
  ])('%o', (e, acc) => expect(acceleratorFromKey(e)).toBe(acc));
});
