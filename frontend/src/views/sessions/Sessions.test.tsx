import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { DawCatalogEntry } from '../../lib/types';
import { App } from '../../main/App';
import { ToastProvider } from '../../main/Toasts';
import { fakeBackend, type Answers } from '../../test/fake';
import { sessionRow } from '../../test/records';
import { FIRST_ROWS, MORE_ROWS, SEARCH_WAIT_MS } from './logic';

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const entry = (key: string, name: string, sessions: number) => ({ info: { key, name }, running: false, sessions }) as DawCatalogEntry;

function mount(answers: Answers) {
  const be = fakeBackend(answers);
  render(
    <ToastProvider>
      <App />
    </ToastProvider>,
  );
  act(() => be.emit('navigate', 'sessions'));
  return be;
}

// The library, shown first, searches too: only this view's calls ask for 600 rows.
const searches = (be: ReturnType<typeof fakeBackend>) =>
  be.calls.filter((c) => c.cmd === 'search_sessions' && c.args.limit === 600).map((c) => c.args);

describe('sessions view', () => {
  it('searches once after typing settles, with the DAW filter and the row limit', async () => {
    const be = mount({
      daw_catalog: () => [entry('reaper', 'REAPER', 3), entry('pro-tools', 'Pro Tools', 0), entry('ableton', 'Ableton Live', 1)],
      search_sessions: ({ query }) => (query === '' ? [sessionRow('/m/Song_v3.rpp', { version: 3 })] : []),
    });
    await screen.findByText('Song_v3.rpp');
    expect(screen.getByText('v003')).toBeTruthy();
    expect(screen.getByText('4 indexed across 2 DAWs')).toBeTruthy();
    const pills = screen.getByRole('group', { name: 'Filter by DAW' });
    expect(within(pills).getAllByRole('button').map((b) => b.textContent)).toEqual([
      'All',
      'REAPER3',
      'Ableton Live1',
    ]);
    const field = screen.getByRole('searchbox', { name: 'Search sessions' });
    expect(document.activeElement).toBe(field);
    for (const text of ['d', 'du', 'dus']) fireEvent.input(field, { target: { value: text } });
    await waitFor(() => expect(searches(be)).toHaveLength(2), { timeout: SEARCH_WAIT_MS * 5 });
    expect(searches(be)).toEqual([
      { query: '', daw: null, limit: 600 },
      { query: 'dus', daw: null, limit: 600 },
    ]);
    await screen.findByText('Nothing matches.');
    fireEvent.click(within(pills).getByRole('button', { name: /^Ableton Live/ }));
    await waitFor(() => expect(searches(be).slice(-1)[0]).toEqual({ query: 'dus', daw: 'ableton', limit: 600 }));
  });

  it('tells an empty catalogue from an empty search at once, and toasts the open', async () => {
    const be = mount({
      daw_catalog: () => [],
      search_sessions: () => [],
      open_session: () => Promise.reject('That session no longer exists on disk'),
    });
    await screen.findByText('No sessions indexed yet. Add a library or an existing folder in Settings.');
    fireEvent.input(screen.getByRole('searchbox', { name: 'Search sessions' }), { target: { value: 'x' } });
    // Follows the typed text before the search itself has run.
    expect(screen.getByText('Nothing matches.')).toBeTruthy();
    cleanup();
    mount({ daw_catalog: () => [], search_sessions: () => [sessionRow('/m/Gone.rpp')], open_session: () => Promise.reject('That session no longer exists on disk') });
    fireEvent.click(await screen.findByRole('button', { name: 'Open' }));
    await screen.findByText('That session no longer exists on disk');
    expect(be.count('open_session')).toBe(0);
  });

  it('builds the first screen of an answer, grows as the end nears, and starts again for a new answer', async () => {
    // An observer that reports only when the test says the end of the list came near.
    const observers = new Set<(entries: { isIntersecting: boolean }[]) => void>();
    vi.stubGlobal(
      'IntersectionObserver',
      class {
        constructor(private cb: (entries: { isIntersecting: boolean }[]) => void) {}
        observe() {
          observers.add(this.cb);
        }
        disconnect() {
          observers.delete(this.cb);
        }
      },
    );
    const near = async () => {
      // The observer is set up after the rows are painted.
      await waitFor(() => expect(observers.size).toBeGreaterThan(0));
      act(() => [...observers].forEach((cb) => cb([{ isIntersecting: true }])));
    };
    const many = (prefix: string) =>
      Array.from({ length: FIRST_ROWS + MORE_ROWS + 10 }, (_, i) => sessionRow(`/m/${prefix} ${i}.rpp`));
    mount({ daw_catalog: () => [], search_sessions: ({ query }) => many(query === '' ? 'All' : 'Found') });
    const shown = () => [...document.querySelectorAll('.session-row .ellipsis')].map((r) => r.textContent);
    await screen.findByText('All 0.rpp');
    expect(shown()).toHaveLength(FIRST_ROWS);
    await near();
    expect(shown()).toHaveLength(FIRST_ROWS + MORE_ROWS);
    expect(shown().slice(-1)[0]).toBe(`All ${FIRST_ROWS + MORE_ROWS - 1}.rpp`);
    fireEvent.input(screen.getByRole('searchbox', { name: 'Search sessions' }), { target: { value: 'f' } });
    await screen.findByText('Found 0.rpp', {}, { timeout: 15000 });
    expect(shown()).toHaveLength(FIRST_ROWS);
  });
});
