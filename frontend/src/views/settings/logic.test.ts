import { describe, expect, test } from 'vitest';
import { liveDaw } from '../../test/records';
import { captureKey, connectionState, parsePort, withTarget, type KeyPress } from './logic';

describe('parsePort', () => {
  test.each([
    ['3819', 3819],
    ['1', 1],
    ['65535', 65535],
    [' 8000 ', 8000],
    ['0', null],
    ['65536', null],
    ['70000', null],
    ['3819.5', null],
    ['-1', null],
    ['1e3', null],
    ['port', null],
    ['', null],
  ])('%j gives %j', (text, port) => expect(parsePort(text)).toBe(port));
});

const press = (code: string, key: string, mods: Partial<KeyPress> = {}): KeyPress => ({
  code,
  key,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  metaKey: false,
  ...mods,
});

describe('captureKey', () => {
  test.each<[string, KeyPress, boolean, ReturnType<typeof captureKey>]>([
    ['Escape alone cancels', press('Escape', 'Escape'), false, { kind: 'cancel' }],
    ['Shift and Escape cancel', press('Escape', 'Escape', { shiftKey: true }), false, { kind: 'cancel' }],
    [
      'Control and Escape are sent',
      press('Escape', 'Escape', { ctrlKey: true }),
      false,
      { kind: 'send', accelerator: 'Control+Escape' },
    ],
    [
      'Control and Option held on a Mac',
      press('AltLeft', 'Alt', { ctrlKey: true, altKey: true }),
      true,
      { kind: 'modifiers', text: 'Control + Option + …' },
    ],
    [
      'Control and Alt held elsewhere',
      press('AltLeft', 'Alt', { ctrlKey: true, altKey: true }),
      false,
      { kind: 'modifiers', text: 'Ctrl + Alt + …' },
    ],
    ['a modifier released to none', press('ShiftLeft', 'Shift'), false, { kind: 'modifiers', text: '' }],
    [
      'Control, Option and K',
      press('KeyK', 'k', { ctrlKey: true, altKey: true }),
      true,
      { kind: 'send', accelerator: 'Control+Alt+KeyK' },
    ],
    [
      'modifiers in the fixed order',
      press('Space', ' ', { metaKey: true, shiftKey: true, ctrlKey: true, altKey: true }),
      false,
      { kind: 'send', accelerator: 'Control+Alt+Shift+Super+Space' },
    ],
    ['a letter alone is sent for the back end to refuse', press('KeyA', 'a'), false, { kind: 'send', accelerator: 'KeyA' }],
  ])('%s', (_what, e, mac, want) => expect(captureKey(e, mac)).toEqual(want));
});

describe('connectionState', () => {
  const conn = (actions: string[], name = 'Song') => liveDaw({ daw: 'ardour', name, actions });
  test.each([
    ['connected with actions', { daw: 'ardour', enabled: true, running: true, connected: conn(['save']) }, 'ok', 'Connected · Song'],
    ['connected without actions', { daw: 'ardour', enabled: true, running: true, connected: conn([]) }, 'warn', 'Open · Song'],
    ['Live without actions', { daw: 'ableton', enabled: true, running: true, connected: conn([], '') }, 'ok', 'Connected'],
    ['running', { daw: 'audacity', enabled: true, running: true, connected: null }, 'warn', 'Running, not connected'],
    ['not running', { daw: 'audacity', enabled: true, running: false, connected: null }, null, 'Not running'],
    ['off', { daw: 'resolve', enabled: false, running: true, connected: null }, null, 'Off'],
  ])('%s', (_what, c, light, text) => expect(connectionState(c)).toEqual({ light, text }));
});

test('a backup folder added again moves to the end', () => {
  expect(withTarget(['/a', '/b', '/c'], '/a')).toEqual(['/b', '/c', '/a']);
  expect(withTarget([], '/a')).toEqual(['/a']);
  // The same folder in another spelling is the same destination, listed once.
  expect(withTarget(['/m/Backups/', '/c'], '/m//Backups')).toEqual(['/c', '/m//Backups']);
  expect(withTarget(['/m/x/../Backups'], '/m/Backups')).toEqual(['/m/Backups']);
});
