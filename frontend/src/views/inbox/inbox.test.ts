import { describe, expect, it } from 'vitest';
import type { InboxItem } from '../../lib/types';
import { projectMeta, projectSummary } from '../../test/records';
import {
  addFolder,
  badgeText,
  chooseProject,
  folderChoices,
  formatLabel,
  headerLine,
  matchText,
  matchedItems,
  withSuggestedChoices,
  type Choice,
} from './inbox';

function item(name: string, over: Partial<InboxItem> = {}): InboxItem {
  return { path: `/dl/${name}`, name, size: 10, modified: 1, kind: 'audio', audio: null, suggestion: null, warning: null, ...over };
}

function suggested(name: string, projectId: string, subfolder: string, reason = 'x'): InboxItem {
  return item(name, {
    suggestion: { projectId, projectName: projectId, client: '', subfolder, unit: null, score: 6, reason },
  });
}

const projects = [
  projectSummary(projectMeta({ id: 'moon', name: 'Moon River' })),
  projectSummary(projectMeta({ id: 'dog', name: 'Big Red Dog' })),
];

describe('inbox choices', () => {
  it('gives suggestions to items without a choice and keeps earlier choices', () => {
    const a = suggested('a.wav', 'moon', 'Media');
    const b = suggested('b.wav', 'moon', 'References');
    const c = item('c.wav');
    const kept: Choice = { projectId: 'dog', subfolder: 'Bounces' };
    const choices = withSuggestedChoices({ [b.path]: kept }, [a, b, c]);
    expect(choices).toEqual({ [a.path]: { projectId: 'moon', subfolder: 'Media' }, [b.path]: kept });
    expect(withSuggestedChoices(choices, [a, b, c])).toBe(choices);
    expect(matchedItems([a, b, c], { ...choices, [a.path]: { projectId: '', subfolder: 'Media' } })).toEqual([b]);
  });

  it.each([
    ['keeps the folder chosen before', { projectId: 'moon', subfolder: 'Bounces' }, suggested('x.wav', 'moon', 'Media'), 'Bounces'],
    ['takes the suggested folder', undefined, suggested('x.wav', 'moon', '03_Media/Audio'), '03_Media/Audio'],
    ['falls back to Media without a suggestion', undefined, item('x.wav'), 'Media'],
    ['falls back to Media for an empty suggested folder', undefined, suggested('x.wav', 'moon', ''), 'Media'],
  ])('choosing a project %s', (_, previous, it_, folder) => {
    expect(chooseProject(previous, it_, 'dog')).toEqual({ projectId: 'dog', subfolder: folder });
  });

  it.each([
    ['Media', undefined, ['Media', 'References', 'Bounces', 'Deliverables']],
    ['Media', [], ['Media', 'References', 'Bounces', 'Deliverables']],
    ['03_Media/Audio', ['Sessions', '03_Media/Audio', 'Bounces'], ['03_Media/Audio', 'Sessions', 'Bounces']],
  ])('offers %s first, then the project folders', (current, list, want) => {
    expect(folderChoices(current, list)).toEqual(want);
  });

  it('adds a watched folder only once', () => {
    expect(addFolder(['/a'], '/a')).toEqual(['/a']);
    expect(addFolder(['/a'], '/b')).toEqual(['/a', '/b']);
  });
});

describe('inbox rows', () => {
  it.each([
    ['Kick.wav', 'WAV'],
    ['README', 'READ'],
    ['clip.aiff', 'AIFF'],
    ['doc.markdown', 'MARK'],
  ])('badge of %s is %s', (name, want) => expect(badgeText(name)).toBe(want));

  it.each([
    [{ sampleRate: 44100, channels: 2, bits: 24, duration: 119.7 }, '44.1 kHz · 24-bit\n2:00'],
    [{ sampleRate: 48000, channels: 1, bits: 16, duration: 5.2 }, '48 kHz · 16-bit\n0:05'],
    [{ sampleRate: 48000, channels: 1, bits: 16, duration: null }, '48 kHz · 16-bit'],
    [null, 'doc'],
  ])('format of %j', (audio, want) => expect(formatLabel(item('f', { audio, kind: 'doc' }))).toBe(want));

  it.each([
    [item('a', { warning: '44.1 kHz file; the project is 48 kHz' }), undefined, '44.1 kHz file; the project is 48 kHz'],
    [suggested('a', 'moon', 'Media', '“Moon River” in the name'), { projectId: 'moon', subfolder: 'Media' }, 'Matched: “Moon River” in the name'],
    [suggested('a', 'moon', 'Media', 'r'), { projectId: 'dog', subfolder: 'Media' }, 'Matched: r · moving to Big Red Dog'],
    [item('a'), { projectId: 'dog', subfolder: 'Media' }, 'Moving to Big Red Dog'],
    [item('a'), undefined, 'No match. Choose a project.'],
  ])('match text %#', (it_, choice, want) => expect(matchText(it_, choice, projects)).toBe(want));

  it.each([
    [null, null, 0, 'Checking your watched folders…'],
    [[], [], 0, 'No watched folders yet.'],
    [[], ['/home/me/Downloads'], 0, '0 new files in Downloads.'],
    [[item('a')], ['/home/me/Downloads', '/mnt/drop/'], 1, '1 new file in Downloads, drop. 1 matched to a project.'],
  ])('header line %#', (items, folders, matched, want) => expect(headerLine(items, folders, matched)).toBe(want));
});
