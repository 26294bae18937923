import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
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

afterEach(cleanup);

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
    await screen.findByText('Found 4 sessions.');
    expect(be.count('discover')).toBe(0);
    expect(be.calls.filter((c) => c.cmd === 'organize_candidates' && c.args.daws !== null).map((c) => c.args)).toEqual([
      { under: null, daws: ['reaper'] },
    ]);
    fireEvent.click(screen.getByRole('button', { name: 'Continue' }));
    await screen.findByRole('heading', { name: "You're set." });
  });
});
