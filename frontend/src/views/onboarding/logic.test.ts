import { describe, expect, test } from 'vitest';
import type { ScanLocation } from '../../lib/contract';
import {
  addFolder,
  finishSettings,
  initialChosen,
  initialSelection,
  nextStep,
  previousStep,
  resultHead,
  resultText,
  savedSelection,
  scanButton,
  toggleDaw,
} from './logic';

test('steps stop at both ends', () => {
  expect(nextStep('welcome')).toBe('daws');
  expect(nextStep('review')).toBe('done');
  expect(nextStep('done')).toBe('done');
  expect(previousStep('daws')).toBe('welcome');
  expect(previousStep('welcome')).toBe('welcome');
});

test('DAW selection: REAPER when nothing is installed; toggling appends or removes', () => {
  expect(initialSelection([])).toEqual(['reaper']);
  expect(initialSelection(['ardour', 'audacity'])).toEqual(['ardour', 'audacity']);
  expect(toggleDaw(['ardour'], 'reaper')).toEqual(['ardour', 'reaper']);
  expect(toggleDaw(['ardour', 'reaper'], 'ardour')).toEqual(['reaper']);
});

describe('finishSettings', () => {
  test.each<[string[], [string, string][]]>([
    [['ableton', 'reaper'], [['onboarded', 'true'], ['daws.selected', '["ableton","reaper"]'], ['new.daw', 'reaper']]],
    [['ableton', 'logic'], [['onboarded', 'true'], ['daws.selected', '["ableton","logic"]'], ['new.daw', 'ableton']]],
    [[], [['onboarded', 'true'], ['daws.selected', '[]']]],
  ])('%j', (selected, want) => expect(finishSettings(selected)).toEqual(want));

  // Run again, only what the user changed is stored.
  const saved = { onboarded: 'true', 'daws.selected': '["audacity","reaper"]', 'new.daw': 'audacity' };
  test.each<[string[], [string, string][]]>([
    [['audacity', 'reaper'], []],
    [['audacity', 'reaper', 'ableton'], [['daws.selected', '["audacity","reaper","ableton"]']]],
    [['reaper'], [['daws.selected', '["reaper"]'], ['new.daw', 'reaper']]],
  ])('run again over Audacity + REAPER: %j', (selected, want) => expect(finishSettings(selected, saved)).toEqual(want));
});

test.each<[string | undefined, string[] | null]>([
  [undefined, null],
  ['["audacity","reaper"]', ['audacity', 'reaper']],
  ['[]', []],
  ['["reaper","gone",3]', ['reaper']],
  ['{"a":1}', null],
  ['not json', null],
])('the saved DAW choice %j', (stored, want) => expect(savedSelection(stored)).toEqual(want));

const loc = (label: string, already = false, kind: 'home' | 'volume' = 'home'): ScanLocation => ({
  label,
  path: `/home/u/${label}`,
  kind,
  already,
});

test('Documents, Music and Desktop are ticked unless indexed; drives and others are not', () => {
  const locations = [loc('Documents'), loc('Music', true), loc('Desktop'), loc('Videos'), loc('Desktop', false, 'volume')];
  expect(initialChosen(locations)).toEqual(['/home/u/Documents', '/home/u/Desktop']);
});

test('adding a folder: listed once, chosen once, labelled by its last segment', () => {
  const first = addFolder([loc('Music')], [], '/data/Sessions');
  expect(first.locations.map((l) => l.label)).toEqual(['Music', 'Sessions']);
  expect(first.chosen).toEqual(['/data/Sessions']);
  const again = addFolder(first.locations, first.chosen, '/data/Sessions');
  expect(again.locations).toHaveLength(2);
  expect(again.chosen).toEqual(['/data/Sessions']);
  // An indexed location added again is chosen, so it is sent to discovery.
  expect(addFolder([loc('Music', true)], [], '/home/u/Music').chosen).toEqual(['/home/u/Music']);
  expect(addFolder([], [], '/').locations[0].label).toBe('/');
});

describe('scanButton', () => {
  test.each<[string, boolean, string[], ScanLocation[], { label: string; disabled: boolean }]>([
    ['scanning', true, ['/x'], [], { label: 'Scanning…', disabled: true }],
    ['a path chosen', false, ['/x'], [loc('Music', true)], { label: 'Scan', disabled: false }],
    ['all indexed, none chosen', false, [], [loc('Music', true)], { label: 'Continue', disabled: false }],
    ['nothing chosen or indexed', false, [], [loc('Music')], { label: 'Scan', disabled: true }],
  ])('%s', (_what, scanning, chosen, locations, want) => expect(scanButton(scanning, chosen, locations)).toEqual(want));
});

describe('scan result', () => {
  test.each([
    [{ total: 0, loose: 0 }, 'Found 0 sessions of Audacity.', 'Nothing here yet. You can add folders any time in Settings.'],
    [{ total: 1, loose: 0 }, 'Found 1 session of Audacity.', 'Everything is already in a project. Nothing to sort.'],
    [{ total: 5, loose: 1 }, 'Found 5 sessions of Audacity.', "1 isn't in a project yet. Next, choose what to do with it."],
    [{ total: 5, loose: 3 }, 'Found 5 sessions of Audacity.', "3 aren't in a project yet. Next, choose what to do with them."],
  ])('%j', (r, head, text) => {
    expect(resultHead(r, ['audacity'])).toBe(head);
    expect(resultText(r)).toBe(text);
  });

  // The count covers the selected DAWs only, so it says which.
  test.each<[string[], string]>([
    [['audacity', 'reaper'], 'Found 34 sessions of Audacity and REAPER.'],
    [['reaper', 'ableton', 'logic'], 'Found 34 sessions of REAPER, Ableton Live, and Logic Pro.'],
    [
      ['reaper', 'ableton', 'logic', 'bitwig', 'audacity'],
      'Found 34 sessions of REAPER, Ableton Live, Logic Pro, Bitwig Studio, and Audacity.',
    ],
    [[], 'Found 34 sessions.'],
  ])('%j', (daws, head) => expect(resultHead({ total: 34, loose: 0 }, daws)).toBe(head));
});
