import { describe, expect, it } from 'vitest';
import type { DawTemplate, NewSessionResult } from '../../lib/types';
import { choosesFolder, createTip, initialDaw, offersTemplates, resultToast, templatesFor, whatItDoes } from './newSession';

function template(daw: string, name: string, isDefault = false): DawTemplate {
  return { id: name, daw, name, file: `${name}.x`, isDefault, reaper: null, source: null, createdAt: '', path: `/t/${name}` };
}

function result(over: Partial<NewSessionResult>): NewSessionResult {
  return { path: '/p/S/01 A/A_v001.rpp', how: 'generated', message: 'New REAPER session', folder: '/p/S/01 A', opened: true, ...over };
}

describe('the DAW the box starts on', () => {
  it.each([
    ['pro-tools', 'ableton', 'pro-tools'],
    ['', 'ableton', 'ableton'],
    ['', '', 'reaper'],
    ['', undefined, 'reaper'],
  ])('project DAW %j with new.daw %j gives %s', (projectDaw, setting, expected) => {
    expect(initialDaw(projectDaw, setting)).toBe(expected);
  });
});

describe('what the DAW will do', () => {
  it.each([
    ['ableton', 1, [], 'Copies your starting session'],
    ['reaper', 0, [], 'A new, empty REAPER project'],
    ['bitwig', 0, [], 'A DAWproject file that Bitwig Studio opens'],
    ['cubase', 0, [], 'A DAWproject file that Cubase / Nuendo opens'],
    ['studio-pro', 0, [], 'A DAWproject file that Fender Studio Pro opens'],
    ['pro-tools', 0, ['pro-tools'], 'Created in Pro Tools, which is open'],
    ['resolve', 0, ['reaper'], "Created in Resolve once it's open"],
    ['audacity', 0, ['audacity'], 'Created in Audacity, which is open'],
    ['logic', 0, ['logic'], 'Needs one empty session of yours to copy'],
  ])('%s with %i templates and %j running', (daw, count, running, sentence) => {
    expect(whatItDoes(daw, count, running)).toBe(sentence);
  });

  it('names the session and its folder in the tooltip', () => {
    expect(createTip('A new, empty REAPER project', 'Rain', '01 Rain', 'reaper')).toBe(
      "A new, empty REAPER project, named Rain_v001, in this track's folder",
    );
    expect(createTip('Copies your starting session', 'Blue', null, 'ableton')).toBe(
      "Copies your starting session, named Blue_v001, in this project's folder",
    );
  });

  it.each([
    ['bitwig', 'Opens Intro_v001.dawproject again, the DAWproject file waiting in this project\'s folder'],
    ['studio-pro', 'Opens Intro_v001.dawproject again, the DAWproject file waiting in this project\'s folder'],
    ['reaper', "A new, empty REAPER project, named Intro_v002, in this project's folder"],
  ])('with a DAWproject file waiting, names what %s will get', (daw, tip) => {
    expect(createTip('A new, empty REAPER project', 'Intro', null, daw, '/p/Intro/Intro_v001.dawproject')).toBe(tip);
  });
});

describe('templates on offer', () => {
  const all = [template('reaper', 'A'), template('ableton', 'B', true), template('ableton', 'C')];
  it('keeps the chosen DAW’s templates and offers a choice only among two or more, before any answer', () => {
    expect(templatesFor(all, 'ableton').map((t) => t.name)).toEqual(['B', 'C']);
    expect(offersTemplates(templatesFor(all, 'ableton').length, null)).toBe(true);
    expect(offersTemplates(templatesFor(all, 'reaper').length, null)).toBe(false);
    expect(offersTemplates(2, result({ how: 'needs-template', path: null }))).toBe(false);
  });

  it('chooses bundles as folders for Logic Pro and GarageBand only', () => {
    expect(['logic', 'garageband', 'ableton', 'reaper'].map(choosesFolder)).toEqual([true, true, false, false]);
  });
});

describe('the toast after making a session', () => {
  it.each([
    [result({}), 'reaper', { text: 'New REAPER session. Opening REAPER…', bad: false }],
    [result({ how: 'dawproject', message: 'Started as a DAWproject file. Open it in Bitwig Studio and save it.' }), 'bitwig',
      { text: 'Started as a DAWproject file. Open it in Bitwig Studio and save it. Opening Bitwig Studio…', bad: false }],
    // Made, but the opener failed: said as a failure.
    [result({ opened: false, message: 'Started from your REAPER template. No program is set up to open it.' }), 'reaper',
      { text: 'Started from your REAPER template. No program is set up to open it.', bad: true }],
    [result({ how: 'needs-template', path: null, opened: false, message: 'Vellora can’t.' }), 'logic', null],
  ])('%#', (r, daw, said) => {
    expect(resultToast(r, daw)).toEqual(said);
  });
});
