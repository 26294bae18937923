import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { sendEarly } from '../lib/early';
import type { ProjectSummary } from '../lib/types';
import { App } from '../main/App';
import { ToastProvider } from '../main/Toasts';
import { fakeBackend, type Answers } from '../test/fake';
import { projectDetail, projectMeta, projectSummary } from '../test/records';

function project(id: string, name: string, client: string, path = `/lib/${id}`): ProjectSummary {
  return projectSummary(projectMeta({ id, name, client, category: 'Music' }), {
    path,
    sessionCount: 3,
    daws: ['reaper'],
    unitsTotal: 2,
    unitsDone: 1,
    activity: [0, 1, 2],
  });
}

const LIBRARY_ROOT = [{ id: 1, path: '/lib', kind: 'library' }];

function mount(answers: Answers) {
  const be = fakeBackend(answers);
  render(
    <ToastProvider>
      <App />
    </ToastProvider>,
  );
  return be;
}

beforeEach(() => localStorage.clear());
afterEach(cleanup);

describe('library view', () => {
  it('shows the answers asked for before the page was built, once, and asks afresh when the catalogue changes', async () => {
    const lists = [[project('a', 'Alpha', 'Acme')], [project('a', 'Alpha', 'Acme'), project('b', 'Beta', 'Acme')]];
    const be = fakeBackend({ list_roots: () => LIBRARY_ROOT, list_projects: () => lists[Math.min(be.count('list_projects'), 2) - 1] });
    sendEarly(['list_projects', 'list_roots', 'daw_catalog']);
    render(
      <ToastProvider>
        <App />
      </ToastProvider>,
    );
    await screen.findByText('Alpha');
    await waitFor(() => expect(screen.getByRole('button', { name: 'New project' })).toHaveProperty('disabled', false));
    expect(['list_projects', 'list_roots', 'daw_catalog'].map(be.count)).toEqual([1, 1, 1]);
    act(() => be.emit('index-changed', null));
    await screen.findByText('Beta');
    expect(['list_projects', 'list_roots', 'daw_catalog'].map(be.count)).toEqual([2, 2, 2]);
  });

  it('lets go of answers asked for early once the catalogue changed before the page took them', async () => {
    const lists = [[project('a', 'Alpha', 'Acme')], [project('b', 'Beta', 'Acme')]];
    const be = fakeBackend({ list_roots: () => LIBRARY_ROOT, list_projects: () => lists[Math.min(be.count('list_projects'), 2) - 1] });
    sendEarly(['list_projects', 'list_roots', 'daw_catalog']);
    act(() => be.emit('index-changed', null));
    render(
      <ToastProvider>
        <App />
      </ToastProvider>,
    );
    await screen.findByText('Beta');
    expect(screen.queryByText('Alpha')).toBeNull();
    expect(be.count('list_projects')).toBe(2);
  });

  it('asks for a library folder first, even from "New project", when only index roots exist', async () => {
    const be = mount({
      list_roots: () => [{ id: 2, path: '/old', kind: 'index' }],
      list_projects: () => [],
      add_root: ({ path, kind }) => ({ id: 3, path, kind }),
    });
    await screen.findByText('Choose where your projects live');
    fireEvent.click(screen.getAllByRole('button', { name: 'New project' })[0]);
    // In a browser the folder is typed in: there is no native dialog on this screen.
    const prompt = await screen.findByRole('dialog', { name: 'Choose the folder where your projects will live' });
    expect(screen.queryByRole('dialog', { name: 'New project' })).toBeNull();
    fireEvent.input(screen.getByLabelText('Folder path'), { target: { value: ' /home/me/Projects ' } });
    fireEvent.submit(prompt);
    await screen.findByText('Library folder added. Scanning…');
    expect(be.calls.filter((c) => c.cmd === 'add_root').map((c) => c.args)).toEqual([
      { path: '/home/me/Projects', kind: 'library', create: false },
    ]);
    expect(be.calls.filter((c) => c.cmd === 'dialog_state').map((c) => c.args.open)).toEqual([true, false]);
  });

  it('offers to create a typed library folder that is not there yet, and makes it only when asked', async () => {
    const be = mount({
      list_roots: () => [],
      list_projects: () => [],
      add_root: ({ path, kind, create }) => (create ? { id: 3, path, kind } : Promise.reject(`${path} doesn't exist`)),
    });
    fireEvent.click(await screen.findByRole('button', { name: 'Choose library folder' }));
    const prompt = await screen.findByRole('dialog', { name: 'Choose the folder where your projects will live' });
    fireEvent.input(screen.getByLabelText('Folder path'), { target: { value: '/home/me/New Projects' } });
    fireEvent.submit(prompt);
    const offer = await screen.findByRole('dialog', { name: 'Create this folder?' });
    expect(offer.textContent).toContain("There's no folder at /home/me/New Projects yet.");
    await waitFor(() => expect(document.activeElement?.textContent).toBe('Create it'));
    fireEvent.click(screen.getByRole('button', { name: 'Create it' }));
    await screen.findByText('Library folder added. Scanning…');
    expect(be.calls.filter((c) => c.cmd === 'add_root').map((c) => c.args.create)).toEqual([false, true]);
  });

  it('focuses the typed folder box and closes it with Escape from anywhere', async () => {
    const be = mount({ list_roots: () => [], list_projects: () => [] });
    fireEvent.click(await screen.findByRole('button', { name: 'Index an existing folder' }));
    const field = await screen.findByLabelText('Folder path');
    await waitFor(() => expect(document.activeElement).toBe(field));
    fireEvent.keyDown(document.body, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByLabelText('Folder path')).toBeNull());
    expect(be.calls.filter((c) => c.cmd === 'add_root')).toEqual([]);
  });

  it('shows the rejection of the native dialog in the desktop window and keeps the view', async () => {
    window.webkit = { messageHandlers: { vellora: { postMessage() {} } } };
    try {
      const be = mount({ list_roots: () => [], list_projects: () => [] });
      fireEvent.click(await screen.findByRole('button', { name: 'Index an existing folder' }));
      await screen.findByText('Command open_dialog not found');
      expect(be.calls.find((c) => c.cmd === 'open_dialog')!.args.options).toEqual({
        title: 'Choose a folder with existing sessions to index',
        directory: true,
      });
      expect(screen.getByText('Choose where your projects live')).toBeTruthy();
    } finally {
      delete window.webkit;
    }
  });

  it('counts every catalogued session in the empty library, past any list limit', async () => {
    mount({
      list_roots: () => LIBRARY_ROOT,
      list_projects: () => [],
      daw_catalog: () => [
        { info: {}, running: false, sessions: 109998 },
        { info: {}, running: false, sessions: 0 },
        { info: {}, running: false, sessions: 2 },
      ],
    });
    await screen.findByText('No projects yet');
    await screen.findByText(/Meanwhile, 110000 existing sessions are already indexed under All sessions\./);
  });

  it('shows a failed project list inline under the empty state', async () => {
    mount({
      list_roots: () => LIBRARY_ROOT,
      list_projects: () => {
        throw 'opening index /x/index.sqlite: disk I/O error';
      },
    });
    await screen.findByText('No projects yet');
    await screen.findByText('opening index /x/index.sqlite: disk I/O error');
    expect(screen.queryByRole('group', { name: 'Filter by type' })).toBeNull();
  });

  it('shows the cards it has while the other commands fail', async () => {
    mount({ list_projects: () => [project('p1', 'Nightfall', 'Acme')] });
    await screen.findByText('Nightfall');
    expect(screen.queryByText('Choose where your projects live')).toBeNull();
  });

  it('keeps filtering by a client that no longer exists until the filters are cleared', async () => {
    localStorage.setItem('library.filters', JSON.stringify({ client: 'Gone', q: 'old' }));
    mount({ list_roots: () => LIBRARY_ROOT, list_projects: () => [project('p1', 'Nightfall', 'Acme')] });
    await screen.findByText('Nothing matches');
    expect((screen.getByLabelText('Filter projects by name') as HTMLInputElement).value).toBe('');
    fireEvent.click(screen.getAllByRole('button', { name: 'Clear filters' })[0]);
    await screen.findByText('Nightfall');
    expect(JSON.parse(localStorage.getItem('library.filters')!).client).toBe('');
  });

  it('renders names from disk as text', async () => {
    mount({ list_projects: () => [project('p1', '<img src=x onerror=alert(1)>', '<b>Client</b>')] });
    await screen.findByText('<img src=x onerror=alert(1)>');
    expect(document.querySelector('.card img')).toBeNull();
    expect(screen.getByRole('heading', { name: '<b>Client</b>' })).toBeTruthy();
  });

  it('links the REAPER project open now to the project that holds it', async () => {
    mount({
      list_projects: () => [project('a', 'Album', 'X', '/m/Album'), project('b', 'Album 2', 'X', '/m/Album 2')],
      get_project: ({ id }) => projectDetail(projectMeta({ id: String(id), name: 'Album 2' })),
      live_context: () => ({
        reaper: { project: { path: '/m/Album 2/Song.RPP', name: 'Song.RPP', tracks: 1, tempo: 119.6, dirty: false } },
        running: ['reaper'],
      }),
    });
    const strip = await screen.findByRole('region', { name: 'Open now' });
    expect(strip.textContent).toContain('Open in REAPER');
    expect(strip.textContent).toContain('Song');
    expect(strip.textContent).not.toContain('.RPP');
    expect(strip.textContent).toContain('Saved · 1 track · 120 BPM');
    await waitFor(() => expect(screen.getAllByRole('img', { name: 'Open in your DAW now' })).toHaveLength(1));
    fireEvent.click(screen.getByRole('button', { name: 'Go to project' }));
    await screen.findByRole('heading', { name: 'Album 2', level: 1 });
  });
});
