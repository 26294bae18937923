// The new-project dialog's rules: template defaults, the units list and its hint, which DAW
// template applies, the texts that explain what happens, and the request that is sent.
import { dawName } from './daws';
import { withArticle } from './format';
import type { RootRow } from './contract';
import type { CreateProjectInput, DawTemplate, ProjectSummary, ProjectTemplate } from './types';

/** DAWs whose first session is a DAWproject file the back end writes. */
export const DAWPROJECT_DAWS: readonly string[] = ['bitwig', 'studio-pro', 'cubase'];

/** DAWs that make a session themselves while they're open. */
const ASKED_DAWS: Record<string, string> = { 'pro-tools': 'Pro Tools', audacity: 'Audacity', resolve: 'Resolve' };

export const SAMPLE_RATES: readonly number[] = [44100, 48000, 88200, 96000, 192000];
export const BIT_DEPTHS: readonly [number, string][] = [
  [16, '16-bit'],
  [24, '24-bit'],
  [32, '32-bit float'],
];
export const FRAME_RATES: readonly string[] = ['23.976', '24', '25', '29.97', '29.97 DF', '30', '50', '59.94', '60'];

/** "44.1 kHz", "48 kHz", "192 kHz". */
export function khz(rate: number): string {
  return `${rate / 1000} kHz`;
}

/** The audio fields a template proposes. */
export interface AudioDefaults {
  sampleRate: number;
  bitDepth: number;
  frameRate: string;
  loudness: string;
}

export function templateDefaults(t: ProjectTemplate | undefined): AudioDefaults {
  return {
    sampleRate: t?.defaultSampleRate ?? 48000,
    bitDepth: t?.defaultBitDepth ?? 24,
    frameRate: t?.defaultFrameRate ?? '',
    loudness: t?.defaultLoudness ?? '',
  };
}

/** The unit names of the text box: each line trimmed, empty lines dropped. */
export function unitsFrom(text: string): string[] {
  return text
    .split('\n')
    .map((l) => l.trim())
    .filter((l) => l !== '');
}

/** "3 tracks, numbered 01, 02…" or, without units, "You can add more later." */
export function numberingHint(count: number, unitLabel: string, numStyle: string | undefined): string {
  if (count === 0) return 'You can add more later.';
  const numbering = numStyle === 'cue' ? '1M01, 1M02…' : numStyle === 'episode' ? 'E01, E02…' : '01, 02…';
  return `${count} ${unitLabel.toLowerCase()}${count === 1 ? '' : 's'}, numbered ${numbering}`;
}

/** The example lines of the units box. */
export function unitsPlaceholder(unitLabel: string): string {
  if (unitLabel === 'Cue') return 'Main titles\nChase\nEnd credits';
  if (unitLabel === 'Episode') return 'Pilot\nGuest: …';
  return 'Intro\nSecond song';
}

/** The distinct clients of the known projects, in code-unit order. */
export function knownClients(projects: ProjectSummary[]): string[] {
  const set = new Set<string>();
  for (const p of projects) if (typeof p.meta?.client === 'string' && p.meta.client !== '') set.add(p.meta.client);
  return [...set].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

/** The DAW is written by Vellora itself: a REAPER project or a DAWproject file. */
export function writtenDirectly(daw: string): boolean {
  return daw === 'reaper' || DAWPROJECT_DAWS.includes(daw);
}

/** The chosen DAW's templates, and the one new sessions start from: its default, else its first. */
export function dawTemplatesOf(list: DawTemplate[], daw: string): DawTemplate[] {
  return list.filter((t) => t.daw === daw);
}

export function defaultDawTemplate(list: DawTemplate[], daw: string): string {
  const mine = dawTemplatesOf(list, daw);
  return (mine.find((t) => t.isDefault) ?? mine[0])?.path ?? '';
}

/** The empty choice of the template select. */
export function blankChoice(daw: string): string {
  if (daw === 'reaper') return 'Blank project';
  if (DAWPROJECT_DAWS.includes(daw)) return 'DAWproject starter';
  return 'None yet (folders only)';
}

/** The line under the DAW select. */
export function dawHint(daw: string, dawTemplate: string): string {
  if (daw === '') return 'You can start sessions from each track later, in any DAW.';
  if (dawTemplate !== '') return 'Copies your template.';
  if (daw === 'reaper') return 'Creates a blank project at this sample rate, or copy your own template.';
  if (DAWPROJECT_DAWS.includes(daw)) {
    const name = dawName(daw);
    return `Starts each with a DAWproject file that ${name} opens; save it there as ${withArticle(name)} project.`;
  }
  return 'Choose an empty session of yours to copy, or start sessions from each track later.';
}

/** The note shown when each unit still needs a starting session; null when none is needed. */
export function startingSessionNote(daw: string, dawTemplate: string, unitLabel: string): string | null {
  if (daw === '' || writtenDirectly(daw) || dawTemplate !== '') return null;
  const unit = unitLabel.toLowerCase();
  const asked = ASKED_DAWS[daw];
  if (asked) {
    return `Vellora creates the folders now. Each ${unit} then gets a "Create and open" button, which asks ${asked} to make the session while it's open.`;
  }
  const name = dawName(daw);
  return `Vellora can't write ${name} files itself, so it creates the folders now. Each ${unit} then gets a "Create and open" button: choose one empty ${name} session once and every new ${unit} starts from a copy.`;
}

/** What the dialog says under the folder the back end will make, when its plain name is taken. */
export function takenNote(path: string): string {
  return `There's already a folder with this name, so the new one is called ${fileName(path)}.`;
}

/** The file name at the end of a path. */
export function fileName(path: string): string {
  const parts = path.split(/[/\\]/).filter((p) => p !== '');
  return parts[parts.length - 1] ?? path;
}

/** Everything the form holds when "Create project" is pressed. */
export interface NewProjectForm {
  root: string;
  templateId: string;
  client: string;
  name: string;
  unitsText: string;
  sampleRate: number;
  bitDepth: number;
  frameRate: string;
  loudness: string;
  due: string;
  daw: string;
  dawTemplate: string;
}

/** The request: client and name as typed; empty optional texts and no DAW left out. */
export function createInput(f: NewProjectForm): CreateProjectInput {
  const input: CreateProjectInput = {
    root: f.root,
    templateId: f.templateId,
    client: f.client,
    name: f.name,
    sampleRate: f.sampleRate,
    bitDepth: f.bitDepth,
    units: unitsFrom(f.unitsText),
  };
  if (f.due !== '') input.due = f.due;
  if (f.frameRate !== '') input.frameRate = f.frameRate;
  if (f.loudness !== '') input.loudness = f.loudness;
  if (f.daw !== '') input.daw = f.daw;
  if (f.dawTemplate !== '') input.dawTemplate = f.dawTemplate;
  return input;
}

/** The setting naming the library folder new projects and organised sessions go to. */
export const NEW_LIBRARY_SETTING = 'new.library';

/** The library folder new work goes to: the one stored as "new.library" while it is still a
 * library folder, else the first library folder (the back end's organising picks the same), or
 * null without one. */
export function newLibraryRoot(roots: readonly RootRow[], stored: string | undefined): string | null {
  const libraries = roots.filter((r) => r.kind === 'library');
  return (libraries.find((r) => r.path === stored) ?? libraries[0])?.path ?? null;
}
