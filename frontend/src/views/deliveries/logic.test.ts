import { describe, expect, it } from 'vitest';
import type { BounceReport, ClientDeliveries, Delivery, DeliveryItem, DeliverySpec, FileResult } from '../../lib/types';
import {
  choicesFor,
  copyOfSpec,
  expectedFiles,
  fileFormat,
  gainTip,
  itemSummary,
  progressView,
  rateLabel,
  readCeiling,
  readTarget,
  readTolerance,
  ruleFor,
  shownGroups,
  sourcesFor,
} from './logic';

function item(patch: Partial<DeliveryItem>): DeliveryItem {
  return {
    label: 'L',
    appliesTo: 'mix',
    format: 'wav',
    sampleRate: null,
    bits: null,
    kbps: null,
    channels: null,
    loudness: null,
    ...patch,
  };
}

function spec(items: DeliveryItem[], zip = false): DeliverySpec {
  return { id: 's', name: 'S', description: '', items, naming: '', stemNaming: '', zip, builtin: false };
}

describe('labels', () => {
  it('summarises items and rates', () => {
    expect([rateLabel(44100), rateLabel(48000), rateLabel(null), rateLabel(0)]).toEqual([
      '44.1k',
      '48k',
      'source rate',
      'source rate',
    ]);
    const cases: [Partial<DeliveryItem>, string][] = [
      [{}, 'WAV source rate/24'],
      [{ format: 'mp3' }, 'MP3 320k'],
      [{ format: 'flac', sampleRate: 44100, bits: 16, appliesTo: 'all' }, 'FLAC 44.1k/16 · mix + stems'],
      [{ bits: 32, loudness: { target: null, tolerance: 1, ceiling: -1, normalize: false } }, 'WAV source rate/32f · ≤ -1 dBTP'],
      [
        { appliesTo: 'stems', sampleRate: 48000, bits: 24, loudness: { target: -23, tolerance: 0.5, ceiling: -1, normalize: true } },
        'WAV 48k/24 · → -23 LUFS · stems',
      ],
      [{ loudness: { target: -14, tolerance: 1, ceiling: -1, normalize: false } }, 'WAV source rate/24 · check -14 LUFS'],
    ];
    for (const [patch, text] of cases) expect(itemSummary(item(patch))).toBe(text);
  });

  it('formats file rows', () => {
    const f = { format: 'WAV', bits: 24, kbps: null, sampleRate: 48000 } as FileResult;
    expect(fileFormat(f)).toBe('WAV 24/48k');
    expect(fileFormat({ ...f, format: 'MP3', bits: null, kbps: 320, sampleRate: 44100 })).toBe('MP3 320k/44.1k');
    expect(fileFormat({ ...f, bits: 32 })).toBe('WAV 32f/48k');
    expect([gainTip(0), gainTip(null), gainTip(2.5), gainTip(-3.45)]).toEqual([
      'unchanged',
      'unchanged',
      'gain +2.5 dB',
      'gain -3.45 dB',
    ]);
  });
});

describe('the page filter', () => {
  const d = (id: string, status: Delivery['status']) => ({ id, status }) as Delivery;
  const groups: ClientDeliveries[] = [
    { client: 'Acme', deliveries: [d('1', 'approved'), d('2', 'sent')] },
    { client: '', deliveries: [d('3', 'approved')] },
  ];
  it('keeps deliveries not approved yet, dropping groups left empty', () => {
    expect(shownGroups(groups, true)).toEqual([{ client: 'Acme', deliveries: [d('2', 'sent')] }]);
    expect(shownGroups(groups, false)).toEqual(groups);
    expect(shownGroups([{ client: 'A', deliveries: [d('1', 'approved')] }], true)).toEqual([]);
  });
});

describe('the deliver dialog', () => {
  const found = (name: string, kind: 'mix' | 'stem', stem: string | null = null) => ({
    path: `/p/${name}`,
    name,
    modified: 0,
    kind,
    stem,
    sampleRate: null,
    channels: null,
    bits: null,
    seconds: null,
  });
  const report: BounceReport = {
    units: [
      { number: '01', name: 'One', folder: '01 One', found: [found('One v2.wav', 'mix'), found('One v1.wav', 'mix'), found('One Bass.wav', 'stem', 'Bass')] },
      { number: '02', name: 'Two', folder: '02 Two', found: [found('Two.wav', 'mix')] },
      { number: '03', name: 'Three', folder: '03 Three', found: [] },
    ],
    deliverablesDir: '/p/Deliverables',
    bouncesDir: '/p/Bounces',
    unmatched: 0,
  };

  it('chooses the newest mix, keeps choices still valid and a mix left out', () => {
    const first = choicesFor(report, {});
    expect(first).toEqual({
      One: { mix: '/p/One v2.wav', stems: true },
      Two: { mix: '/p/Two.wav', stems: true },
      Three: { mix: null, stems: true },
    });
    const kept = choicesFor(report, { One: { mix: '/p/One v1.wav', stems: false }, Two: { mix: null, stems: false } });
    expect(kept.One).toEqual({ mix: '/p/One v1.wav', stems: false });
    expect(kept.Two).toEqual({ mix: null, stems: false });
    expect(choicesFor(report, { One: { mix: '/p/gone.wav', stems: false } }).One).toEqual({ mix: '/p/One v2.wav', stems: true });
  });

  it('makes sources and counts files per spec', () => {
    const choices = choicesFor(report, {});
    const twoMixItems = spec([item({ label: 'A' }), item({ label: 'B', format: 'mp3' })], true);
    const mixes = sourcesFor(report, twoMixItems, choices);
    expect(mixes.map((s) => s.path)).toEqual(['/p/One v2.wav', '/p/Two.wav']);
    expect(expectedFiles(twoMixItems, mixes)).toBe(4);

    const stemsOnly = spec([item({ appliesTo: 'stems' })]);
    expect(sourcesFor(report, stemsOnly, choices)).toEqual([
      { path: '/p/One Bass.wav', kind: 'stem', title: 'One', number: '01', stem: 'Bass' },
    ]);
    const all = spec([item({ appliesTo: 'all' })]);
    expect(expectedFiles(all, sourcesFor(report, all, choices))).toBe(3);
    expect(sourcesFor(undefined, all, choices)).toEqual([]);
  });

  it('shows progress before and during a run', () => {
    expect(progressView(null)).toEqual({ line: 'Making file 1 of …', percent: 2, current: 'Reading bounces…' });
    expect(progressView({ done: 2, total: 7, current: 'Song · R128' })).toEqual({
      line: 'Making file 3 of 7',
      percent: 29,
      current: 'Song · R128',
    });
    expect(progressView({ done: 7, total: 7, current: 'Writing the delivery sheet' }).line).toBe('Making file 7 of 7');
  });
});

describe('the spec editor', () => {
  it('switches loudness rules keeping a target', () => {
    const normalized = ruleFor('normalize', null);
    expect(normalized).toEqual({ target: -14, tolerance: 1, ceiling: -1, normalize: true });
    expect(ruleFor('check', normalized)).toEqual({ target: -14, tolerance: 1, ceiling: -1, normalize: false });
    expect(ruleFor('check', null)).toEqual({ target: null, tolerance: 1, ceiling: -1, normalize: false });
    expect(ruleFor('none', normalized)).toBeNull();
  });

  it('reads its number fields', () => {
    expect([readTarget(''), readTarget('  '), readTarget('-16.5'), readTarget('loud')]).toEqual([null, null, -16.5, null]);
    expect([readTolerance(''), readTolerance('x'), readTolerance('0.5')]).toEqual([0, 0, 0.5]);
    expect([readCeiling(''), readCeiling('-1'), readCeiling('-')]).toEqual([0, -1, null]);
  });

  it('copies a built-in with an empty id and a custom name', () => {
    const copy = copyOfSpec({ ...spec([item({})]), id: 'cd', name: 'CD master', builtin: true });
    expect([copy.id, copy.name, copy.builtin]).toEqual(['', 'CD master (custom)', false]);
  });
});
