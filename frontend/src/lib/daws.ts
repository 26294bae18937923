/** One DAW the front end knows by key: its display name and short code. */
export interface DawEntry {
  key: string;
  name: string;
  short: string;
}

/** The known DAWs, in the order every list shows them. */
export const DAWS: readonly DawEntry[] = [
  { key: 'reaper', name: 'REAPER', short: 'RPR' },
  { key: 'pro-tools', name: 'Pro Tools', short: 'PT' },
  { key: 'resolve', name: 'DaVinci Resolve', short: 'DVR' },
  { key: 'audacity', name: 'Audacity', short: 'AUD' },
  { key: 'ardour', name: 'Ardour / Mixbus', short: 'ARD' },
  { key: 'ableton', name: 'Ableton Live', short: 'ALS' },
  { key: 'studio-pro', name: 'Fender Studio Pro', short: 'S1' },
  { key: 'cubase', name: 'Cubase / Nuendo', short: 'CPR' },
  { key: 'logic', name: 'Logic Pro', short: 'LGC' },
  { key: 'fl-studio', name: 'FL Studio', short: 'FLP' },
  { key: 'bitwig', name: 'Bitwig Studio', short: 'BWS' },
  { key: 'audition', name: 'Adobe Audition', short: 'AU' },
  { key: 'garageband', name: 'GarageBand', short: 'GB' },
];

const byKey = new Map(DAWS.map((d) => [d.key, d]));

/** The DAW's display name; an unknown key is shown as itself. */
export function dawName(key: string): string {
  return byKey.get(key)?.name ?? key;
}

/** The DAW's short code; an unknown key gives its first three characters upper-cased. */
export function dawShort(key: string): string {
  return byKey.get(key)?.short ?? key.slice(0, 3).toUpperCase();
}
