import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import type { DawTemplate, ReaperSpec } from '../lib/types';
import { App } from '../main/App';
import { ToastProvider } from '../main/Toasts';
import { fakeBackend, type Answers } from '../test/fake';

function stored(over: Partial<DawTemplate> & Pick<DawTemplate, 'id' | 'daw' | 'name'>): DawTemplate {
  return { file: `${over.name}.rpp`, isDefault: false, reaper: null, source: null, createdAt: '', path: `/t/${over.id}`, ...over };
}

const SPEC: ReaperSpec = {
  sampleRate: 48000,
  tempo: 120,
  beatsPerBar: 4,
  tracks: [
    { name: 'Drums', color: '#d4645a', child: false },
    { name: 'Kick', color: '', child: true },
  ],
};

async function mount(answers: Answers) {
  const be = fakeBackend({ list_roots: () => [], list_projects: () => [], ...answers });
  render(
    <ToastProvider>
      <App />
    </ToastProvider>,
  );
  fireEvent.click(screen.getByRole('button', { name: 'Templates' }));
  await screen.findByRole('heading', { name: 'Templates' });
  return be;
}

afterEach(cleanup);

// Whole-window tests: generous time, as the machine may be busy with builds.
describe('templates view', { timeout: 20000 }, () => {
  it('builds the blank REAPER template from the empty state and selects it', async () => {
    let list: DawTemplate[] = [];
    const be = await mount({
      daw_templates_list: () => list,
      reaper_presets: () => [['Mixing', SPEC]],
      daw_template_create_reaper: ({ name, spec }) => {
        const t = stored({ id: 'n1', daw: 'reaper', name: name as string, isDefault: true, reaper: spec as ReaperSpec });
        list = [t];
        return t;
      },
    });
    await screen.findByText('No templates yet');
    fireEvent.click(screen.getByRole('button', { name: 'New template' }));
    const open = screen.getByRole('menuitem', { name: 'From the session open now' }) as HTMLButtonElement;
    expect(open.disabled).toBe(true);
    screen.getByRole('menuitem', { name: 'RPR Mixing' });
    fireEvent.click(screen.getByRole('menuitem', { name: 'RPR Blank REAPER template' }));
    await waitFor(() => expect((screen.getByLabelText('Track 1 name') as HTMLInputElement).value).toBe('Track 1'));
    expect(be.calls.find((c) => c.cmd === 'daw_template_create_reaper')!.args).toEqual({
      name: 'New REAPER template',
      spec: { sampleRate: 48000, tempo: 120, beatsPerBar: 4, tracks: [{ name: 'Track 1', color: '', child: false }] },
    });
    expect(screen.getByDisplayValue('48 kHz')).toBeTruthy();
    expect((screen.getByRole('spinbutton', { name: 'Tempo (BPM)' }) as HTMLInputElement).value).toBe('120');
    expect(screen.queryByRole('button', { name: 'Make default' })).toBeNull();
  });

  it('edits a REAPER template and saves the working copy once something changed', async () => {
    const be = await mount({
      daw_templates_list: () => [
        stored({ id: 'b', daw: 'ableton', name: 'Live kit' }),
        stored({ id: 'a', daw: 'reaper', name: 'Band', isDefault: true, reaper: SPEC }),
        stored({ id: 'c', daw: 'reaper', name: 'Podcast', reaper: SPEC }),
      ],
      daw_template_update_reaper: () => null,
    });
    // The first listed template is selected; its file-based panel offers to open it in its DAW.
    await screen.findByText(/This template is a Ableton Live session/);
    const list = screen.getByRole('navigation', { name: 'Templates' });
    expect(within(list).getAllByText('REAPER')).toHaveLength(1);
    fireEvent.click(within(list).getByText('Band'));
    const save = (await screen.findByRole('button', { name: 'Save' })) as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    expect((screen.getAllByRole('button', { name: 'Toggle folder' })[0] as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getAllByRole('button', { name: 'Move up' })[0] as HTMLButtonElement).disabled).toBe(true);

    fireEvent.input(screen.getByRole('spinbutton', { name: 'Tempo (BPM)' }), { target: { value: '' } });
    fireEvent.input(screen.getByRole('spinbutton', { name: 'Beats per bar' }), { target: { value: '0' } });
    fireEvent.click(screen.getAllByRole('button', { name: 'Move up' })[1]);
    fireEvent.click(screen.getByRole('button', { name: 'Add track' }));
    fireEvent.click(screen.getByRole('button', { name: 'Colour of Track 3' }));
    fireEvent.click(screen.getByRole('menuitem', { name: '#4a86e8' }));
    expect(save.disabled).toBe(false);
    fireEvent.click(save);
    await screen.findByText('Template saved');
    expect(be.calls.find((c) => c.cmd === 'daw_template_update_reaper')!.args).toEqual({
      id: 'a',
      name: 'Band',
      spec: {
        sampleRate: 48000,
        tempo: 120,
        beatsPerBar: 4,
        tracks: [
          { name: 'Kick', color: '', child: true },
          { name: 'Drums', color: '#d4645a', child: false },
          { name: 'Track 3', color: '#4a86e8', child: false },
        ],
      },
    });
    await waitFor(() => expect(save.disabled).toBe(true));
  });

  it('keeps the duplicated template selected and empties the panel after a delete', async () => {
    let list = [stored({ id: 'a', daw: 'reaper', name: 'Band', reaper: SPEC }), stored({ id: 'z', daw: 'reaper', name: 'Zed' })];
    await mount({
      daw_templates_list: () => list,
      daw_template_duplicate: () => {
        list = [...list, stored({ id: 'c', daw: 'reaper', name: 'Band copy', reaper: SPEC })];
        return list[2];
      },
      daw_template_delete: ({ id }) => {
        list = list.filter((t) => t.id !== id);
        return null;
      },
    });
    fireEvent.click(await screen.findByRole('button', { name: 'Duplicate' }));
    await screen.findByText('Band copy');
    expect((screen.getByDisplayValue('Band') as HTMLInputElement).value).toBe('Band');
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    await screen.findByText('Moved to the Trash');
    await waitFor(() => expect(screen.queryByRole('button', { name: 'Save' })).toBeNull());
    expect(screen.queryByText('Band', { selector: '.tpl-name' })).toBeNull();
  });
});
