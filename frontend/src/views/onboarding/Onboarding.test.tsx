import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { App } from '../../main/App';
import { ToastProvider } from '../../main/Toasts';
import { fakeBackend, type Answers } from '../../test/fake';

function mount(answers: Answers) {
  const stored: [string, string][] = [];
  const be = fakeBackend({
    get_settings: () => ({}),
    set_setting: (a) => {
      stored.push([a.key as string, a.value as string]);
      return null;
    },
    ...answers,
  });
  render(
    <ToastProvider>
      <App />
    </ToastProvider>,
  );
  return { be, stored };
}

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe('onboarding', () => {
  it('is not shown once onboarded', async () => {
    const { be } = mount({ get_settings: () => ({ onboarded: 'true' }) });
    await waitFor(() => expect(be.count('get_settings')).toBeGreaterThan(0));
    expect(screen.queryByRole('dialog', { name: 'Set up Vellora' })).toBeNull();
  });

  it.each<[string, Answers, [string, string][]]>([
    [
      'nothing detected: REAPER alone',
      { detect_installed_daws: () => [] },
      [['onboarded', 'true'], ['daws.selected', '["reaper"]'], ['new.daw', 'reaper']],
    ],
    [
      'the detected DAWs, REAPER first for new sessions',
      { detect_installed_daws: () => ['ableton', 'reaper'] },
      [['onboarded', 'true'], ['daws.selected', '["ableton","reaper"]'], ['new.daw', 'reaper']],
    ],
    ['detection failed: nothing selected', {}, [['onboarded', 'true'], ['daws.selected', '[]']]],
  ])('"Skip setup" stores the selection of that moment: %s', async (_what, answers, want) => {
    const { be, stored } = mount(answers);
    await screen.findByRole('dialog', { name: 'Set up Vellora' });
    await waitFor(() => expect(be.count('detect_installed_daws')).toBe(1));
    await new Promise((r) => setTimeout(r, 0));
    fireEvent.click(screen.getByRole('button', { name: 'Skip setup' }));
    await waitFor(() => expect(screen.queryByRole('dialog', { name: 'Set up Vellora' })).toBeNull());
    expect(stored).toEqual(want);
  });

  it('a failed store keeps the setup open and says why', async () => {
    mount({ set_setting: () => Promise.reject('Vellora can\'t write') });
    await screen.findByRole('dialog', { name: 'Set up Vellora' });
    fireEvent.click(screen.getByRole('button', { name: 'Skip setup' }));
    await screen.findByText("Vellora can't write");
    screen.getByRole('dialog', { name: 'Set up Vellora' });
  });

  it('a library folder typed that is not there yet is offered, and made only when asked', async () => {
    const { be, stored } = mount({
      detect_installed_daws: () => ['reaper'],
      list_roots: () => [],
      dialog_state: () => null,
      add_root: (a) =>
        a.create ? { id: 1, path: '/home/u/Music/Projects', kind: 'library' } : Promise.reject(`${a.path} doesn't exist`),
    });
    await screen.findByRole('dialog', { name: 'Set up Vellora' });
    fireEvent.click(screen.getByRole('button', { name: 'Get started' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Continue' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Choose folder…' }));
    const prompt = await screen.findByRole('dialog', { name: 'Choose or create the folder for your projects' });
    fireEvent.input(within(prompt).getByRole('textbox', { name: 'Folder path' }), { target: { value: '/home/u/Music/Projects' } });
    fireEvent.click(within(prompt).getByRole('button', { name: 'Choose' }));
    const offer = (await screen.findByText(/There's no folder at/)).closest('.onb-missing') as HTMLElement;
    expect(offer.textContent).toContain("There's no folder at /home/u/Music/Projects yet.");
    expect(be.calls.filter((c) => c.cmd === 'add_root').map((c) => c.args.create)).toEqual([false]);
    // A double click makes it once.
    const create = within(offer).getByRole('button', { name: 'Create it' });
    fireEvent.click(create);
    fireEvent.click(create);
    await waitFor(() => expect(screen.queryByText(/There's no folder at/)).toBeNull());
    screen.getByText('/home/u/Music/Projects');
    expect(be.calls.filter((c) => c.cmd === 'add_root').map((c) => c.args.create)).toEqual([false, true]);
    // The folder chosen is where new work goes from now on.
    expect(stored).toContainEqual(['new.library', '/home/u/Music/Projects']);
  });

  it('shows the library new work goes to and "Change" changes it', async () => {
    const { stored } = mount({
      get_settings: () => ({ onboarded: 'true', 'new.library': '/home/u/B' }),
      detect_installed_daws: () => ['reaper'],
      list_roots: () => [
        { id: 1, path: '/home/u/A', kind: 'library' },
        { id: 2, path: '/home/u/B', kind: 'library' },
      ],
      dialog_state: () => null,
      add_root: (a) => ({ id: 3, path: a.path, kind: 'library' }),
    });
    fireEvent.keyDown(window, { key: ',', ctrlKey: true });
    fireEvent.click(await screen.findByRole('button', { name: 'Run the setup wizard' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Get started' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Continue' }));
    const wizard = screen.getByRole('dialog', { name: 'Set up Vellora' });
    await within(wizard).findByText('/home/u/B');
    fireEvent.click(screen.getByRole('button', { name: 'Change' }));
    const prompt = await screen.findByRole('dialog', { name: 'Choose or create the folder for your projects' });
    fireEvent.input(within(prompt).getByRole('textbox', { name: 'Folder path' }), { target: { value: '/home/u/C' } });
    fireEvent.click(within(prompt).getByRole('button', { name: 'Choose' }));
    await within(wizard).findByText('/home/u/C');
    expect(stored).toEqual([['new.library', '/home/u/C']]);
  });

  it('all locations indexed: "Continue" asks only for candidates, and an all-organised result skips review', async () => {
    const { be } = mount({
      detect_installed_daws: () => ['reaper'],
      list_roots: () => [],
      scan_locations: () => [{ label: 'Music', path: '/home/u/Music', kind: 'home', already: true }],
      organize_candidates: () => ({ candidates: [], organized: 4, loose: 0 }),
    });
    await screen.findByRole('dialog', { name: 'Set up Vellora' });
    fireEvent.click(screen.getByRole('button', { name: 'Get started' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Continue' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Skip for now' }));
    await screen.findByText('Already indexed');
    fireEvent.click(screen.getByRole('button', { name: 'Continue' }));
    await screen.findByText('Found 4 sessions of REAPER.');
    expect(be.count('discover')).toBe(0);
    expect(be.calls.filter((c) => c.cmd === 'organize_candidates' && c.args.daws !== null).map((c) => c.args)).toEqual([
      { under: null, daws: ['reaper'] },
    ]);
    fireEvent.click(screen.getByRole('button', { name: 'Continue' }));
    await screen.findByRole('heading', { name: "You're set." });
  });
});

describe('the DAW step', () => {
  const toDaws = async () => {
    fireEvent.click(await screen.findByRole('button', { name: 'Get started' }));
    return screen.findByRole('heading', { name: 'Which DAWs do you use?' });
  };
  const chip = (name: string) => screen.getByRole('button', { name: new RegExp(`^${name}`) });

  it('starts at its heading, not on a chip whose tooltip would cover the sentence above', async () => {
    const { be } = mount({ detect_installed_daws: () => ['reaper'] });
    await waitFor(() => expect(be.count('detect_installed_daws')).toBe(1));
    const heading = await toDaws();
    await waitFor(() => expect(document.activeElement).toBe(heading));
  });

  it('keeps "Continue" disabled while no DAW is chosen', async () => {
    const { be } = mount({ detect_installed_daws: () => ['reaper'] });
    await waitFor(() => expect(be.count('detect_installed_daws')).toBe(1));
    await toDaws();
    const go = screen.getByRole('button', { name: 'Continue' }) as HTMLButtonElement;
    await waitFor(() => expect(chip('REAPER').getAttribute('aria-pressed')).toBe('true'));
    expect(go.disabled).toBe(false);
    fireEvent.click(chip('REAPER'));
    expect(go.disabled).toBe(true);
    fireEvent.click(chip('Audacity'));
    expect(go.disabled).toBe(false);
  });

  it('run again, starts from the saved choice and, clicked through, stores nothing new', async () => {
    const { be, stored } = mount({
      get_settings: () => ({ onboarded: 'true', 'daws.selected': '["audacity","reaper"]', 'new.daw': 'reaper' }),
      detect_installed_daws: () => ['audacity'],
      list_roots: () => [{ id: 1, path: '/home/u/Projects', kind: 'library' }],
      scan_locations: () => [{ label: 'Projects', path: '/home/u/Projects', kind: 'home', already: true }],
      organize_candidates: () => ({ candidates: [], organized: 34, loose: 0 }),
    });
    fireEvent.keyDown(window, { key: ',', ctrlKey: true });
    fireEvent.click(await screen.findByRole('button', { name: 'Run the setup wizard' }));
    await waitFor(() => expect(be.count('detect_installed_daws')).toBe(1));
    await toDaws();
    await waitFor(() => expect(chip('REAPER').getAttribute('aria-pressed')).toBe('true'));
    expect(chip('Audacity').getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(screen.getByRole('button', { name: 'Continue' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Continue' }));
    await screen.findByText('Already indexed');
    fireEvent.click(screen.getByRole('button', { name: 'Continue' }));
    await screen.findByText('Found 34 sessions of Audacity and REAPER.');
    expect(be.calls.find((c) => c.cmd === 'organize_candidates' && c.args.daws !== null)?.args.daws).toEqual(['audacity', 'reaper']);
    fireEvent.click(screen.getByRole('button', { name: 'Continue' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Open Vellora' }));
    await waitFor(() => expect(screen.queryByRole('dialog', { name: 'Set up Vellora' })).toBeNull());
    expect(stored).toEqual([]);
  });
});

describe('the setup wizard as a modal layer', () => {
  const rerun = async () => {
    const run = mount({ get_settings: () => ({ onboarded: 'true' }), detect_installed_daws: () => ['ableton'] });
    fireEvent.keyDown(window, { key: ',', ctrlKey: true });
    const button = await screen.findByRole('button', { name: 'Run the setup wizard' });
    button.focus();
    fireEvent.click(button);
    const wizard = await screen.findByRole('dialog', { name: 'Set up Vellora' });
    await waitFor(() => expect(run.be.count('detect_installed_daws')).toBe(1));
    return { ...run, button, wizard };
  };

  it('holds the focus and the keyboard, with the page behind it inert', async () => {
    const { wizard } = await rerun();
    const page = document.querySelector('.app')!;
    expect(page.closest('[inert]')).toBeTruthy();
    expect(wizard.closest('[inert]')).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Get started' }));
    const buttons = within(wizard).getAllByRole('button');
    const last = buttons[buttons.length - 1];
    last.focus();
    fireEvent.keyDown(document.activeElement!, { key: 'Tab' });
    expect(wizard.contains(document.activeElement)).toBe(true);
    expect(document.activeElement).not.toBe(last);
    for (const key of ['k', 'n', ',']) fireEvent.keyDown(window, { key, ctrlKey: true });
    await new Promise((r) => setTimeout(r, 0));
    expect(screen.queryByRole('dialog', { name: 'Search' })).toBeNull();
    expect(screen.queryByRole('dialog', { name: 'New project' })).toBeNull();
    // The next step gets the focus too.
    fireEvent.click(screen.getByRole('button', { name: 'Get started' }));
    await screen.findByRole('heading', { name: 'Which DAWs do you use?' });
    expect(wizard.contains(document.activeElement)).toBe(true);
  });

  it.each<[string, () => void]>([
    ['Escape', () => fireEvent.keyDown(document.activeElement!, { key: 'Escape' })],
    ['"Skip setup"', () => fireEvent.click(screen.getByRole('button', { name: 'Skip setup' }))],
  ])('run again from Settings, %s leaves it and changes nothing', async (_how, leave) => {
    const { stored, button } = await rerun();
    leave();
    await waitFor(() => expect(screen.queryByRole('dialog', { name: 'Set up Vellora' })).toBeNull());
    expect(stored).toEqual([]);
    expect(document.querySelector('[inert]')).toBeNull();
    expect(document.activeElement).toBe(button);
    screen.getByRole('heading', { name: 'Settings', level: 1 });
  });

  it('stays at first run when Escape is pressed: "Skip setup" is the way out', async () => {
    const { stored } = mount({});
    await screen.findByRole('dialog', { name: 'Set up Vellora' });
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    await new Promise((r) => setTimeout(r, 0));
    screen.getByRole('dialog', { name: 'Set up Vellora' });
    expect(stored).toEqual([]);
  });
});

describe('the last step', () => {
  it('leaves "Install REAPER bridge" ready for another try after a failed install', async () => {
    let tries = 0;
    mount({
      detect_installed_daws: () => ['reaper'],
      install_reaper_bridge: () => (++tries === 1 ? Promise.reject("REAPER's resource folder can't be written") : null),
    });
    fireEvent.click(await screen.findByRole('button', { name: 'Get started' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Continue' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Skip for now' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Skip' }));
    const install = (await screen.findByRole('button', { name: 'Install REAPER bridge' })) as HTMLButtonElement;
    fireEvent.click(install);
    await screen.findByText("REAPER's resource folder can't be written");
    expect(install.disabled).toBe(false);
    fireEvent.click(install);
    const done = (await screen.findByRole('button', { name: 'Installed' })) as HTMLButtonElement;
    expect(done.disabled).toBe(true);
    expect(tries).toBe(2);
  });

  it.each<[string, boolean, RegExp]>([
    ['the desktop app', true, /Press Ctrl \+ Alt \+ Space to show or hide it from any app\./],
    ['a browser against serve mode', false, /In the desktop app on X11, Ctrl \+ Alt \+ Space shows or hides it from any app; this browser page can't/],
  ])('in %s says where the assistant shortcut works', async (_where, desktop, text) => {
    if (desktop) vi.stubGlobal('webkit', { messageHandlers: { vellora: { postMessage() {} } } });
    mount({ get_assistant_shortcut: () => 'Control+Alt+Space', detect_installed_daws: () => ['reaper'] });
    fireEvent.click(await screen.findByRole('button', { name: 'Get started' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Continue' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Skip for now' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Skip' }));
    await screen.findByRole('heading', { name: "You're set." });
    await screen.findByText(text);
  });
});
