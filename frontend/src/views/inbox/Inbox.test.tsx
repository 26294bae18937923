import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import type { InboxItem } from '../../lib/types';
import { App } from '../../main/App';
import { ToastProvider } from '../../main/Toasts';
import { fakeBackend, type Answers } from '../../test/fake';
import { projectMeta, projectSummary } from '../../test/records';

const PROJECTS = [
  projectSummary(projectMeta({ id: 'moon', name: 'Moon River', client: 'Acme' })),
  projectSummary(projectMeta({ id: 'old', name: 'Old One', client: 'Acme', status: 'Archived' })),
];

function file(name: string, projectId: string | null, over: Partial<InboxItem> = {}): InboxItem {
  return {
    path: `/dl/${name}`,
    name,
    size: 2048,
    modified: 1,
    kind: 'audio',
    audio: null,
    suggestion: projectId
      ? { projectId, projectName: 'Moon River', client: 'Acme', subfolder: 'Media', unit: null, score: 6, reason: 'r' }
      : null,
    warning: null,
    ...over,
  };
}

async function mountInbox(answers: Answers) {
  const be = fakeBackend({ list_projects: () => PROJECTS, inbox_get_folders: () => ['/home/me/Downloads'], ...answers });
  render(
    <ToastProvider>
      <App />
    </ToastProvider>,
  );
  fireEvent.click(await screen.findByRole('button', { name: /^Inbox, / }));
  await screen.findByRole('heading', { name: 'Inbox' });
  return be;
}

afterEach(cleanup);

// Each test walks through several answers of the back end; a busy machine needs more than the default.
const SLOW = 20000;

describe('inbox view', () => {
  it('files the matched files, reports the first error and undoes the filing', async () => {
    let items = [file('a.wav', 'moon'), file('b.wav', 'moon'), file('<b>c</b>.txt', null)];
    const be = await mountInbox({
      inbox_items: () => items,
      project_folders: () => [],
      inbox_file: () => {
        items = items.slice(2);
        return { batchId: 'batch1', filed: ['/lib/moon/Media/a.wav'], errors: ['b.wav: Invalid folder'] };
      },
      undo_batch: () => 2,
    });
    await screen.findByText('3 new files in Downloads. 2 matched to a project.');
    expect(screen.getByText('<b>c</b>.txt')).toBeTruthy();
    const projectSelect = within(screen.getByRole('listitem', { name: 'a.wav' })).getByLabelText('Project') as HTMLSelectElement;
    fireEvent.mouseDown(projectSelect);
    expect([...projectSelect.options].map((o) => o.text)).toEqual(['Choose a project…', 'Moon River · Acme']);

    fireEvent.click(screen.getByRole('button', { name: 'File 2 matched' }));
    await screen.findByText('b.wav: Invalid folder');
    expect(be.calls.find((c) => c.cmd === 'inbox_file')!.args).toEqual({
      items: [
        { path: '/dl/a.wav', projectId: 'moon', subfolder: 'Media' },
        { path: '/dl/b.wav', projectId: 'moon', subfolder: 'Media' },
      ],
      mode: 'move',
    });
    await screen.findByText('1 new file in Downloads. 0 matched to a project.');

    // A double click undoes once.
    const undo = screen.getByRole('button', { name: 'Undo last filing' });
    fireEvent.click(undo);
    fireEvent.click(undo);
    await screen.findByText('Moved back to where they were');
    expect(be.calls.filter((c) => c.cmd === 'undo_batch').map((c) => c.args)).toEqual([{ id: 'batch1' }]);
    await waitFor(() => expect(screen.queryByRole('button', { name: 'Undo last filing' })).toBeNull());
  }, SLOW);

  it('puts a file without a suggestion into Media once a project is chosen', async () => {
    const be = await mountInbox({ inbox_items: () => [file('notes.pdf', null)], project_folders: () => ['Docs'] });
    const row = await screen.findByRole('listitem', { name: 'notes.pdf' });
    expect(within(row).getByRole('button', { name: 'File' }).hasAttribute('disabled')).toBe(true);
    const select = within(row).getByLabelText('Project') as HTMLSelectElement;
    fireEvent.mouseDown(select);
    await waitFor(() => expect(select.options.length).toBe(2));
    fireEvent.change(select, { target: { value: 'moon' } });
    const folder = (await within(row).findByLabelText('Folder')) as HTMLSelectElement;
    expect(folder.value).toBe('Media');
    await waitFor(() => expect([...folder.options].map((o) => o.value)).toEqual(['Media', 'Docs']));
    expect(within(row).getByText('Moving to Moon River')).toBeTruthy();
    expect(be.count('project_folders')).toBe(1);
  }, SLOW);

  it('edits the watched folders and offers to watch one when there are none', async () => {
    let folders: string[] = [];
    const be = await mountInbox({
      inbox_items: () => [],
      inbox_get_folders: () => folders,
      inbox_set_folders: (args) => {
        folders = args.folders as string[];
        return null;
      },
    });
    await screen.findByText('No watched folders yet.');
    fireEvent.click(screen.getByRole('button', { name: 'Choose folders to watch' }));
    const dialog = await screen.findByRole('dialog', { name: 'Watched folders' });
    expect(within(dialog).getByText('No folders.')).toBeTruthy();
    for (const path of ['/drop', '/drop']) {
      fireEvent.click(within(dialog).getByRole('button', { name: 'Add folder…' }));
      const prompt = await screen.findByRole('dialog', { name: 'Watch a folder for incoming files' });
      fireEvent.input(within(prompt).getByLabelText('Folder path'), { target: { value: path } });
      fireEvent.submit(prompt);
      await waitFor(() => expect(screen.queryByRole('dialog', { name: 'Watch a folder for incoming files' })).toBeNull());
    }
    expect(within(dialog).getAllByRole('button', { name: 'Remove' })).toHaveLength(1);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    await screen.findByText('Nothing new');
    expect(be.calls.find((c) => c.cmd === 'inbox_set_folders')!.args).toEqual({ folders: ['/drop'], create: false });
  }, SLOW);

  it('says in the dialog why a folder list is refused, and keeps it open with the list as edited', async () => {
    await mountInbox({
      inbox_items: () => [],
      inbox_set_folders: () => Promise.reject('/home/me/notes.txt is a file, not a folder'),
    });
    await screen.findByText('Nothing new');
    fireEvent.click(screen.getByRole('button', { name: 'Watched folders' }));
    const dialog = await screen.findByRole('dialog', { name: 'Watched folders' });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    expect((await within(dialog).findByRole('alert')).textContent).toBe('/home/me/notes.txt is a file, not a folder');
    screen.getByRole('dialog', { name: 'Watched folders' });
    within(dialog).getByText('/home/me/Downloads');
  }, SLOW);

  it('offers to make a watched folder that isn\'t there yet, and saves with it made', async () => {
    const be = await mountInbox({
      inbox_items: () => [],
      inbox_set_folders: (args) => (args.create ? null : Promise.reject("/home/me/Incoming doesn't exist")),
    });
    await screen.findByText('Nothing new');
    fireEvent.click(screen.getByRole('button', { name: 'Watched folders' }));
    const dialog = await screen.findByRole('dialog', { name: 'Watched folders' });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    const ask = await screen.findByRole('dialog', { name: 'Create this folder?' });
    expect(ask.textContent).toContain('/home/me/Incoming');
    fireEvent.click(within(ask).getByRole('button', { name: 'Create it' }));
    await waitFor(() => expect(screen.queryByRole('dialog', { name: 'Watched folders' })).toBeNull());
    expect(be.calls.filter((c) => c.cmd === 'inbox_set_folders').map((c) => c.args.create)).toEqual([false, false, true]);
  }, SLOW);

  it('says under the select what tells the chosen project from another of its name', async () => {
    const twins = [
      projectSummary(projectMeta({ id: 'a23', name: 'Acme Records', client: 'Acme', createdAt: '2023-03-01T00:00:00+00:00' })),
      projectSummary(projectMeta({ id: 'a24', name: 'Acme Records', client: 'Acme', createdAt: '2024-03-01T00:00:00+00:00' })),
    ];
    await mountInbox({ list_projects: () => twins, inbox_items: () => [file('a.wav', null)], project_folders: () => ['Media'] });
    const row = await screen.findByRole('listitem', { name: 'a.wav' });
    expect(row.querySelector('.inbox-tell')).toBeNull();
    const select = within(row).getByLabelText('Project') as HTMLSelectElement;
    fireEvent.mouseDown(select);
    await waitFor(() => expect(select.options).toHaveLength(3));
    fireEvent.change(select, { target: { value: 'a24' } });
    await waitFor(() => expect(row.querySelector('.inbox-tell')?.textContent).toBe('Acme Records · Acme · 2024'));
  }, SLOW);
});
