// Shapes of the back end's answers: the contract's generated types, plus the front end's own
// view of the live state.
import type { LiveDaw, LiveState } from './contract';

export type * from './contract';

/** What the DAWs have open right now, as the live-state hook keeps it: "live-changed" and
 * `live_context` each give part of it, and a list of connected DAWs is kept until a newer one comes. */
export interface LiveView {
  reaper?: LiveState['reaper'];
  protools?: LiveState['protools'];
  connected?: LiveDaw[];
  connectErrors?: LiveState['connectErrors'];
  running: string[];
}
