import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import type { Delivery, DeliverySpec } from '../../lib/types';
import { ShellContext, type Shell } from '../../main/hooks';
import { fakeBackend } from '../../test/fake';
import { DeliverDialog } from './DeliverDialog';
import { DeliveryCard, ProjectDeliveries } from './Deliveries';
import { newSpec } from './logic';
import { SpecEditor } from './SpecEditor';

afterEach(cleanup);

const shell = { toast: () => {}, errorToast: () => {} } as unknown as Shell;

const delivery: Delivery = {
  id: 'd1',
  projectId: 'p1',
  projectName: 'Nightfall',
  client: 'Client',
  spec: 'Broadcast',
  revision: 1,
  createdAt: 1_700_000_000,
  folder: '/d',
  zip: null,
  sheet: '/d/sheet.txt',
  files: [],
  problems: 0,
  status: 'ready',
  statusAt: 1_700_000_000,
  note: '',
};

const card = (fresh: boolean) => (
  <ShellContext.Provider value={shell}>
    <DeliveryCard delivery={delivery} fresh={fresh} />
  </ShellContext.Provider>
);

describe('delivery card', () => {
  it('opens its files once it is the fresh one, also when it was drawn before', () => {
    const { rerender } = render(card(false));
    expect(screen.queryByRole('table', { name: 'Delivered files' })).toBeNull();
    rerender(card(true));
    expect(screen.getByRole('table', { name: 'Delivered files' })).toBeTruthy();
  });
});

describe('spec editor', () => {
  const mountEditor = (spec: DeliverySpec) => {
    const toasts: [string, boolean][] = [];
    const editorShell = { ...shell, toast: (t: string, bad = false) => toasts.push([t, bad]) } as unknown as Shell;
    render(
      <ShellContext.Provider value={editorShell}>
        <SpecEditor spec={spec} onClose={() => {}} onSaved={() => {}} onDeleted={() => {}} />
      </ShellContext.Provider>,
    );
    return toasts;
  };
  const pick = (name: string, value: string) =>
    fireEvent.change(screen.getByRole('combobox', { name }), { target: { value } });

  it('shows the target that "Normalize" will save, also after "Check only" left it empty', () => {
    fakeBackend({});
    mountEditor(newSpec());
    pick('Loudness', 'check');
    const target = () => screen.getByRole('textbox', { name: 'Target LUFS' }) as HTMLInputElement;
    expect(target().value).toBe('');
    pick('Loudness', 'normalize');
    expect(target().value).toBe('-14');
  });

  it('names the field that is not a number and sends nothing', async () => {
    const be = fakeBackend({ deliver_save_spec: (a) => a.spec });
    const toasts = mountEditor({ ...newSpec(), name: 'Label' });
    pick('Loudness', 'check');
    fireEvent.input(screen.getByRole('textbox', { name: 'True peak ceiling dBTP' }), { target: { value: 'abc' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save spec' }));
    expect(toasts).toEqual([['Peak ceiling must be a number', true]]);
    expect(be.count('deliver_save_spec')).toBe(0);
    fireEvent.input(screen.getByRole('textbox', { name: 'True peak ceiling dBTP' }), { target: { value: '-1.5' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save spec' }));
    await waitFor(() => expect(be.count('deliver_save_spec')).toBe(1));
  });
});

describe('deliver dialog', () => {
  const bounce = (name: string, modified: number) => ({
    path: `/p/Bounces/${name}`,
    name,
    modified,
    kind: 'mix',
    stem: null,
    sampleRate: 48000,
    channels: 2,
    bits: 24,
    seconds: 10,
  });
  const open = (units: string[], found: ReturnType<typeof bounce>[], unmatched = 0) => {
    fakeBackend({
      deliver_specs: () => [],
      deliver_info: () => ({ mp3: true, lame: null }),
      deliver_sources: () => ({
        units: [{ number: '', name: 'Nightfall', folder: '', found }],
        deliverablesDir: '/p/Deliverables',
        bouncesDir: '/p/Bounces',
        unmatched,
      }),
    });
    const live = { running: [], connected: [] };
    render(
      <ShellContext.Provider value={{ ...shell, live } as unknown as Shell}>
        <DeliverDialog project={{ id: 'p1', path: '/p', unitLabel: 'Song', units }} onClose={() => {}} onDone={() => {}} />
      </ShellContext.Provider>,
    );
  };

  it('dates each bounce from its seconds and says when bounces match no unit', async () => {
    const now = Math.floor(Date.now() / 1000);
    open([], [bounce('mix v4.wav', now - 2 * 3600), bounce('mix v3.wav', now - 3 * 86400)]);
    await screen.findByRole('option', { name: 'mix v4.wav · 2h ago · 48k/24' });
    expect(screen.getByRole('option', { name: 'mix v3.wav · 3d ago · 48k/24' })).toBeTruthy();
    expect(screen.getByRole('note').textContent).toBe(
      "These bounces match no song of this project, so they're listed under the project's name.",
    );
    expect(screen.queryByText(/No bounces found yet/)).toBeNull();
  });

  it('says when bounces exist but match none of the units, not that there are none', async () => {
    open(['Nightfall'], [], 2);
    expect((await screen.findByRole('note')).textContent).toBe(
      '2 files in Bounces match no song of this project. Name each mix after its song to deliver it.',
    );
    expect(screen.queryByText(/No bounces found yet/)).toBeNull();
  });

  it('lists a unit of the project without that note', async () => {
    open(['Nightfall'], [bounce('Nightfall.wav', 1_700_000_000)]);
    await screen.findByRole('combobox', { name: 'Mix for Nightfall' });
    expect(screen.queryByRole('note')).toBeNull();
  });

  it('cancels a REAPER render that takes long from the dialog, and says why it stopped', async () => {
    let stop: (why: string) => void = () => {};
    const toasts: [string, boolean][] = [];
    const be = fakeBackend({
      deliver_specs: () => [],
      deliver_info: () => ({ mp3: true, lame: null }),
      deliver_sources: () => ({ units: [], deliverablesDir: '/p/Deliverables', bouncesDir: '/p/Bounces', unmatched: 0 }),
      deliver_render: () => new Promise((_, reject) => (stop = reject)),
      deliver_cancel: () => {
        stop("Stopped waiting for REAPER's render; REAPER may still finish it in the Bounces folder.");
        return null;
      },
    });
    const live = { running: ['reaper'], connected: [], reaper: { project: { path: '/p/Sessions/Mix.rpp', dirty: false } } };
    const errorToast = (e: unknown) => toasts.push([String(e), true]);
    render(
      <ShellContext.Provider value={{ ...shell, errorToast, live } as unknown as Shell}>
        <DeliverDialog project={{ id: 'p1', path: '/p', unitLabel: 'Song', units: [] }} onClose={() => {}} onDone={() => {}} />
      </ShellContext.Provider>,
    );
    fireEvent.click(await screen.findByRole('button', { name: 'Render mix in REAPER' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Cancel render' }));
    await waitFor(() => expect(be.count('deliver_cancel')).toBe(1));
    await waitFor(() => expect(screen.queryByRole('button', { name: 'Cancel render' })).toBeNull());
    expect(toasts[0][0]).toContain('REAPER may still finish it');
  });

  it('takes the focus when opened and gives it to "New delivery" when cancelled', async () => {
    const be = fakeBackend({
      deliveries_list: () => [],
      deliver_specs: () => [],
      deliver_info: () => ({ mp3: true, lame: null }),
      deliver_sources: () => ({ units: [], deliverablesDir: '/p/Deliverables', bouncesDir: '/p/Bounces', unmatched: 0 }),
    });
    render(
      <ShellContext.Provider value={{ ...shell, live: { running: [], connected: [] } } as unknown as Shell}>
        <ProjectDeliveries project={{ id: 'p1', path: '/p', unitLabel: 'Song', units: [] }} />
      </ShellContext.Provider>,
    );
    await waitFor(() => expect(be.count('deliveries_list')).toBe(1));
    const opener = (await screen.findAllByRole('button', { name: /New delivery/ }))[0];
    opener.focus();
    fireEvent.click(opener);
    const panel = await screen.findByRole('region', { name: 'New delivery' });
    expect(document.activeElement).toBe(panel);
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(screen.queryByRole('region', { name: 'New delivery' })).toBeNull());
    expect(document.activeElement?.textContent).toContain('New delivery');
  });
});
