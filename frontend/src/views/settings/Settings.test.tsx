import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import { App } from '../../main/App';
import { ToastProvider } from '../../main/Toasts';
import type { ConnectionInfo } from '../../lib/contract';
import { fakeBackend, type Answers } from '../../test/fake';
import { liveDaw } from '../../test/records';

async function mountSettings(answers: Answers = {}) {
  const be = fakeBackend({ get_settings: () => ({ onboarded: 'true' }), ...answers });
  render(
    <ToastProvider>
      <App />
    </ToastProvider>,
  );
  fireEvent.click(await screen.findByRole('button', { name: 'Settings' }));
  await screen.findByRole('heading', { name: 'Settings', level: 1 });
  return be;
}

const section = (name: string) => screen.getByRole('region', { name });

afterEach(cleanup);

describe('settings screen', () => {
  it.each([
    ['Add library folder', 'Choose a library folder for new projects', 'add_root'],
    ['Add backup destination', 'Choose a backup drive or folder', 'backup_set_targets'],
  ])('a double click on "%s" opens one prompt and adds once', async (button, title, cmd) => {
    const be = await mountSettings({
      dialog_state: () => null,
      list_roots: () => [],
      backup_get_targets: () => [],
      add_root: (a) => ({ id: 1, path: a.path, kind: a.kind }),
      backup_set_targets: (a) => a.targets,
    });
    const add = screen.getByRole('button', { name: new RegExp(button) });
    fireEvent.click(add);
    fireEvent.click(add);
    const prompt = await screen.findByRole('dialog', { name: title });
    await new Promise((r) => setTimeout(r, 20));
    expect(screen.getAllByRole('dialog', { name: title })).toHaveLength(1);
    fireEvent.input(within(prompt).getByRole('textbox', { name: 'Folder path' }), { target: { value: '/home/u/Place' } });
    fireEvent.click(within(prompt).getByRole('button', { name: 'Choose' }));
    await waitFor(() => expect(be.count(cmd)).toBe(1));
  });

  it('offers to create a typed folder that is not there yet; Cancel adds nothing', async () => {
    const be = await mountSettings({
      dialog_state: () => null,
      list_roots: () => [],
      add_root: (a) => (a.create ? { id: 1, path: a.path, kind: a.kind } : Promise.reject(`${a.path} doesn't exist`)),
    });
    for (const answer of ['Cancel', 'Create it']) {
      fireEvent.click(screen.getByRole('button', { name: /Add library folder/ }));
      const prompt = await screen.findByRole('dialog', { name: 'Choose a library folder for new projects' });
      fireEvent.input(within(prompt).getByRole('textbox', { name: 'Folder path' }), { target: { value: '/home/u/New' } });
      fireEvent.click(within(prompt).getByRole('button', { name: 'Choose' }));
      const offer = await screen.findByRole('dialog', { name: 'Create this folder?' });
      fireEvent.click(within(offer).getByRole('button', { name: answer }));
      await waitFor(() => expect(screen.queryByRole('dialog', { name: 'Create this folder?' })).toBeNull());
      // The answer settles the press it belongs to before the next press starts another.
      await new Promise((r) => setTimeout(r, 0));
    }
    await screen.findByText('Added. Scanning…');
    expect(be.calls.filter((c) => c.cmd === 'add_root').map((c) => c.args.create)).toEqual([false, false, true]);
    expect(screen.queryByText(/doesn't exist/)).toBeNull();
  });

  it('refuses an Ardour port that is not a port number and saves one that is', async () => {
    const be = await mountSettings({
      connections_info: (): ConnectionInfo[] => [
        { daw: 'ardour', running: false, enabled: true, connected: null, error: null, userLibrary: null, installed: null, port: 3819, python: null },
      ],
    });
    const other = section('Other live connections');
    const port = (await within(other).findByDisplayValue('3819')) as HTMLInputElement;
    for (const [i, bad] of ['0', '70000', '3819.5', 'abc'].entries()) {
      fireEvent.input(port, { target: { value: bad } });
      fireEvent.click(within(other).getByRole('button', { name: 'Save port' }));
      await waitFor(() => expect(screen.getAllByText("That isn't a port number")).toHaveLength(i + 1));
    }
    expect(be.calls.filter((c) => c.cmd === 'set_setting')).toEqual([]);
    fireEvent.input(port, { target: { value: '65535' } });
    fireEvent.click(within(other).getByRole('button', { name: 'Save port' }));
    await waitFor(() =>
      expect(be.calls.find((c) => c.cmd === 'set_setting')?.args).toEqual({ key: 'ardour.oscPort', value: '65535' }),
    );
  });

  it('captures a shortcut from the keys held and sends it; Escape cancels', async () => {
    let stored = 'Control+Alt+Space';
    const be = await mountSettings({
      get_assistant_behaviour: () => 'auto',
      get_assistant_shortcut: () => stored,
      set_assistant_shortcut: (a) => {
        if (typeof a.shortcut === 'string' && !/Control|Alt|Super/.test(a.shortcut)) throw 'Use at least one of Ctrl, Alt or Super';
        stored = (a.shortcut as string | null) ?? 'Control+Alt+Space';
        return stored;
      },
    });
    const box = section('Floating assistant');
    expect(within(box).queryByRole('button', { name: 'Reset' })).toBeNull();
    fireEvent.click(await within(box).findByRole('button', { name: 'Change shortcut' }));
    within(box).getByText('Press the new keys…');
    fireEvent.keyDown(window, { key: 'Escape', code: 'Escape', shiftKey: true });
    await within(box).findByRole('button', { name: 'Change shortcut' });
    expect(be.count('set_assistant_shortcut')).toBe(0);

    fireEvent.click(within(box).getByRole('button', { name: 'Change shortcut' }));
    fireEvent.keyDown(window, { key: 'Control', code: 'ControlLeft', ctrlKey: true });
    fireEvent.keyDown(window, { key: 'Alt', code: 'AltLeft', ctrlKey: true, altKey: true });
    within(box).getByText('Ctrl + Alt + …');
    fireEvent.keyDown(window, { key: 'k', code: 'KeyK', ctrlKey: true, altKey: true });
    await screen.findByText('Shortcut is now Ctrl + Alt + K');
    expect(be.calls.find((c) => c.cmd === 'set_assistant_shortcut')?.args).toEqual({ shortcut: 'Control+Alt+KeyK' });
    await within(box).findByRole('button', { name: 'Reset' });

    // A letter alone reaches the back end, whose refusal is shown; listening has ended.
    fireEvent.click(within(box).getByRole('button', { name: 'Change shortcut' }));
    fireEvent.keyDown(window, { key: 'a', code: 'KeyA' });
    await screen.findByText('Use at least one of Ctrl, Alt or Super');
    within(box).getByRole('button', { name: 'Change shortcut' });
  });

  it('adding a backup folder already listed moves it to the end', async () => {
    let targets = ['/a', '/b'];
    const be = await mountSettings({
      backup_get_targets: () => targets,
      backup_set_targets: (a) => {
        targets = a.targets as string[];
        return null;
      },
    });
    const box = section('Backups');
    await within(box).findByText('/a');
    fireEvent.click(within(box).getByRole('button', { name: /Add backup destination/ }));
    const field = await screen.findByRole('textbox', { name: 'Folder path' });
    fireEvent.input(field, { target: { value: '/a' } });
    fireEvent.click(screen.getByRole('button', { name: 'Choose' }));
    await waitFor(() => expect(be.calls.find((c) => c.cmd === 'backup_set_targets')?.args).toEqual({ targets: ['/b', '/a'], create: false }));
  });

  it('shows each live connection as the back end reports it and installs the Live script into the folder typed', async () => {
    const entry = (daw: string, over: Partial<ConnectionInfo> = {}): ConnectionInfo => ({
      daw,
      running: false,
      enabled: true,
      connected: null,
      error: null,
      userLibrary: null,
      installed: null,
      port: null,
      python: null,
      ...over,
    });
    let installed = false;
    const be = await mountSettings({
      connections_info: () => [
        entry('ableton', { running: true, userLibrary: '/home/u/Ableton/User Library', installed }),
        entry('ardour', { running: true, connected: liveDaw({ daw: 'ardour', name: 'Night Drive' }), port: 3819 }),
        entry('audacity', { running: true, error: 'mod-script-pipe is off' }),
        entry('resolve', { enabled: false, python: '/usr/bin/python3' }),
      ],
      install_ableton_script: (a) => {
        if (a.userLibrary === '/nowhere') throw 'That folder does not exist';
        installed = true;
        return null;
      },
    });
    const other = section('Other live connections');
    const block = (daw: string) => other.querySelector(`[data-daw="${daw}"]`) as HTMLElement;
    await within(other).findByText('Open · Night Drive');
    expect(within(other).queryByRole('note')).toBeNull();
    within(block('ardour')).getByText(/Preferences › Control Surfaces/);
    within(block('ableton')).getByText('Running, not connected');
    within(block('audacity')).getByText('mod-script-pipe is off');
    within(block('resolve')).getByText('Off');
    within(block('resolve')).getByText('/usr/bin/python3');

    const library = within(block('ableton')).getByRole('textbox', { name: 'Live User Library' });
    fireEvent.input(library, { target: { value: '/nowhere' } });
    fireEvent.click(within(block('ableton')).getByRole('button', { name: 'Install control surface' }));
    await screen.findByText('That folder does not exist');
    fireEvent.input(library, { target: { value: '/home/u/Music/User Library' } });
    fireEvent.click(within(block('ableton')).getByRole('button', { name: 'Install control surface' }));
    await screen.findByText('Installed. In Live: Settings › Link, Tempo & MIDI, pick Vellora as a Control Surface.');
    await within(block('ableton')).findByRole('button', { name: 'Reinstall control surface' });
    expect(be.calls.filter((c) => c.cmd === 'install_ableton_script').map((c) => c.args.userLibrary)).toEqual([
      '/nowhere',
      '/home/u/Music/User Library',
    ]);
  });

  it('counts steps in the singular for one, names backup folders this system has and says where the shortcut works', async () => {
    const be = await mountSettings({
      journal_list: () => [
        { id: 'a', label: 'Organize 1 item', createdAt: '2026-01-02T10:00:00+00:00', ops: 1, undone: false },
        { id: 'b', label: 'Organize 2 items', createdAt: '2026-01-02T11:00:00+00:00', ops: 4, undone: true },
      ],
      undo_batch: () => 1,
      backup_get_targets: () => [],
    });
    const history = section('Changes made by Vellora');
    await within(history).findByText(/^· 1 step · /);
    within(history).getByText(/^· 4 steps · /);
    // A double click undoes once.
    const undo = within(history).getByRole('button', { name: 'Undo' });
    fireEvent.click(undo);
    fireEvent.click(undo);
    await screen.findByText('Undone (1 step)');
    expect(be.count('undo_batch')).toBe(1);
    const add = within(section('Backups')).getByRole('button', { name: /Add backup destination/ });
    expect(add.getAttribute('data-tip')).not.toContain('iCloud');
    // A browser page hears no keys meant for other apps: the hint says where the shortcut works.
    within(section('Floating assistant')).getByText(/^Works from any app in the desktop app on X11/);
  });
});
