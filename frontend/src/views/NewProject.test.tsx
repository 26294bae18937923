import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { DawTemplate, ProjectTemplate } from '../lib/types';
import { fakeBackend, type Answers } from '../test/fake';
import { NewProjectDialog } from './NewProject';

function template(over: Partial<ProjectTemplate> & Pick<ProjectTemplate, 'id' | 'name'>): ProjectTemplate {
  return {
    category: 'Music',
    kind: null,
    unitLabel: 'Track',
    numStyle: 'digits',
    projectFolder: '{name}',
    sessionsFolder: 'Sessions',
    folders: [],
    unitSubfolders: [],
    stages: ['Writing', 'Mixing'],
    defaultSampleRate: 48000,
    defaultBitDepth: 24,
    defaultFrameRate: null,
    defaultLoudness: null,
    builtin: true,
    ...over,
  };
}

const TEMPLATES = [
  template({ id: 'music-album', name: 'Album or EP' }),
  template({ id: 'sound-design', name: 'Sound design', unitLabel: 'Set', defaultSampleRate: 96000 }),
  template({ id: 'film-score', name: 'Film or series score', category: 'Film/TV', unitLabel: 'Cue', numStyle: 'cue' }),
];

const DAW_TEMPLATES: DawTemplate[] = [
  { id: 'a', daw: 'reaper', name: 'Band', file: 'Band.rpp', isDefault: true, reaper: null, source: null, createdAt: '', path: '/t/Band.rpp' },
];

function mount(answers: Answers) {
  const be = fakeBackend({
    list_templates: () => TEMPLATES,
    list_roots: () => [{ id: 1, path: '/lib/', kind: 'library' }],
    list_projects: () => [],
    get_settings: () => ({ 'new.daw': '' }),
    daw_templates_list: () => DAW_TEMPLATES,
    set_setting: () => null,
    ...answers,
  });
  const handlers = { onClose: vi.fn(), onCreated: vi.fn(), onNeedFolder: vi.fn(), onManageTemplates: vi.fn() };
  render(<NewProjectDialog {...handlers} />);
  return { be, handlers };
}

const select = (label: string) =>
  screen
    .getAllByText(label)
    .map((e) => e.closest('label')?.querySelector('select') ?? null)
    .find((e) => e !== null) as HTMLSelectElement;
const field = (label: string) => screen.getByText(label).parentElement!.querySelector('input, textarea') as HTMLInputElement;

afterEach(cleanup);

describe('new project dialog', { timeout: 20000 }, () => {
  it('creates with the typed fields after storing the DAW, and hands over the new id', async () => {
    const { be, handlers } = mount({
      create_project: () => ({ id: 'p1', path: '/lib/Nova/Blue' }),
      preview_project_folder: () => ({ path: '/lib/Nova/Blue', taken: false }),
    });
    await screen.findByRole('button', { name: 'Album or EP', pressed: true });
    await waitFor(() => expect(select('Template').value).toBe('/t/Band.rpp'));
    // A stored empty DAW means the last project had none: REAPER is proposed again.
    expect(select('Start each track with a session in').value).toBe('reaper');
    fireEvent.input(field('Client or artist'), { target: { value: ' Nova ' } });
    fireEvent.input(field('Project name'), { target: { value: 'Blue' } });
    fireEvent.input(field('Tracks, one per line'), { target: { value: ' Intro \n\n Outro' } });
    screen.getByText('2 tracks, numbered 01, 02…');
    await screen.findByText('/lib/Nova/Blue');
    fireEvent.click(screen.getByRole('button', { name: 'Create project' }));
    await waitFor(() => expect(handlers.onCreated).toHaveBeenCalledWith('p1'));
    const sent = be.calls.filter((c) => c.cmd === 'set_setting' || c.cmd === 'create_project');
    expect(sent.map((c) => c.args)).toEqual([
      { key: 'new.daw', value: 'reaper' },
      {
        input: {
          root: '/lib/',
          templateId: 'music-album',
          client: ' Nova ',
          name: 'Blue',
          sampleRate: 48000,
          bitDepth: 24,
          units: ['Intro', 'Outro'],
          daw: 'reaper',
          dawTemplate: '/t/Band.rpp',
        },
      },
    ]);
  });

  it('previews the folder the back end will make, and says when the name is taken', async () => {
    // The back end's answers: names made safe for the disk, and the year added to a taken one.
    const { be } = mount({
      preview_project_folder: ({ input }) => {
        const { client, name } = input as { client: string; name: string };
        if (name === 'Afterglow') return { path: `/lib/${client}/Afterglow (2026)`, taken: true };
        return { path: `/lib/${client.replace('/', '-')}/${name.replace('/', '-')}`, taken: false };
      },
    });
    await screen.findByRole('button', { name: 'Album or EP', pressed: true });
    fireEvent.input(field('Client or artist'), { target: { value: 'AC/DC Tribute' } });
    fireEvent.input(field('Project name'), { target: { value: 'Back/In Black' } });
    await screen.findByText('/lib/AC-DC Tribute/Back-In Black');
    expect(screen.queryByText(/AC\/DC Tribute\/Back\/In Black/)).toBeNull();
    expect(screen.queryByText(/already a folder/)).toBeNull();
    fireEvent.input(field('Client or artist'), { target: { value: 'Nova' } });
    fireEvent.input(field('Project name'), { target: { value: 'Afterglow' } });
    await screen.findByText('/lib/Nova/Afterglow (2026)');
    screen.getByText("There's already a folder with this name, so the new one is called Afterglow (2026).");
    expect(be.calls.filter((c) => c.cmd === 'preview_project_folder').slice(-1)[0].args).toEqual({
      input: { root: '/lib/', templateId: 'music-album', client: 'Nova', name: 'Afterglow' },
    });
  });

  it('shows a refusal in the dialog and keeps every field', async () => {
    const { be, handlers } = mount({
      create_project: () => {
        throw 'The session template /t/Band.rpp was not found';
      },
    });
    await screen.findByRole('button', { name: 'Album or EP', pressed: true });
    fireEvent.input(field('Client or artist'), { target: { value: 'Nova' } });
    fireEvent.input(field('Project name'), { target: { value: 'Blue' } });
    fireEvent.click(screen.getByRole('button', { name: 'Create project' }));
    await screen.findByText('The session template /t/Band.rpp was not found');
    expect(handlers.onCreated).not.toHaveBeenCalled();
    expect(be.count('set_setting')).toBe(1);
    expect(field('Project name').value).toBe('Blue');
  });

  it('resets the audio fields to each template and offers frame rates for Film/TV', async () => {
    mount({});
    await screen.findByRole('button', { name: 'Album or EP', pressed: true });
    fireEvent.change(select('Sample rate'), { target: { value: '192000' } });
    fireEvent.click(screen.getByRole('button', { name: 'Sound design' }));
    await waitFor(() => expect(select('Sample rate').value).toBe('96000'));
    expect(screen.queryByText('Frame rate')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Film or series score' }));
    await waitFor(() => expect(select('Sample rate').value).toBe('48000'));
    expect(select('Frame rate').value).toBe('');
    screen.getByText('Cues, one per line');
  });

  it('adds a picked session file as a choice and drops it with another DAW', async () => {
    mount({});
    await waitFor(() => expect(select('Template').value).toBe('/t/Band.rpp'));
    fireEvent.change(select('Template'), { target: { value: '__other__' } });
    fireEvent.input(await screen.findByLabelText('File path'), { target: { value: '/s/Empty.logicx' } });
    fireEvent.submit(screen.getByRole('dialog', { name: 'Choose a session to copy as each new session' }));
    await waitFor(() => expect(select('Template').selectedOptions[0].textContent).toBe('Empty.logicx'));
    screen.getByText('Copies your template.');
    fireEvent.change(select('Start each track with a session in'), { target: { value: 'logic' } });
    await waitFor(() => expect(select('Template').value).toBe(''));
    expect(screen.queryByText('Empty.logicx')).toBeNull();
    screen.getByText(/Vellora can't write Logic Pro files itself/);
  });

  it('sends the user to Settings when there is no library folder', async () => {
    const { handlers } = mount({ list_roots: () => [{ id: 1, path: '/x', kind: 'index' }] });
    fireEvent.click(await screen.findByRole('button', { name: 'Go to Settings' }));
    expect(handlers.onNeedFolder).toHaveBeenCalled();
  });
});

describe('the library folder', () => {
  it('starts at the one chosen for new work, not the first by path', async () => {
    const { be } = mount({
      list_roots: () => [
        { id: 1, path: '/a/Other', kind: 'library' },
        { id: 2, path: '/b/Chosen', kind: 'library' },
      ],
      get_settings: () => ({ 'new.library': '/b/Chosen' }),
    });
    await waitFor(() => expect(select('Library')?.value).toBe('/b/Chosen'));
    await waitFor(() => expect(be.calls.some((c) => c.cmd === 'preview_project_folder' && c.args.root === '/a/Other')).toBe(false));
  });
});
