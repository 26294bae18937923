// The sessions view's decisions: the DAW pills and totals, the empty-list text, the search's wait and limit.
import type { DawCatalogEntry } from '../../lib/types';

/** How long the typed text must stay unchanged before it is searched for. */
export const SEARCH_WAIT_MS = 160;
/** The most rows the list asks for. */
export const SEARCH_LIMIT = 600;
/** Rows built at first for an answer (more than a tall window shows), and how many more each time the end nears. */
export const FIRST_ROWS = 30;
export const MORE_ROWS = 90;

/** The DAWs that have sessions, in the catalogue's order, and their sessions together. */
export function catalogTotals(catalog: readonly DawCatalogEntry[]): { daws: DawCatalogEntry[]; total: number } {
  const daws = catalog.filter((d) => d && d.info && d.sessions > 0);
  return { daws, total: daws.reduce((n, d) => n + d.sessions, 0) };
}

/** The empty list's text, chosen by what is typed now (not by the query searched for). */
export function emptyText(typed: boolean, daw: string | null): string {
  return typed || daw !== null
    ? 'Nothing matches.'
    : 'No sessions indexed yet. Add a library or an existing folder in Settings.';
}
