import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBackend } from '../test/fake';
import { App } from './App';
import { ToastProvider } from './Toasts';

function mount() {
  return render(
    <ToastProvider>
      <App />
    </ToastProvider>,
  );
}

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('rail', () => {
  it.each([
    [100, '99+'],
    [99, '99'],
    [0, null],
  ])('%i inbox items show the badge %s', async (n, badge) => {
    fakeBackend({ inbox_items: () => Array.from({ length: n }, (_, i) => ({ path: `/in/${i}` })) });
    const { container } = mount();
    await waitFor(() => expect(screen.getByRole('button', { name: `Inbox, ${n} new files` })).toBeTruthy());
    expect(container.querySelector('.rail-badge')?.textContent ?? null).toBe(badge);
  });

  it('leaves out the assistant everywhere while its behaviour is off', async () => {
    fakeBackend({ get_assistant_behaviour: () => 'off', search_sessions: () => [] });
    mount();
    expect(screen.queryByRole('button', { name: 'Minimize Vellora and show the floating assistant' })).toBeTruthy();
    await waitFor(() =>
      expect(screen.queryByRole('button', { name: 'Minimize Vellora and show the floating assistant' })).toBeNull(),
    );
    fireEvent.keyDown(window, { key: 'k', ctrlKey: true });
    await screen.findByRole('dialog', { name: 'Search' });
    expect(screen.queryByText('Show floating assistant')).toBeNull();
    expect(screen.getByText('Rescan all folders')).toBeTruthy();
  });
});

describe('a control the back end refuses', () => {
  it('says why on screen, from the rail and from the palette', async () => {
    const off = 'The floating assistant is turned off. Turn it on in Settings › Floating assistant.';
    const answers = {
      search_sessions: () => [],
      show_assistant: () => {
        throw off;
      },
    };
    fakeBackend(answers);
    mount();
    fireEvent.click(screen.getByRole('button', { name: 'Minimize Vellora and show the floating assistant' }));
    await screen.findByText(off);
    cleanup();
    fakeBackend(answers);
    mount();
    fireEvent.keyDown(window, { key: 'k', ctrlKey: true });
    fireEvent.click(await screen.findByText('Show floating assistant'));
    await screen.findByText(off);
  });
});

describe('navigation and shortcuts', () => {
  it('follows "navigate" to known routes only', async () => {
    const be = fakeBackend({});
    mount();
    act(() => be.emit('navigate', 'deliveries'));
    expect(screen.getByRole('heading', { name: 'Library', level: 1 })).toBeTruthy();
    act(() => be.emit('navigate', 'project:abc'));
    await screen.findByText('Command get_project not found');
    expect(screen.getByRole('button', { name: 'Library' }).classList.contains('on')).toBe(true);
    act(() => be.emit('navigate', 'settings'));
    await screen.findByRole('heading', { name: 'Settings', level: 1 });
  });

  it('has the palette field focused as soon as the palette is on screen', async () => {
    fakeBackend({});
    mount();
    // Not through act(), which would also run the effects a browser runs only after painting.
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'k', ctrlKey: true }));
    for (let i = 0; i < 5; i++) await Promise.resolve();
    const field = screen.getByRole('textbox', { name: 'Search projects, sessions and actions' });
    expect(document.activeElement).toBe(field);
  });

  it('toggles the palette with Control-K and opens the new project dialog over it with Control-N', async () => {
    fakeBackend({ search_sessions: () => [] });
    mount();
    fireEvent.keyDown(window, { key: 'k', ctrlKey: true });
    await screen.findByRole('dialog', { name: 'Search' });
    fireEvent.keyDown(window, { key: 'K', ctrlKey: true });
    await waitFor(() => expect(screen.queryByRole('dialog', { name: 'Search' })).toBeNull());
    fireEvent.keyDown(window, { key: 'k', metaKey: true });
    await screen.findByRole('dialog', { name: 'Search' });
    fireEvent.keyDown(window, { key: 'n', ctrlKey: true });
    await screen.findByRole('dialog', { name: 'New project' });
    expect(screen.getByRole('dialog', { name: 'Search' })).toBeTruthy();
    // Escape closes the dialog on top and gives the palette its focus back; the next closes it.
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('dialog', { name: 'New project' })).toBeNull());
    expect(document.activeElement).toBe(screen.getByRole('textbox', { name: 'Search projects, sessions and actions' }));
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('dialog', { name: 'Search' })).toBeNull());
  });

  it('Control-N without a library folder puts the focus on "Go to Settings", so Enter goes there', async () => {
    fakeBackend({ list_roots: () => [], list_templates: () => [], list_projects: () => [], get_settings: () => ({ onboarded: 'true' }) });
    mount();
    await screen.findByRole('heading', { name: 'Library' });
    fireEvent.keyDown(window, { key: 'n', ctrlKey: true });
    const dialog = await screen.findByRole('dialog', { name: 'First, choose a library folder' });
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Go to Settings' })));
    expect(dialog.contains(document.activeElement)).toBe(true);
  });

  it('sends one search 90 ms after the last keystroke in the palette', async () => {
    vi.useFakeTimers();
    const be = fakeBackend({ search_sessions: () => [] });
    const searches = () => be.calls.filter((c) => c.cmd === 'search_sessions' && c.args.limit === 8).map((c) => c.args);
    mount();
    fireEvent.keyDown(window, { key: 'k', ctrlKey: true });
    await vi.advanceTimersByTimeAsync(200);
    expect(searches()).toHaveLength(1);
    const input = screen.getByPlaceholderText('Search projects, sessions and actions');
    for (const text of ['d', 'du', 'dus', 'dusk']) {
      fireEvent.input(input, { target: { value: text } });
      await vi.advanceTimersByTimeAsync(50);
    }
    expect(searches()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(40);
    expect(searches()).toEqual([
      { query: '', daw: null, limit: 8 },
      { query: 'dusk', daw: null, limit: 8 },
    ]);
  });
});

describe('root prompt', () => {
  it('offers to organize loose sessions, in the singular for one', async () => {
    const be = fakeBackend({});
    mount();
    act(() => be.emit('root-scanned', { path: '/music/old', kind: 'index', loose: 1 }));
    await screen.findByText(/Found 1 session group in that folder/);
    fireEvent.click(screen.getByRole('button', { name: 'Review' }));
    await screen.findByText(/^Sessions that aren't in a project yet in \/music\/old\. Nothing changes/);
    expect(be.calls.filter((c) => c.cmd === 'organize_candidates').map((c) => c.args)).toContainEqual({ under: '/music/old', daws: null });
    expect(screen.queryByText(/Found 1 session group/)).toBeNull();
  });

  it('says so when the new folder has nothing to organize', async () => {
    const be = fakeBackend({});
    mount();
    act(() => be.emit('root-scanned', { path: '/music/new', kind: 'library', loose: 0 }));
    await screen.findByText('Folder added. Everything in it is already organized.');
  });
});

describe('catalogue failures', () => {
  it('shows what a scan or the folder watcher could not write', async () => {
    const be = fakeBackend({});
    mount();
    const failure = "Vellora couldn't record the change to /music/a.rpp: database or disk is full";
    act(() => be.emit('scan-finished', { projects: 0, sessions: 0, pruned: 0, offline: false, millis: 0, error: failure }));
    await screen.findByText(failure);
  });
});
