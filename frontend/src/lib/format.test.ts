import { describe, expect, it } from 'vitest';
import { dawName, dawShort } from './daws';
import {
  baseName,
  clientColour,
  joinParts,
  plural,
  relativeTime,
  shortDate,
  sizeLabel,
  stageClass,
  versionLabel,
  withArticle,
} from './format';

const NOW = Date.UTC(2025, 5, 15, 12, 0, 0);
const s = NOW / 1000;

describe('relativeTime', () => {
  it.each([
    [null, 'never'],
    [0, 'never'],
    [s + 500, 'just now'],
    [s - 44, 'just now'],
    [s - 45, '1m ago'],
    [s - 90, '2m ago'],
    [s - 3599, '60m ago'],
    [s - 3600, '1h ago'],
    [s - 86399, '24h ago'],
    [s - 86400 * 3, '3d ago'],
  ])('%s', (time, text) => expect(relativeTime(time, NOW)).toBe(text));

  it('shows the date for a week or more', () => {
    const t = s - 604800;
    expect(relativeTime(t, NOW)).toBe(
      new Date(t * 1000).toLocaleDateString(undefined, { month: 'short', day: 'numeric', year: 'numeric' }),
    );
  });
});

describe('shortDate', () => {
  it('keeps the day of a bare date in every time zone', () => {
    const shown = shortDate('2025-03-01', NOW);
    expect(shown).toBe(new Date(2025, 2, 1).toLocaleDateString(undefined, { month: 'short', day: 'numeric' }));
  });
  it.each([
    ['2020-01-01', new Date(2020, 0, 1)],
    ['2026-12-31', new Date(2026, 11, 31)],
    ['2019-07-04T18:00:00+00:00', new Date('2019-07-04T18:00:00+00:00')],
  ])('gives the year of %s, which is not this year', (text, date) => {
    expect(shortDate(text, NOW)).toBe(date.toLocaleDateString(undefined, { month: 'short', day: 'numeric', year: 'numeric' }));
  });
  it.each([
    ['', ''],
    ['not a date', 'not a date'],
  ])('%s', (text, out) => expect(shortDate(text)).toBe(out));
});

describe('versionLabel', () => {
  it.each([
    [null, '—'],
    [0, '—'],
    [5, 'v005'],
    [7, 'v007'],
    [123, 'v123'],
    [1000, 'v1000'],
  ])('%s', (v, text) => expect(versionLabel(v)).toBe(text));
});

describe('sizeLabel', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536000, '1.5 MB'],
    [1024 ** 3 * 2.5, '2.50 GB'],
  ])('%s', (n, text) => expect(sizeLabel(n)).toBe(text));
});

describe('stageClass', () => {
  const six = ['Writing', 'Tracking', 'Editing', 'Mixing', 'Review', 'Master'];
  it.each([
    ['Writing', 'stage early'],
    ['Tracking', 'stage early'],
    ['Editing', 'stage mid'],
    ['Master', 'stage mid'],
    ['Mixed', 'stage done'],
    ['Unknown', 'stage'],
  ])('%s', (stage, cls) => expect(stageClass(stage, six)).toBe(cls));
});

describe('DAW lookups', () => {
  it.each([
    ['reaper', 'REAPER', 'RPR'],
    ['ardour', 'Ardour / Mixbus', 'ARD'],
    ['studio-pro', 'Fender Studio Pro', 'S1'],
    ['garageband', 'GarageBand', 'GB'],
    ['zzz-daw', 'zzz-daw', 'ZZZ'],
  ])('%s', (key, name, short) => {
    expect(dawName(key)).toBe(name);
    expect(dawShort(key)).toBe(short);
  });
});

describe('wording', () => {
  it.each([
    ['Ableton Live', 'an Ableton Live'],
    ['Audacity', 'an Audacity'],
    ['FL Studio', 'an FL Studio'],
    ['REAPER', 'a REAPER'],
    ['episode', 'an episode'],
    ['track', 'a track'],
  ])('%s takes its article', (word, want) => expect(withArticle(word)).toBe(want));

  it.each([
    [['', 'Sound design', null], 'Sound design'],
    [['Field Recordings', '', ''], 'Field Recordings'],
    [['Acme', 'Album', 'Single'], 'Acme · Album · Single'],
    [[false, ' ', 'Album'], 'Album'],
  ] as [(string | false | null)[], string][])('joins %j without stray dots', (parts, want) => expect(joinParts(...parts)).toBe(want));
});

describe('small helpers', () => {
  it.each([
    ['/a/b/c.rpp', 'c.rpp'],
    ['C:\\x\\y\\', 'y'],
    ['/', '/'],
    ['name', 'name'],
  ])('baseName %s', (p, b) => expect(baseName(p)).toBe(b));

  it.each([
    [1, 'file', undefined, '1 file'],
    [0, 'file', undefined, '0 files'],
    [2, 'match', 'matches', '2 matches'],
  ])('plural %s %s', (n, w, p, text) => expect(plural(n, w, p)).toBe(text));

  it('gives a client the same palette colour whatever its case', () => {
    expect(clientColour('Acme')).toBe(clientColour('ACME'));
    // h("ab") = 97 * 31 + 98 = 3105; 3105 mod 8 = 1
    expect(clientColour('ab')).toBe('#5bc0eb');
    expect(clientColour('')).toBe('#c18cff');
  });
});
