// Calls sent while the page's script is still building the first screen. The start view's data
// loaders run only after that screen's first frame; sending their calls from the entry point
// instead lets the back end answer while the page lays itself out.
import type { CommandArgs, CommandName, CommandResults } from './contract';
import { invoke, listen } from './ipc';

/** The commands that take no arguments. */
type Bare = { [C in CommandName]: CommandArgs[C] extends Record<string, never> ? C : never }[CommandName];

const early = new Map<CommandName, Promise<unknown>>();

// An answer is only as fresh as the catalogue it read: once the catalogue changes, or when the
// page showed something else first and the answers were not taken soon, they are let go and
// the view asks afresh.
const KEPT_MS = 10_000;
let release: (() => void) | null = null;

function forgetEarly() {
  early.clear();
  release?.();
  release = null;
}

/** Sends each command now, keeping its answer for `takeEarly`. */
export function sendEarly(cmds: readonly Bare[]) {
  for (const cmd of cmds) {
    const answer = invoke(cmd, {});
    // A failure is the taker's to report; one never taken is not an unhandled rejection.
    answer.catch(() => {});
    early.set(cmd, answer);
  }
  release?.();
  const unlisten = listen('index-changed', forgetEarly);
  const timer = setTimeout(forgetEarly, KEPT_MS);
  release = () => {
    unlisten();
    clearTimeout(timer);
  };
}

/** The answer of an early call of `cmd`, given once: later fetches of it ask the back end afresh. */
export function takeEarly<C extends Bare>(cmd: C): Promise<CommandResults[C]> | undefined {
  const answer = early.get(cmd);
  early.delete(cmd);
  if (early.size === 0) forgetEarly();
  return answer as Promise<CommandResults[C]> | undefined;
}
