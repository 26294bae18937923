import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import type { OrganizeAction, OrganizeCandidate, RootRow } from '../../lib/types';
import { App } from '../../main/App';
import { ToastProvider } from '../../main/Toasts';
import { fakeBackend, type Answers } from '../../test/fake';
import { projectMeta, projectSummary } from '../../test/records';

function candidate(id: string, over: Partial<OrganizeCandidate> = {}): OrganizeCandidate {
  return {
    id,
    kind: 'loose',
    daw: 'reaper',
    path: '/music/Loose',
    name: id,
    client: '',
    sessions: [],
    latest: 1,
    root: null,
    rootKind: null,
    actions: ['extract', 'copy', 'leave', 'ignore'],
    recommended: 'extract',
    note: '',
    damaged: false,
    ...over,
  };
}

const FOLDER: Partial<OrganizeCandidate> = {
  kind: 'folder',
  daw: 'ableton',
  path: '/music/Acme/Glass Project',
  actions: ['adopt', 'move', 'leave', 'ignore'] as OrganizeAction[],
  recommended: 'adopt',
};

const TEMPLATES = [
  { id: 'music-single', name: 'Single or remix' },
  { id: 'album', name: 'Album or EP' },
];

async function mountOrganize(answers: Answers, roots: RootRow[] = [{ id: 1, path: '/lib', kind: 'library' }]) {
  const be = fakeBackend({
    list_templates: () => TEMPLATES,
    list_roots: () => roots,
    list_projects: () => [projectSummary(projectMeta({ id: 'p', client: 'Acme' }))],
    ...answers,
  });
  render(
    <ToastProvider>
      <App />
    </ToastProvider>,
  );
  fireEvent.click(await screen.findByRole('button', { name: /^Organize, / }));
  await screen.findByRole('heading', { name: 'Organize' });
  return be;
}

const rowOf = (name: string) => screen.findByRole('listitem', { name });
const radio = (row: HTMLElement, label: string) => within(row).getByRole('radio', { name: new RegExp(`^${label}`) }) as HTMLInputElement;

afterEach(cleanup);

// Each test walks through several answers of the back end; a busy machine needs more than the default.
const SLOW = 20000;

describe('organize view', () => {
  it('reviews one change, applies it, keeps edits across a reload and undoes the run', async () => {
    let list = [candidate('Dusk'), candidate('Glass', FOLDER)];
    const be = await mountOrganize({
      organize_candidates: () => ({ candidates: list, organized: 4, loose: 1 }),
      organize_apply: () => {
        list = list.slice(1);
        return { batchId: 'b1', outcomes: [{ id: 'Dusk', ok: true, message: 'Moved', projectPath: '/lib/x' }], projectsCreated: 1, filesMoved: 2, filesCopied: 0 };
      },
      undo_batch: () => 3,
    });
    const dusk = await rowOf('Dusk');
    expect(screen.getByText('session outside projects')).toBeTruthy();
    expect(screen.getByText('1 × give it its own project · 1 × make it a project here')).toBeTruthy();

    // An edit made before a reload is still there after it.
    fireEvent.input(within(dusk).getByLabelText('Project name'), { target: { value: 'Dusk (final)' } });
    fireEvent.input(within(dusk).getByLabelText('Client or artist'), { target: { value: ' Acme ' } });
    fireEvent.change(within(dusk).getByLabelText('Project type'), { target: { value: 'album' } });
    list = [...list, candidate('Noon', { recommended: 'leave' })];
    act(() => be.emit('index-changed', null));
    await rowOf('Noon');
    const edited = await rowOf('Dusk (final)');
    expect((within(edited).getByLabelText('Project name') as HTMLInputElement).value).toBe('Dusk (final)');

    // Leave is no change; with one change left everything is singular.
    fireEvent.click(radio(await rowOf('Glass'), 'Leave as it is'));
    const review = await screen.findByRole('button', { name: 'Review 1 change' });
    expect(within(await rowOf('Glass')).getByLabelText('Project name').hasAttribute('disabled')).toBe(true);
    fireEvent.click(review);
    const dialog = await screen.findByRole('dialog', { name: 'Organize 1 item?' });
    expect(dialog.textContent).toContain('RPRDusk (final) for AcmeGive it its own project');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Organize' }));
    await screen.findByText('Organized 1 item');
    expect(be.calls.find((c) => c.cmd === 'organize_apply')!.args).toEqual({
      under: null,
      decisions: [{ id: 'Dusk', action: 'extract', name: 'Dusk (final)', client: ' Acme ', templateId: 'album' }],
    });
    expect(screen.queryByRole('dialog', { name: 'Organize 1 item?' })).toBeNull();
    await screen.findByText('1 project set up · 2 moved · 0 copied');
    await waitFor(() => expect(screen.queryByRole('listitem', { name: 'Dusk (final)' })).toBeNull());

    fireEvent.click(screen.getByRole('button', { name: 'Undo all of this' }));
    await screen.findByText('Undone (3 steps)');
    expect(be.calls.find((c) => c.cmd === 'undo_batch')!.args).toEqual({ id: 'b1' });
    await waitFor(() => expect(screen.queryByText('1 project set up · 2 moved · 0 copied')).toBeNull());
  }, SLOW);

  it('starts library-bound suggestions at leave until a library folder is picked', async () => {
    let roots: RootRow[] = [];
    const be = await mountOrganize(
      {
        organize_candidates: () => ({ candidates: [candidate('Dusk'), candidate('Glass', FOLDER)], organized: 0, loose: 2 }),
        list_roots: () => roots,
        add_root: (args) => {
          roots = [{ id: 2, path: args.path as string, kind: 'library' }];
          return roots[0];
        },
        set_setting: () => null,
      },
      [],
    );
    const dusk = await rowOf('Dusk');
    expect(radio(dusk, 'Leave as it is').checked).toBe(true);
    expect(radio(dusk, 'Give it its own project').disabled).toBe(true);
    expect(radio(await rowOf('Glass'), 'Make it a project here').checked).toBe(true);
    expect(screen.getByRole('button', { name: 'Review 1 change' })).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Choose library folder…' }));
    const prompt = await screen.findByRole('dialog', { name: 'Choose or create the folder for your projects' });
    fireEvent.input(within(prompt).getByLabelText('Folder path'), { target: { value: '/home/me/Projects' } });
    fireEvent.submit(prompt);
    await waitFor(() => expect(radio(screen.getByRole('listitem', { name: 'Dusk' }), 'Give it its own project').checked).toBe(true));
    expect(be.calls.find((c) => c.cmd === 'add_root')!.args).toEqual({ path: '/home/me/Projects', kind: 'library', create: false });
    await waitFor(() => expect(screen.queryByRole('button', { name: 'Choose library folder…' })).toBeNull());
    expect(screen.getByRole('button', { name: 'Review 2 changes' })).toBeTruthy();
    // Each row going into the library names the folder it goes into.
    expect(within(screen.getByRole('listitem', { name: 'Dusk' })).getByText('/home/me/Projects/Unsorted')).toBeTruthy();
  }, SLOW);

  it('marks a damaged session and offers only to leave or hide it', async () => {
    const note = "broken.RPP is empty or damaged, so REAPER couldn't open it. It stays where it is; move it yourself if you want it elsewhere.";
    await mountOrganize({
      organize_candidates: () => ({
        candidates: [candidate('broken', { actions: ['leave', 'ignore'], recommended: 'leave', note, damaged: true })],
        organized: 0,
        loose: 1,
      }),
    });
    const row = await rowOf('broken');
    expect(within(row).getByRole('note').textContent).toBe(`Damaged ${note}`);
    expect(radio(row, 'Leave as it is').checked).toBe(true);
    expect(within(row).queryByRole('radio', { name: /^Give it its own project/ })).toBeNull();
    expect(screen.getByRole('button', { name: 'Review 0 changes' }).hasAttribute('disabled')).toBe(true);
  }, SLOW);

  it('keeps the dialog open when a run fails and lists per-item problems of a run that worked', async () => {
    let fail = true;
    await mountOrganize({
      organize_candidates: () => ({ candidates: [candidate('Dusk'), candidate('Glass', FOLDER)], organized: 0, loose: 2 }),
      organize_apply: () => {
        if (fail) throw 'Choose a library folder first';
        return {
          batchId: null,
          outcomes: [
            { id: 'Dusk', ok: false, message: 'Dusk.rpp is open in your DAW. Close it first, then try again.', projectPath: null },
            { id: 'Glass', ok: true, message: 'Made a project here', projectPath: '/x' },
          ],
          projectsCreated: 1,
          filesMoved: 0,
          filesCopied: 0,
        };
      },
    });
    await rowOf('Dusk');
    fireEvent.click(screen.getByRole('button', { name: 'Review 2 changes' }));
    const dialog = await screen.findByRole('dialog', { name: 'Organize 2 items?' });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Organize' }));
    await screen.findByText('Choose a library folder first');
    expect(screen.getByRole('dialog', { name: 'Organize 2 items?' })).toBeTruthy();

    fail = false;
    fireEvent.click(within(dialog).getByRole('button', { name: 'Organize' }));
    await screen.findByText('Done with 1 problem');
    expect(screen.getByText('Dusk: Dusk.rpp is open in your DAW. Close it first, then try again.')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Undo all of this' })).toBeNull();
  }, SLOW);

  it('offers pills only for the DAWs among the candidates and filters by them', async () => {
    await mountOrganize({
      organize_candidates: () => ({
        candidates: [candidate('Dusk'), candidate('Glass', FOLDER), candidate('Dawn')],
        organized: 0,
        loose: 3,
      }),
    });
    await rowOf('Dusk');
    const pills = within(screen.getByRole('group', { name: 'Show' })).getAllByRole('button');
    expect(pills.map((p) => p.textContent)).toEqual(['All 3', 'Project folders', 'Loose files', 'REAPER', 'Ableton Live']);
    fireEvent.click(pills[4]);
    await waitFor(() => expect(screen.getAllByRole('listitem').map((r) => r.getAttribute('aria-label'))).toEqual(['Glass']));
    fireEvent.click(pills[2]);
    await waitFor(() => expect(screen.getAllByRole('listitem').map((r) => r.getAttribute('aria-label'))).toEqual(['Dusk', 'Dawn']));
  }, SLOW);
});
