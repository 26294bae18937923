import { describe, expect, it } from 'vitest';
import { groupByDaw, hasOpenSession, moveTrack, numberOr, selectAfterListing } from './templates';
import type { DawTemplate, TrackSpec } from './types';

const t = (id: string, daw: string): DawTemplate => ({
  id,
  daw,
  name: id,
  file: 'f',
  isDefault: false,
  reaper: null,
  source: null,
  createdAt: '',
  path: '',
});

describe('templates screen rules', () => {
  it('groups by DAW in the order each DAW first occurs', () => {
    const groups = groupByDaw([t('a', 'ableton'), t('b', 'reaper'), t('c', 'reaper')]);
    expect(groups.map((g) => [g.daw, g.templates.map((x) => x.id)])).toEqual([
      ['ableton', ['a']],
      ['reaper', ['b', 'c']],
    ]);
  });

  it('selects the named template, keeps the current one, or the first when the screen opens', () => {
    const list = [t('a', 'reaper'), t('b', 'reaper')];
    expect(selectAfterListing(list, 'b', 'a', true)).toBe('b');
    expect(selectAfterListing(list, null, 'b', true)).toBe('b');
    expect(selectAfterListing(list, null, null, true)).toBe('a');
    expect(selectAfterListing([], null, null, true)).toBeNull();
  });

  it('stores typed numbers, and the fallback for empty, zero or unreadable entries', () => {
    expect(numberOr('92.5', 120)).toBe(92.5);
    expect(numberOr('2000', 120)).toBe(2000);
    for (const text of ['', '0', 'abc', ' ']) expect(numberOr(text, 4)).toBe(4);
  });

  it('moves a track with its folder flag and never past either end', () => {
    const tracks: TrackSpec[] = [
      { name: 'Drums', color: '', child: false },
      { name: 'Kick', color: '', child: true },
    ];
    expect(moveTrack(tracks, 1, -1)).toEqual([tracks[1], tracks[0]]);
    expect(moveTrack(tracks, 0, -1)).toBe(tracks);
    expect(moveTrack(tracks, 1, 1)).toBe(tracks);
  });

  it('knows an open session only from a path REAPER or Pro Tools reports', () => {
    expect(hasOpenSession({ running: [] })).toBe(false);
    expect(hasOpenSession({ running: [], reaper: { bridge: '1', time: 0, stopped: false, project: { path: '' } as never } })).toBe(false);
    expect(hasOpenSession({ running: [], protools: { path: '/s/a.ptx' } as never })).toBe(true);
  });
});
