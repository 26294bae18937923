// Pure formatters shared by every view. Times are Unix seconds unless said otherwise.

// Formatting through toLocaleDateString builds a formatter on every call, which dominates a
// library of thousands of cards; one formatter of each kind is made on first use and kept.
let longDate: Intl.DateTimeFormat | null = null;
let monthDay: Intl.DateTimeFormat | null = null;
let toMinute: Intl.DateTimeFormat | null = null;

/** Makes the card's date formatters ahead of their first use. The first formatter of a page loads
 * the locale's date data, which costs more than a whole screen of cards; done while the page
 * waits for its data, it is off the way to the first cards. */
export function warmDateFormats() {
  relativeTime(1);
  shortDate(new Date().toISOString());
}

/** How long ago a time was, in words; "never" for none. `now` is in milliseconds. */
export function relativeTime(time: number | null | undefined, now: number = Date.now()): string {
  if (!time) return 'never';
  const age = Math.max(0, now / 1000 - time);
  if (age < 45) return 'just now';
  if (age < 3600) return `${Math.round(age / 60)}m ago`;
  if (age < 86400) return `${Math.round(age / 3600)}h ago`;
  if (age < 604800) return `${Math.round(age / 86400)}d ago`;
  return yearDate().format(new Date(time * 1000));
}

function yearDate(): Intl.DateTimeFormat {
  longDate ??= new Intl.DateTimeFormat(undefined, { month: 'short', day: 'numeric', year: 'numeric' });
  return longDate;
}

/** A time as a local date with hours and minutes, so two saves of one day read apart. */
export function minuteTime(time: number): string {
  toMinute ??= new Intl.DateTimeFormat(undefined, { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' });
  return toMinute.format(new Date(time * 1000));
}

/** A date or date-time text as a short local date, with its year when that isn't the year of
 * `now` (ms). A bare date is read at local noon so the day never shifts. */
export function shortDate(text: string, now: number = Date.now()): string {
  if (!text) return '';
  const d = new Date(text.length === 10 ? `${text}T12:00:00` : text);
  if (Number.isNaN(d.getTime())) return text;
  if (d.getFullYear() !== new Date(now).getFullYear()) return yearDate().format(d);
  monthDay ??= new Intl.DateTimeFormat(undefined, { month: 'short', day: 'numeric' });
  return monthDay.format(d);
}

/** A session version as "v007"; "—" when there is none. */
export function versionLabel(version: number | null | undefined): string {
  if (!version) return '—';
  return `v${String(version).padStart(3, '0')}`;
}

/** A byte count in B, KB, MB or GB (units of 1024). */
export function sizeLabel(bytes: number): string {
  const k = 1024;
  if (bytes < k) return `${bytes} B`;
  if (bytes < k * k) return `${(bytes / k).toFixed(0)} KB`;
  if (bytes < k * k * k) return `${(bytes / (k * k)).toFixed(1)} MB`;
  return `${(bytes / (k * k * k)).toFixed(2)} GB`;
}

/** The client colour palette, in order. */
export const CLIENT_PALETTE = ['#c18cff', '#5bc0eb', '#3ddc97', '#f5b83d', '#ff7a59', '#7aa2ff', '#e66fa8', '#9bd15b'];

/** A stable colour for a client name, so a client looks the same everywhere. */
export function clientColour(name: string): string {
  let h = 0;
  for (const ch of name.toLowerCase()) h = (Math.imul(h, 31) + ch.charCodeAt(0)) >>> 0;
  return CLIENT_PALETTE[h % CLIENT_PALETTE.length];
}

const DONE_STAGES = new Set(['Approved', 'Delivered', 'Done', 'Published', 'Final', 'Mixed', 'Mastered']);

/** The CSS classes of a unit's stage chip: done, early or mid in the project's stage list. */
export function stageClass(stage: string, stages: readonly string[]): string {
  if (DONE_STAGES.has(stage)) return 'stage done';
  const i = stages.indexOf(stage);
  if (i < 0) return 'stage';
  return i < stages.length / 3 ? 'stage early' : 'stage mid';
}

/** The last non-empty segment of a path split at "/" or "\". */
export function baseName(path: string): string {
  const parts = path.split(/[/\\]/).filter((p) => p !== '');
  return parts.length ? parts[parts.length - 1] : path;
}

/** A word with its indefinite article: "a REAPER", "an Ableton Live", "an FL Studio". */
export function withArticle(word: string): string {
  return `${/^([aeiou]|FL\b)/i.test(word) ? 'an' : 'a'} ${word}`;
}

/** The non-blank parts joined by " · ", so a missing client or category leaves no stray dot. */
export function joinParts(...parts: (string | null | undefined | false)[]): string {
  return parts.filter((p): p is string => typeof p === 'string' && p.trim() !== '').join(' · ');
}

/** "1 file" / "3 files". */
export function plural(n: number, word: string, pluralWord?: string): string {
  return `${n} ${n === 1 ? word : pluralWord ?? `${word}s`}`;
}

/** A folder path in one form for comparing: repeated and trailing slashes dropped, "." and ".."
 * resolved by text (as the back end's lexical normalising does), so "/a//b/" and "/a/c/../b" are
 * the same place. */
export function folderKey(path: string): string {
  const out: string[] = [];
  for (const part of path.split('/')) {
    if (part === '' || part === '.') continue;
    if (part === '..') out.pop();
    else out.push(part);
  }
  return path.startsWith('/') ? `/${out.join('/')}` : out.join('/');
}

/** The distinct places in a list of folder paths, in first-seen order. */
export function distinctFolders(paths: readonly string[]): string[] {
  const seen = new Set<string>();
  return paths.filter((p) => {
    const key = folderKey(p);
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}
