// How long the page waits for an answer, and how many calls it keeps open at once.
//
// A call that never answers must not look like one that worked: past its bound it fails with a
// message the page shows, and the request is let go. In a browser, calls and the event stream
// share the six connections Chromium allows per host; calls that hold one for minutes are kept
// to a few per page, so the quick ones always find a free connection.

/** The bound of an ordinary call: on loopback an answer takes milliseconds, so this only ever
 * fires when something is stuck. */
export const ANSWER_MS = 20_000;
/** The bound of calls that work through many files or wait on a DAW. */
export const SLOW_ANSWER_MS = 10 * 60_000;

/** Calls whose work grows with the files involved or waits on a DAW: they get the long bound
 * and count against the page's few long-held connections. */
const SLOW = new Set<string>([
  'convert_project',
  'create_project',
  'daw_template_from_open',
  'discover',
  'drop_on_assistant',
  'history_restore',
  'import_to_project',
  'inbox_file',
  'live_action',
  'media_gather',
  'new_session',
  'open_session',
  'organize_apply',
  'reaper_action',
  'scan_locations',
  'undo_batch',
]);

/** Deliveries and renders in the DAW can take hours; they report progress as events and have
 * their own Cancel, and the back end bounds the render's wait. The page waits for them unbounded. */
const UNBOUNDED = new Set<string>(['deliver_run', 'deliver_render']);

/** How long the page waits for `cmd` to answer, in milliseconds; null waits without bound. */
export function answerBound(cmd: string): number | null {
  if (UNBOUNDED.has(cmd)) return null;
  return SLOW.has(cmd) ? SLOW_ANSWER_MS : ANSWER_MS;
}

/** Whether `cmd` may hold its connection for minutes. */
export function holdsLong(cmd: string): boolean {
  return SLOW.has(cmd) || UNBOUNDED.has(cmd);
}

/** What the page shows for a call that got no answer in time. */
export function noAnswerText(ms: number): string {
  const bound = ms >= 60_000 ? `${Math.round(ms / 60_000)} minutes` : `${Math.round(ms / 1000)} seconds`;
  return `Vellora didn't answer within ${bound}, so this may not have been done. Try again.`;
}

/** A fixed number of places taken in turn: `take` resolves with the function that frees the
 * place once one is free. */
export class Places {
  private free: number;
  private readonly waiting: (() => void)[] = [];

  constructor(count: number) {
    this.free = count;
  }

  take(): Promise<() => void> {
    return new Promise((resolve) => {
      const grant = () => {
        let given = true;
        resolve(() => {
          if (!given) return;
          given = false;
          const next = this.waiting.shift();
          if (next) next();
          else this.free++;
        });
      };
      if (this.free > 0) {
        this.free--;
        grant();
      } else {
        this.waiting.push(grant);
      }
    });
  }

  /** How many places are taken or asked for beyond the free ones (for tests). */
  get queued(): number {
    return this.waiting.length;
  }
}
