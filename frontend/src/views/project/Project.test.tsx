import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import type { ProjectDetail } from '../../lib/types';
import { App } from '../../main/App';
import { ToastProvider } from '../../main/Toasts';
import { fakeBackend, type Answers } from '../../test/fake';
import { projectDetail, projectMeta, sessionGroup, sessionRow } from '../../test/records';

afterEach(cleanup);

const intro = sessionGroup([
  sessionRow('/lib/p/Sessions/01 Intro/Intro_v2.rpp', { version: 2, modified: 300 }),
  sessionRow('/lib/p/Sessions/01 Intro/Intro_v1.rpp', { version: 1, modified: 200 }),
]);
const loose = sessionGroup([sessionRow('/lib/p/Loose idea.rpp', { modified: 100 })]);

function album(id = 'p', name = 'Nightfall'): ProjectDetail {
  return projectDetail(projectMeta({ id, name, client: 'Acme', stages: ['Mix', 'Master'], sessionsFolder: 'Sessions' }), {
    path: `/lib/${id}`,
    units: [
      { unit: { number: '01', name: 'Intro', stage: 'Mix', folder: '01 Intro' }, sessions: [intro] },
      { unit: { number: '02', name: 'Dusk', stage: 'Demo', folder: '02 Dusk' }, sessions: [] },
    ],
    otherSessions: [loose],
  });
}

function mount(answers: Answers, id = 'p') {
  const be = fakeBackend({ session_notes: () => [], history_list: () => [], parse_session: () => Promise.reject('x'), ...answers });
  render(
    <ToastProvider>
      <App />
    </ToastProvider>,
  );
  act(() => be.emit('navigate', `project:${id}`));
  return be;
}

const focusCalls = (be: ReturnType<typeof fakeBackend>) =>
  be.calls.filter((c) => c.cmd === 'set_ui_focus').map((c) => [c.args.projectId, c.args.sessionPath]);

describe('project view', () => {
  it('selects the first unit, reports its session, and keeps the selection across tabs', async () => {
    const be = mount({ get_project: () => album() });
    const drawer = await screen.findByRole('complementary', { name: 'Intro' });
    expect(within(drawer).getByText('Track 01')).toBeTruthy();
    expect(within(drawer).getByRole('button', { name: 'Open v002' })).toBeTruthy();
    await waitFor(() => expect(focusCalls(be)).toContainEqual(['p', '/lib/p/Sessions/01 Intro/Intro_v2.rpp']));
    // A stage no longer in the project's list is still offered, first.
    const stage = screen.getByRole('combobox', { name: 'Stage of Dusk' }) as HTMLSelectElement;
    expect([...stage.options].map((o) => o.value)).toEqual(['Demo', 'Mix', 'Master']);

    fireEvent.click(screen.getByRole('tab', { name: 'Other sessions (1)' }));
    expect(screen.queryByRole('complementary')).toBeNull();
    fireEvent.click(screen.getByRole('tab', { name: 'Tracks' }));
    expect(await screen.findByRole('complementary', { name: 'Intro' })).toBeTruthy();

    // Leaving the view clears the focus.
    act(() => be.emit('navigate', 'sessions'));
    await waitFor(() => expect(focusCalls(be).slice(-1)).toEqual([[null, null]]));
  });

  it('shows an adopted project in place and a failed fetch as its error', async () => {
    const adopted = projectDetail(projectMeta({ id: 'a', name: 'Live set', layout: 'adopted' }), { otherSessions: [loose] });
    mount({ get_project: () => adopted }, 'a');
    const drawer = await screen.findByRole('complementary', { name: 'Loose idea' });
    expect(screen.getAllByRole('tab').map((t) => t.textContent)).toEqual(['Sessions (1)', 'Deliveries']);
    // A session without a version number opens as it is, with no placeholder for the number.
    expect(within(drawer).getByRole('button', { name: 'Open' })).toBeTruthy();
    expect(screen.getByText('In place')).toBeTruthy();
    cleanup();
    mount({ get_project: () => Promise.reject('Project not found') }, 'gone');
    await screen.findByText('Project not found');
  });

  it('files dropped paths into the project and counts them', async () => {
    const be = mount({ get_project: () => album(), import_to_project: ({ paths }) => (paths as string[]).map((p) => `/lib/p/Audio/${p}`) });
    await screen.findByRole('heading', { name: 'Nightfall', level: 1 });
    act(() => be.emit('file-drag', { kind: 'enter', paths: [] }));
    expect(screen.getByText('Drop to file into Nightfall')).toBeTruthy();
    act(() => be.emit('file-drag', { kind: 'drop', paths: ['/a.wav', '/b.wav', '/c.wav'] }));
    expect(screen.queryByText('Drop to file into Nightfall')).toBeNull();
    await screen.findByText('Filed 3 files into the project');
    act(() => be.emit('file-drag', { kind: 'drop', paths: ['/d.wav'] }));
    await screen.findByText('Filed 1 file into the project');
    expect(be.calls.filter((c) => c.cmd === 'import_to_project')[0].args).toEqual({ id: 'p', paths: ['/a.wav', '/b.wav', '/c.wav'] });
  });

  it('leaves out a blank client and category and names the file manager', async () => {
    const bare = projectDetail(projectMeta({ id: 'b', name: 'Sketches', client: '', category: '' }), { otherSessions: [loose] });
    mount({ get_project: () => bare }, 'b');
    const crumbs = await screen.findByRole('navigation', { name: 'Breadcrumbs' });
    expect(crumbs.textContent).toBe('Library/Sketches');
    expect(screen.getByRole('button', { name: 'Show folder' }).dataset.tip).toBe('Open the project folder in the file manager');
  });

  it("follows only its own project's backup progress", async () => {
    const be = mount({ get_project: () => album(), backup_get_targets: () => ['/backup'], backup_status: () => [] });
    // Under load the first answers can take longer than the library's 1 s default: the waits
    // here end on the state they look for, within the test's own time limit.
    const settle = { timeout: 15000 };
    const chip = await screen.findByRole('button', { name: 'Back up now' }, settle);
    act(() => be.emit('backup-progress', { projectId: 'other', target: '/b', filesCopied: 5, bytesCopied: 1, done: false, error: null }));
    expect(chip.textContent).toBe('Back up now');
    act(() => be.emit('backup-progress', { projectId: 'p', target: '/b', filesCopied: 5, bytesCopied: 1, done: false, error: null }));
    expect((screen.getByRole('button', { name: 'Backing up… 5 files' }) as HTMLButtonElement).disabled).toBe(true);
    act(() => be.emit('backup-progress', { projectId: 'p', target: '/b', filesCopied: 7, bytesCopied: 1, done: true, error: 'Disk full' }));
    await screen.findByText('Backup failed: Disk full', {}, settle);
    await waitFor(() => expect(be.count('backup_status')).toBe(2), settle);
  });
});

describe('session drawer', () => {
  const item = (i: number, restorable = true) => ({
    path: `/h/Intro_${i}.rpp`,
    at: 1_700_000_000 - i,
    size: 1,
    name: `Intro_${i}.rpp`,
    source: i % 2 ? 'Vellora' : 'REAPER',
    restorable,
  });

  it('lists four history items of five, restores one and offers Show for the rest', async () => {
    const be = mount({
      get_project: () => album(),
      history_list: () => [item(1), item(2), item(3), item(4, false), item(5)],
      history_restore: () => '/lib/p/Sessions/01 Intro/Intro_v3.rpp',
    });
    const history = await screen.findByRole('region', { name: 'History' });
    expect(within(history).getByText('3 saves, 2 backups from REAPER')).toBeTruthy();
    // Saves of one day read apart: the time to the minute and the size.
    const first = within(history).getAllByRole('listitem')[0];
    expect(first.textContent).toMatch(/^\D+ \d+, \d\d:\d\d.*Intro_1\.rpp1 B/);
    expect(within(history).getAllByRole('listitem')).toHaveLength(4);
    expect(within(history).getByRole('button', { name: 'Show' })).toBeTruthy();
    fireEvent.click(within(history).getByRole('button', { name: 'Show all 5' }));
    expect(within(history).getAllByRole('listitem')).toHaveLength(5);
    fireEvent.click(within(history).getAllByRole('button', { name: 'Restore' })[0]);
    await screen.findByText('Restored as Intro_v3.rpp');
    expect(be.calls.find((c) => c.cmd === 'history_restore')?.args).toEqual({
      snapshot: '/h/Intro_1.rpp',
      session: '/lib/p/Sessions/01 Intro/Intro_v2.rpp',
    });
  });

  it('adds a note to the latest version and keeps the text when that fails', async () => {
    let fail = true;
    const be = mount({
      get_project: () => album(),
      add_note: () => (fail ? Promise.reject('Notes are read-only') : null),
    });
    const box = (await screen.findByRole('textbox', { name: 'Note' })) as HTMLTextAreaElement;
    const add = screen.getByRole('button', { name: 'Add note' }) as HTMLButtonElement;
    fireEvent.input(box, { target: { value: '   ' } });
    expect(add.disabled).toBe(true);
    fireEvent.input(box, { target: { value: 'Bass too loud' } });
    fireEvent.click(add);
    await screen.findByText('Notes are read-only');
    expect(box.value).toBe('Bass too loud');
    fail = false;
    fireEvent.click(add);
    await waitFor(() => expect(box.value).toBe(''));
    expect(be.calls.filter((c) => c.cmd === 'add_note').slice(-1)[0]?.args).toEqual({
      path: '/lib/p/Sessions/01 Intro/Intro_v2.rpp',
      body: 'Bass too loud',
      tag: null,
    });
  });

  it('gathers outside media with the chosen mode and reports what it did', async () => {
    let outside = 2;
    const be = mount({
      get_project: () => album(),
      media_report: () => ({
        sessions: ['/a', '/b'],
        projectDir: '/lib/p',
        mediaDir: '/lib/p/Audio',
        files: [],
        outside,
        outsideBytes: 4096,
        missing: 0,
        shared: 0,
        protected: 0,
      }),
      media_gather: () => {
        outside = 0;
        return { result: { copied: 2, moved: 0, reused: 1, rewrittenSessions: 2, referencesUpdated: 4, skipped: 0 }, batchId: 'b', reopened: false };
      },
    });
    const box = await screen.findByRole('region', { name: 'Media' });
    expect(within(box).getByText('2 media files outside the project (4 KB)')).toBeTruthy();
    fireEvent.click(within(box).getByRole('radio', { name: 'Copy all' }));
    fireEvent.click(within(box).getByRole('button', { name: 'Gather into project' }));
    await screen.findByText('Gathered: 0 moved, 2 copied, 1 already there. 2 versions updated.');
    expect(be.calls.find((c) => c.cmd === 'media_gather')?.args).toEqual({
      path: '/lib/p/Sessions/01 Intro/Intro_v2.rpp',
      mode: 'copy',
      allVersions: true,
    });
    await screen.findByText('No media used yet');
  });

  it('shows a unit without sessions with its folder, and hides sections whose commands are missing', async () => {
    mount({ get_project: () => album() });
    fireEvent.click(await screen.findByText('Dusk'));
    const drawer = await screen.findByRole('complementary', { name: 'Dusk' });
    expect(within(drawer).getByText('No session in this folder yet')).toBeTruthy();
    expect(within(drawer).getByRole('region', { name: 'Start a session' })).toBeTruthy();
    expect(within(drawer).getByText('Start a session for Dusk')).toBeTruthy();
    fireEvent.click(screen.getByText('Intro'));
    const intro = await screen.findByRole('complementary', { name: 'Intro' });
    // No convert targets, media report or templates list in this backend: none of them show.
    expect(within(intro).queryByRole('button', { name: 'Convert to another format' })).toBeNull();
    expect(within(intro).queryByRole('region', { name: 'Media' })).toBeNull();
    expect(within(intro).queryByText(/Use as starting session/)).toBeNull();
  });

  it('starts a session for a unit without one, and offers the ways out when the DAW needs a starting session', async () => {
    const needs = {
      path: null,
      how: 'needs-template',
      message: "Vellora can't write Ableton Live files itself. Choose an empty session of yours to start from.",
      folder: '/lib/p/Sessions/02 Dusk',
      opened: false,
    };
    const be = mount({
      get_project: () => album(),
      get_settings: () => ({ 'new.daw': 'ableton' }),
      daw_templates_list: () => [],
      new_session: (args) =>
        args.daw === 'reaper'
          ? { path: '/lib/p/Sessions/02 Dusk/Dusk_v001.rpp', how: 'generated', message: 'New REAPER session', folder: needs.folder, opened: true }
          : needs,
      launch_daw: () => null,
    });
    fireEvent.click(await screen.findByText('Dusk'));
    const box = await screen.findByRole('region', { name: 'Start a session' });
    // No project DAW: the "new.daw" setting chooses, once it has arrived.
    const daw = within(box).getByRole('combobox') as HTMLSelectElement;
    await waitFor(() => expect(daw.value).toBe('ableton'));
    expect(within(box).getByText('Needs one empty session of yours to copy.')).toBeTruthy();

    fireEvent.click(within(box).getByRole('button', { name: 'Create and open' }));
    await within(box).findByText(needs.message);
    expect(be.calls.find((c) => c.cmd === 'new_session')?.args).toEqual({
      projectId: 'p',
      unitFolder: '02 Dusk',
      daw: 'ableton',
      template: null,
      open: true,
    });
    fireEvent.click(within(box).getByRole('button', { name: 'Open Ableton Live' }));
    await waitFor(() => expect(be.calls.some((c) => c.cmd === 'launch_daw' && c.args.daw === 'ableton')).toBe(true));
    expect(within(box).getByRole('button', { name: 'Choose a starting session…' })).toBeTruthy();
    expect(within(box).getByRole('button', { name: 'Copy folder path' })).toBeTruthy();

    // Another DAW drops the answer and tells what it will do instead.
    fireEvent.change(daw, { target: { value: 'reaper' } });
    expect(within(box).queryByText(needs.message)).toBeNull();
    expect(within(box).getByText('A new, empty REAPER project.')).toBeTruthy();
    fireEvent.click(within(box).getByRole('button', { name: 'Create and open' }));
    await screen.findByText('New REAPER session. Opening REAPER…');
  });
});

describe('buttons that create something', () => {
  it('act once while their call is in flight: a double click or a second Enter makes one', async () => {
    const pending: (() => void)[] = [];
    const hold = (answer: unknown) => () => new Promise((resolve) => pending.push(() => resolve(answer)));
    const be = mount({
      get_project: () => album(),
      add_unit: hold(null),
      add_note: hold(null),
      history_list: () => [{ path: '/h/Intro_1.rpp', at: 1_700_000_000, size: 1, name: 'Intro_1.rpp', source: 'REAPER', restorable: true }],
      history_restore: hold('/lib/p/Sessions/01 Intro/Intro_v3.rpp'),
    });
    const unit = (await screen.findByRole('textbox', { name: 'Add a track' })) as HTMLInputElement;
    fireEvent.input(unit, { target: { value: 'Outro' } });
    const add = screen.getByRole('button', { name: 'Add' });
    fireEvent.click(add);
    fireEvent.click(add);
    fireEvent.keyDown(unit, { key: 'Enter' });

    const note = screen.getByRole('textbox', { name: 'Note' });
    fireEvent.input(note, { target: { value: 'Louder' } });
    const addNote = screen.getByRole('button', { name: 'Add note' });
    fireEvent.click(addNote);
    fireEvent.click(addNote);

    const restore = await screen.findByRole('button', { name: 'Restore' });
    fireEvent.click(restore);
    fireEvent.click(restore);

    await waitFor(() => expect(pending).toHaveLength(3));
    expect(['add_unit', 'add_note', 'history_restore'].map((cmd) => be.count(cmd))).toEqual([1, 1, 1]);
    // Once answered, the next press acts again.
    act(() => pending.splice(0).forEach((resolve) => resolve()));
    await waitFor(() => expect(unit.value).toBe(''));
    fireEvent.input(unit, { target: { value: 'Coda' } });
    fireEvent.click(add);
    await waitFor(() => expect(be.count('add_unit')).toBe(2));
  });
});

describe('opening and showing', () => {
  it.each([
    ['Show folder in the header', 'reveal_path', async () => screen.getAllByRole('button', { name: 'Show folder' })[0]],
    ['Open in the drawer', 'open_session', async () => screen.getByRole('button', { name: 'Open v002' })],
    ['Show on a history row', 'reveal_path', async () => screen.findByRole('button', { name: 'Show' })],
    [
      "Show folder of a unit's drawer",
      'reveal_path',
      async () => {
        fireEvent.click(screen.getByText('Dusk'));
        const drawer = await screen.findByRole('complementary', { name: 'Dusk' });
        return within(drawer).getByRole('button', { name: 'Show folder' });
      },
    ],
  ])('says on screen why %s failed', async (_, cmd, control) => {
    const refuse = () => Promise.reject(`Nothing here can open that (${cmd})`);
    mount({
      get_project: () => album(),
      history_list: () => [{ path: '/h/x.rpp', at: 1, size: 1, name: 'x.rpp', source: 'Logic', restorable: false }],
      reveal_path: refuse,
      open_session: refuse,
    });
    await screen.findByRole('complementary', { name: 'Intro' });
    fireEvent.click(await control());
    await screen.findByText(`Nothing here can open that (${cmd})`);
  });

  it("says what the DAW was asked to do, or why it couldn't, when a unit row is double-clicked", async () => {
    let answer: () => unknown = () => 'Opening REAPER…';
    mount({ get_project: () => album(), open_session: () => answer() });
    await screen.findByRole('complementary', { name: 'Intro' });
    const row = screen.getAllByRole('row').find((r) => r.textContent?.includes('Intro_v2.rpp'))!;
    fireEvent.dblClick(row);
    await screen.findByText('Opening REAPER…');
    answer = () => Promise.reject("Couldn't open Intro_v2.rpp: no program for REAPER sessions was found");
    fireEvent.dblClick(row);
    await screen.findByText("Couldn't open Intro_v2.rpp: no program for REAPER sessions was found");
  });
});
