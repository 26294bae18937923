import { describe, expect, it } from 'vitest';
import {
  createInput,
  dawHint,
  defaultDawTemplate,
  knownClients,
  numberingHint,
  takenNote,
  startingSessionNote,
  unitsFrom,
  type NewProjectForm,
} from './newProject';
import type { DawTemplate } from './types';
import { newLibraryRoot } from './newProject';
import { projectMeta, projectSummary } from '../test/records';

function dawTemplate(over: Partial<DawTemplate> & Pick<DawTemplate, 'id' | 'daw'>): DawTemplate {
  return { name: over.id, file: 'x.rpp', isDefault: false, reaper: null, source: null, createdAt: '', path: `/t/${over.id}`, ...over };
}

const form: NewProjectForm = {
  root: '/lib',
  templateId: 'music-album',
  client: ' Nova ',
  name: 'Blue ',
  unitsText: '',
  sampleRate: 48000,
  bitDepth: 24,
  frameRate: '',
  loudness: '',
  due: '',
  daw: '',
  dawTemplate: '',
};

describe('new project rules', () => {
  it('takes trimmed, non-empty unit lines and counts them in the hint', () => {
    const units = unitsFrom('  Intro \n\n   \nSecond song\n');
    expect(units).toEqual(['Intro', 'Second song']);
    expect(numberingHint(units.length, 'Track', 'digits')).toBe('2 tracks, numbered 01, 02…');
    expect(numberingHint(1, 'Episode', 'episode')).toBe('1 episode, numbered E01, E02…');
    expect(numberingHint(3, 'Cue', 'cue')).toBe('3 cues, numbered 1M01, 1M02…');
    expect(numberingHint(0, 'Cue', 'cue')).toBe('You can add more later.');
  });

  it('sends client and name as typed and leaves out what is empty', () => {
    expect(createInput(form)).toEqual({
      root: '/lib',
      templateId: 'music-album',
      client: ' Nova ',
      name: 'Blue ',
      sampleRate: 48000,
      bitDepth: 24,
      units: [],
    });
    expect(createInput({ ...form, due: '2026-03-01', frameRate: '25', loudness: '-23', daw: 'reaper', dawTemplate: '/t/a.rpp', unitsText: 'A\n\nB' })).toMatchObject({
      due: '2026-03-01',
      frameRate: '25',
      loudness: '-23',
      daw: 'reaper',
      dawTemplate: '/t/a.rpp',
      units: ['A', 'B'],
    });
    expect(takenNote('/lib/Nova/Blue (2026) (2)')).toBe(
      "There's already a folder with this name, so the new one is called Blue (2026) (2).",
    );
  });

  it('starts from the default template of the DAW, else its first, else none', () => {
    const list = [dawTemplate({ id: 'a', daw: 'reaper' }), dawTemplate({ id: 'b', daw: 'reaper', isDefault: true }), dawTemplate({ id: 'c', daw: 'logic' })];
    expect(defaultDawTemplate(list, 'reaper')).toBe('/t/b');
    expect(defaultDawTemplate(list, 'logic')).toBe('/t/c');
    expect(defaultDawTemplate(list, 'ableton')).toBe('');
  });

  it('explains what each DAW choice makes', () => {
    expect(dawHint('', '')).toBe('You can start sessions from each track later, in any DAW.');
    expect(dawHint('logic', '/t/x.logicx')).toBe('Copies your template.');
    expect(dawHint('bitwig', '')).toBe('Starts each with a DAWproject file that Bitwig Studio opens; save it there as a Bitwig Studio project.');
    expect(startingSessionNote('reaper', '', 'Track')).toBeNull();
    expect(startingSessionNote('logic', '/t/x.logicx', 'Track')).toBeNull();
    expect(startingSessionNote('pro-tools', '', 'Cue')).toBe(
      'Vellora creates the folders now. Each cue then gets a "Create and open" button, which asks Pro Tools to make the session while it\'s open.',
    );
    expect(startingSessionNote('logic', '', 'Track')).toContain("Vellora can't write Logic Pro files itself");
  });

  it('suggests each known client once, in code-unit order', () => {
    const p = (id: string, client: string) => projectSummary(projectMeta({ id, client }));
    expect(knownClients([p('1', 'beta'), p('2', 'Alpha'), p('3', 'beta'), p('4', '')])).toEqual(['Alpha', 'beta']);
  });
});

describe('the library new work goes to', () => {
  const roots = [
    { id: 1, path: '/a/Older', kind: 'library' as const },
    { id: 2, path: '/b/Chosen', kind: 'library' as const },
    { id: 3, path: '/c/Searched', kind: 'index' as const },
  ];
  it.each<[string | undefined, string | null]>([
    ['/b/Chosen', '/b/Chosen'],
    [undefined, '/a/Older'],
    ['/gone', '/a/Older'],
    ['/c/Searched', '/a/Older'],
  ])('stored %s: %s', (stored, want) => expect(newLibraryRoot(roots, stored)).toBe(want));
  it('is none without a library folder', () => expect(newLibraryRoot([roots[2]], '/c/Searched')).toBeNull());
});
