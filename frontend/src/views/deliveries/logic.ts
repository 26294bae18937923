// The deliveries screens' pure parts: labels and summaries, the page's filter, the deliver
// dialog's choices and sources, and the spec editor's field rules.
import type {
  BounceReport,
  ClientDeliveries,
  DeliveryItem,
  DeliverySource,
  DeliverySpec,
  DeliveryStatus,
  FileResult,
  LoudnessRule,
} from '../../lib/types';

export const STATUSES: [DeliveryStatus, string][] = [
  ['ready', 'Ready to send'],
  ['sent', 'Sent'],
  ['approved', 'Approved'],
  ['changes', 'Changes requested'],
];

export function statusLabel(status: string): string {
  return STATUSES.find(([s]) => s === status)?.[1] ?? status;
}

/** "48k", "44.1k"; no rate reads "source rate". */
export function rateLabel(rate: number | null | undefined): string {
  if (!rate) return 'source rate';
  return rate % 1000 === 0 ? `${rate / 1000}k` : `${(rate / 1000).toFixed(1)}k`;
}

/** One line for a spec item: format, loudness and scope joined by " · ". */
export function itemSummary(item: DeliveryItem): string {
  const parts: string[] = [];
  if (item.format === 'mp3') parts.push(`MP3 ${item.kbps ?? 320}k`);
  else {
    const bits = item.bits == null ? '24' : item.bits === 32 ? '32f' : String(item.bits);
    parts.push(`${item.format.toUpperCase()} ${rateLabel(item.sampleRate)}/${bits}`);
  }
  const rule = item.loudness;
  if (rule) {
    if (rule.target != null) parts.push(`${rule.normalize ? '→' : 'check'} ${rule.target} LUFS`);
    else parts.push(`≤ ${rule.ceiling} dBTP`);
  }
  if (item.appliesTo === 'stems') parts.push('stems');
  else if (item.appliesTo === 'all') parts.push('mix + stems');
  return parts.join(' · ');
}

/** A measured loudness with one decimal; a missing one is silence. */
export function loudnessFigure(v: number | null | undefined): string {
  return v == null ? 'silent' : v.toFixed(1);
}

/** The format column of the file table: "WAV 24/48k", "MP3 320k/44.1k". */
export function fileFormat(f: FileResult): string {
  const khz = f.sampleRate / 1000;
  const rate = `${Number.isInteger(khz) ? khz : khz.toFixed(1)}k`;
  if (f.kbps != null) return `MP3 ${f.kbps}k/${rate}`;
  const bits = f.bits === 32 ? '32f' : String(f.bits ?? '');
  return `${f.format} ${bits}/${rate}`;
}

/** The LUFS cell's tooltip: the gain applied, or "unchanged". */
export function gainTip(gain: number | null | undefined): string {
  if (!gain) return 'unchanged';
  return `gain ${gain > 0 ? '+' : ''}${gain} dB`;
}

/** The page's groups under its filter: with `open` only deliveries not yet approved. */
export function shownGroups(groups: ClientDeliveries[], open: boolean): ClientDeliveries[] {
  if (!open) return groups.filter((g) => g.deliveries.length > 0);
  return groups
    .map((g) => ({ client: g.client, deliveries: g.deliveries.filter((d) => d.status !== 'approved') }))
    .filter((g) => g.deliveries.length > 0);
}

/** A unit's choice in the deliver dialog: its mix (a path, or null to leave it out) and stems. */
export interface UnitChoice {
  mix: string | null;
  stems: boolean;
}
export type Choices = Record<string, UnitChoice>;

/** Choices after bounces arrive: a unit keeps its choice while its mix is still found (or left
 * out); otherwise its newest mix with stems wanted. */
export function choicesFor(report: BounceReport, previous: Choices): Choices {
  const next: Choices = {};
  for (const unit of report.units) {
    const had = previous[unit.name];
    if (had && (had.mix === null || unit.found.some((f) => f.path === had.mix))) {
      next[unit.name] = had;
      continue;
    }
    const mix = unit.found.find((f) => f.kind === 'mix');
    next[unit.name] = { mix: mix ? mix.path : null, stems: true };
  }
  return next;
}

export interface SpecNeeds {
  mixes: boolean;
  stems: boolean;
  mp3: boolean;
}

export function specNeeds(spec: DeliverySpec | undefined): SpecNeeds {
  const items = spec?.items ?? [];
  return {
    mixes: items.some((i) => i.appliesTo !== 'stems'),
    stems: items.some((i) => i.appliesTo !== 'mix'),
    mp3: items.some((i) => i.format === 'mp3'),
  };
}

/** The sources a run gets: per unit its chosen mix, then its stems when wanted. */
export function sourcesFor(
  report: BounceReport | undefined,
  spec: DeliverySpec | undefined,
  choices: Choices,
): DeliverySource[] {
  if (!report || !spec) return [];
  const needs = specNeeds(spec);
  const out: DeliverySource[] = [];
  for (const unit of report.units) {
    const c = choices[unit.name];
    if (!c) continue;
    if (needs.mixes && c.mix) out.push({ path: c.mix, kind: 'mix', title: unit.name, number: unit.number });
    if (needs.stems && c.stems) {
      for (const f of unit.found) {
        if (f.kind === 'stem') {
          out.push({ path: f.path, kind: 'stem', title: unit.name, number: unit.number, stem: f.stem ?? null });
        }
      }
    }
  }
  return out;
}

/** How many files a run of `spec` over `sources` makes. */
export function expectedFiles(spec: DeliverySpec | undefined, sources: DeliverySource[]): number {
  if (!spec) return 0;
  let n = 0;
  for (const s of sources) {
    for (const i of spec.items) {
      if (i.appliesTo === 'all' || (i.appliesTo === 'mix' && s.kind === 'mix') || (i.appliesTo === 'stems' && s.kind === 'stem')) {
        n += 1;
      }
    }
  }
  return n;
}

/** The running line and bar: "Making file 3 of 7", or of "…" before the first report. */
export function progressView(p: { done: number; total: number; current: string } | null): {
  line: string;
  percent: number;
  current: string;
} {
  if (!p) return { line: 'Making file 1 of …', percent: 2, current: 'Reading bounces…' };
  const total = Math.max(1, p.total);
  return {
    line: `Making file ${Math.min(p.done + 1, total)} of ${p.total}`,
    percent: Math.round((p.done / total) * 100),
    current: p.current,
  };
}

export const NAME_TOKENS = '{n} {title} {item} {stem} {project} {client} {sr} {bits} {kbps} {format} {date} {rev}';

function defaultItem(label: string): DeliveryItem {
  return {
    label,
    appliesTo: 'mix',
    format: 'wav',
    sampleRate: 48000,
    bits: 24,
    loudness: { target: null, tolerance: 1, ceiling: -1, normalize: false },
  } as DeliveryItem;
}

/** What "New spec…" opens. */
export function newSpec(): DeliverySpec {
  return {
    id: '',
    name: '',
    description: '',
    items: [defaultItem('WAV 24-bit')],
    naming: '{n} {title} ({item})',
    stemNaming: '{n} {title} - {stem} ({item})',
    zip: false,
    builtin: false,
  };
}

/** The item "Add a file" appends. */
export function addedItem(count: number): DeliveryItem {
  return defaultItem(`File ${count + 1}`);
}

/** A built-in spec as the editor copies it. */
export function copyOfSpec(spec: DeliverySpec): DeliverySpec {
  return { ...spec, id: '', name: `${spec.name} (custom)`, builtin: false, items: spec.items.map((i) => ({ ...i })) };
}

export type LoudnessChoice = 'none' | 'check' | 'normalize';

export function loudnessChoice(rule: LoudnessRule | null | undefined): LoudnessChoice {
  if (!rule) return 'none';
  return rule.normalize ? 'normalize' : 'check';
}

/** The rule a loudness choice writes; a target survives switching between check and normalize. */
export function ruleFor(choice: LoudnessChoice, rule: LoudnessRule | null | undefined): LoudnessRule | null {
  if (choice === 'none') return null;
  const normalize = choice === 'normalize';
  return {
    target: rule?.target ?? (normalize ? -14 : null),
    tolerance: rule?.tolerance ?? 1,
    ceiling: rule?.ceiling ?? -1,
    normalize,
  };
}

/** The target field: blank or not a number stores no target. */
export function readTarget(text: string): number | null {
  if (text.trim() === '') return null;
  const n = Number(text);
  return Number.isFinite(n) ? n : null;
}

/** The tolerance field: blank or not a number stores 0. */
export function readTolerance(text: string): number {
  const n = Number(text);
  return text.trim() === '' || !Number.isFinite(n) ? 0 : n;
}

/** The ceiling field: blank stores 0; text that is not a number stores null, which the save refuses. */
export function readCeiling(text: string): number | null {
  if (text.trim() === '') return 0;
  const n = Number(text);
  return Number.isFinite(n) ? n : null;
}

export const RATES = [44100, 48000, 88200, 96000, 192000];
export const BIT_RATES = [320, 256, 192, 160, 128, 96, 64];

/** The rates offered for an item: MP3 only up to 48 kHz. */
export function ratesFor(format: string): number[] {
  return format === 'mp3' ? RATES.filter((r) => r <= 48000) : RATES;
}
