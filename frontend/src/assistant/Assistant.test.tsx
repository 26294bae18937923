import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { InboxItem, LiveContext } from '../lib/contract';
import { fakeBackend, type Answers } from '../test/fake';
import { reaperOpen } from '../test/records';
import { Assistant } from './Assistant';

const SESSION = '/lib/Acme/Album/Night Drive_v003.rpp';

function reaperContext(): LiveContext {
  return {
    reaper: reaperOpen(SESSION),
    protools: null,
    connected: [],
    running: ['reaper'],
    notes: [{ id: 1, sessionPath: SESSION, body: 'brighter chorus', tag: null, createdAt: new Date().toISOString() }],
    active: {
      source: 'reaper-bridge',
      confident: true,
      daw: 'reaper',
      name: 'Night Drive_v003.rpp',
      path: SESSION,
      version: 3,
      modified: null,
      project: { id: 'p1', name: 'Album', client: 'Acme', path: '/lib/Acme/Album', unitLabel: 'Track' },
      unit: null,
      capabilities: ['live.save_version', 'live.import', 'live.marker', 'live.save'],
    },
  } as LiveContext;
}

function mount(answers: Answers = {}) {
  const be = fakeBackend({
    get_settings: () => ({ 'assistant.mode': 'panel' }),
    live_context: reaperContext,
    inbox_items: () => [],
    assistant_mode: () => null,
    ...answers,
  });
  render(<Assistant />);
  return be;
}

const panel = () => screen.findByRole('region', { name: 'Vellora assistant' });

afterEach(cleanup);

describe('assistant panel', () => {
  it('shows the session in front and saves a version with the note', async () => {
    const be = mount({ live_action: () => ({ ok: true, message: 'Saved Night Drive_v004', path: null }) });
    const box = await panel();
    await within(box).findByText('Night Drive');
    within(box).getByText('v003');
    within(box).getByText('Album · Acme · REAPER');
    within(box).getByText('brighter chorus');
    const field = within(box).getByRole('textbox', { name: 'Note' }) as HTMLTextAreaElement;
    fireEvent.input(field, { target: { value: 'new bass' } });
    fireEvent.click(within(box).getByRole('button', { name: 'Save version' }));
    await within(box).findByText('Saved Night Drive_v004');
    expect(be.calls.find((c) => c.cmd === 'live_action')?.args).toEqual({
      action: 'save_version',
      args: { note: 'new bass', session: SESSION },
    });
    expect(field.value).toBe('');
  });

  it('keeps the message of a version saved under a new name once the DAW has moved to it', async () => {
    const saved = '/lib/Acme/Album/Night Drive_v004.rpp';
    let front = SESSION;
    mount({
      live_context: () => {
        const ctx = reaperContext();
        if (ctx.active && front === saved) Object.assign(ctx.active, { path: saved, name: 'Night Drive_v004.rpp', version: 4 });
        return ctx;
      },
      live_action: () => {
        front = saved;
        return { ok: true, message: 'Saved Night Drive_v004', path: saved };
      },
    });
    const box = await panel();
    await within(box).findByText('Night Drive');
    fireEvent.click(within(box).getByRole('button', { name: 'Save version' }));
    await within(box).findByText('Saved Night Drive_v004');
    await waitFor(() => expect(within(box).getAllByText('v004').length).toBeGreaterThan(0));
    // Effects run after the render that showed the new session: give them their turn.
    await new Promise((r) => setTimeout(r, 100));
    within(box).getByText('Saved Night Drive_v004');
  });

  it('shows a refused action and the error of a failed one as bad messages', async () => {
    let answer: () => unknown = () => ({ ok: false, message: 'REAPER has no project open', path: null });
    mount({ live_action: () => answer() });
    const box = await panel();
    await within(box).findByText('Night Drive');
    fireEvent.click(within(box).getByRole('button', { name: 'Save' }));
    expect((await within(box).findByText('REAPER has no project open')).className).toContain('bad');
    answer = () => {
      throw 'The REAPER bridge is not installed';
    };
    fireEvent.click(within(box).getByRole('button', { name: 'Add marker' }));
    expect((await within(box).findByText('The REAPER bridge is not installed')).className).toContain('bad');
  });

  it('a failed "+ Version" in the small bar says why there', async () => {
    mount({
      get_settings: () => ({}),
      live_action: () => {
        throw 'REAPER did not answer';
      },
    });
    const bar = await screen.findByRole('group', { name: 'Vellora assistant' });
    fireEvent.click(await within(bar).findByRole('button', { name: '+ Version' }));
    expect((await within(bar).findByText('REAPER did not answer')).className).toContain('bad');
  });

  it('says plainly when the live context cannot be read', async () => {
    mount({ live_context: () => Promise.reject('Vellora is still starting') });
    const box = await panel();
    await within(box).findByText("Can't see your DAW");
    within(box).getByText('Vellora is still starting');
    expect(within(box).queryByRole('status', { name: 'Checking your DAW' })).toBeNull();
  });

  it('files dragged over open the panel; a drop tells what became of each', async () => {
    const be = mount({
      get_settings: () => ({ 'assistant.mode': 'dot' }),
      drop_on_assistant: () => [
        { file: '/in/a.wav', copiedTo: null, onTrack: true, message: '' },
        { file: '/in/b.wav', copiedTo: '/lib/Acme/Album/Audio/b.wav', onTrack: false, message: '' },
      ],
    });
    await screen.findByRole('button', { name: /^Vellora assistant: Night Drive, saved\. Open\.$/ });
    be.emit('file-drag', { kind: 'enter', paths: [] });
    const box = await panel();
    await waitFor(() => expect(box.querySelector('.as-drop.over')).not.toBeNull());
    be.emit('file-drag', { kind: 'drop', paths: ['/in/a.wav', '/in/b.wav'] });
    await within(box).findByText('2 files: 1 on tracks, 1 filed');
    expect(be.calls.find((c) => c.cmd === 'drop_on_assistant')?.args).toEqual({
      paths: ['/in/a.wav', '/in/b.wav'],
      session: SESSION,
    });
    expect(box.querySelector('.as-drop.over')).toBeNull();
  });

  it('files the inbox matches onto new tracks and counts those that made it', async () => {
    const item = (name: string): InboxItem => ({
      path: `/in/${name}`,
      name,
      size: 1,
      modified: 0,
      kind: 'audio',
      audio: null,
      warning: null,
      suggestion: { projectId: 'p1', projectName: 'Album', client: 'Acme', subfolder: 'Audio', unit: null, score: 1, reason: '' },
    });
    const be = mount({
      inbox_items: () => [item('a.wav'), item('b.wav')],
      inbox_file: () => ({ batchId: 'b', filed: ['/lib/Acme/Album/Audio/a.wav', '/lib/Acme/Album/Audio/b.wav'], errors: [] }),
      live_action: (a) => {
        if ((a.args as { path: string }).path.endsWith('b.wav')) throw 'REAPER did not answer';
        return { ok: true, message: '', path: null };
      },
    });
    const box = await panel();
    await within(box).findByText('2 new files for Album: ', { exact: false });
    fireEvent.click(within(box).getByRole('button', { name: 'Import to new tracks' }));
    await within(box).findByText('Filed 2, 1 on new tracks');
    expect(be.calls.find((c) => c.cmd === 'inbox_file')?.args).toEqual({
      items: [
        { path: '/in/a.wav', projectId: 'p1', subfolder: 'Audio' },
        { path: '/in/b.wav', projectId: 'p1', subfolder: 'Audio' },
      ],
      mode: 'move',
    });
  });

  it('renders nothing while the window is hidden, and refreshes when it shows again', async () => {
    const be = mount();
    const box = await panel();
    await within(box).findByText('Night Drive');
    be.emit('assistant-visible', false);
    await waitFor(() => expect(screen.queryByRole('region', { name: 'Vellora assistant' })).toBeNull());
    const before = be.count('live_context');
    be.emit('assistant-visible', true);
    await panel();
    await waitFor(() => expect(be.count('live_context')).toBeGreaterThan(before));
  });

  it.each([
    ['the desktop window', true, ['show_main'], null],
    ['a browser tab', false, [], './index.html#key=k1'],
  ])('"Open project" in %s brings back the main window or goes to the main page', async (_, desktop, calls, went) => {
    if (desktop) vi.stubGlobal('webkit', { messageHandlers: { vellora: { postMessage: () => {} } } });
    const assign = vi.spyOn(window.location, 'assign').mockImplementation(() => {});
    window.location.hash = '#key=k1';
    try {
      const be = mount({ show_main: () => null });
      const box = await panel();
      fireEvent.click(await within(box).findByRole('button', { name: 'Open project' }));
      await waitFor(() => expect(be.calls.filter((c) => c.cmd === 'show_main').map((c) => c.cmd)).toEqual(calls));
      expect(assign.mock.calls.map((c) => c[0])).toEqual(went ? [went] : []);
      if (desktop) expect(be.calls.find((c) => c.cmd === 'show_main')?.args).toEqual({ route: 'project:p1' });
    } finally {
      assign.mockRestore();
      vi.unstubAllGlobals();
      window.location.hash = '';
    }
  });

  it('tucks into the dot 20 s after a click on another window, though the pointer was never heard leaving', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    let focused = true;
    vi.spyOn(document, 'hasFocus').mockImplementation(() => focused);
    try {
      const be = mount();
      await panel();
      // The pointer came in and clicked; then the producer clicked another window.
      fireEvent.mouseEnter(document.documentElement);
      fireEvent.pointerMove(window);
      await vi.advanceTimersByTimeAsync(30_000);
      expect(be.calls.filter((c) => c.cmd === 'assistant_mode')).toEqual([]);
      focused = false;
      fireEvent.blur(window);
      await vi.advanceTimersByTimeAsync(19_000);
      expect(be.calls.filter((c) => c.cmd === 'assistant_mode')).toEqual([]);
      await vi.advanceTimersByTimeAsync(4_000);
      expect(be.calls.filter((c) => c.cmd === 'assistant_mode').map((c) => c.args)).toEqual([{ mode: 'dot' }]);
    } finally {
      vi.restoreAllMocks();
      vi.useRealTimers();
    }
  });
});
