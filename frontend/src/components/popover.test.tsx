import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import type { DawTemplate } from '../lib/types';
import { App } from '../main/App';
import { ToastProvider } from '../main/Toasts';
import { fakeBackend, type Answers } from '../test/fake';
import { projectDetail, projectMeta, sessionGroup, sessionRow } from '../test/records';

afterEach(cleanup);

const intro = sessionGroup([sessionRow('/lib/p/Sessions/01 Intro/Intro_v1.rpp', { version: 1, modified: 200 })]);
const project = projectDetail(projectMeta({ id: 'p', name: 'Nightfall', client: 'Acme', stages: ['Mix'], sessionsFolder: 'Sessions' }), {
  path: '/lib/p',
  units: [{ unit: { number: '01', name: 'Intro', stage: 'Mix', folder: '01 Intro' }, sessions: [intro] }],
  otherSessions: [],
});
const template: DawTemplate = {
  id: 't',
  daw: 'reaper',
  name: 'Band',
  file: 'Band.rpp',
  isDefault: false,
  reaper: { sampleRate: 48000, tempo: 120, beatsPerBar: 4, tracks: [{ name: 'Drums', color: '', child: false }] },
  source: null,
  createdAt: '',
  path: '/t/t',
};

// Each case: what the back end answers, how to reach the opener, and the menu it opens.
const MENUS: [string, Answers, () => Promise<HTMLElement>, string | RegExp][] = [
  [
    "the session drawer's convert menu",
    {
      get_project: () => project,
      session_notes: () => [],
      history_list: () => [],
      parse_session: () => Promise.reject('x'),
      convert_targets: () => [{ format: 'dawproject', label: 'DAWproject' }],
    },
    async () => {
      fireEvent.click((await screen.findAllByText('Intro'))[0]);
      const drawer = await screen.findByRole('complementary', { name: 'Intro' });
      return within(drawer).findByRole('button', { name: 'Convert to another format' });
    },
    'DAWproject',
  ],
  [
    'the new template menu',
    { daw_templates_list: () => [], reaper_presets: () => [] },
    async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Templates' }));
      return screen.findByRole('button', { name: /New template/ });
    },
    /Blank REAPER template/,
  ],
  [
    "a template track's colours",
    { daw_templates_list: () => [template], reaper_presets: () => [] },
    async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Templates' }));
      return screen.findByRole('button', { name: 'Colour of Drums' });
    },
    'No colour',
  ],
];

describe('menus and popovers', { timeout: 20000 }, () => {
  it.each(MENUS)('%s closes on Escape and gives the focus back to its button', async (_what, answers, opener, item) => {
    const be = fakeBackend({ list_roots: () => [], list_projects: () => [], ...answers });
    render(
      <ToastProvider>
        <App />
      </ToastProvider>,
    );
    act(() => be.emit('navigate', 'project:p'));
    const button = await opener();
    button.focus();
    fireEvent.click(button);
    const menu = await screen.findByRole('menu');
    within(menu).getByRole('menuitem', { name: item });
    within(menu).getAllByRole('menuitem')[0].focus();
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('menu')).toBeNull());
    expect(document.activeElement).toBe(button);
  });

  it('a menu closed by choosing an item gives the focus back to its button', async () => {
    const [, answers, opener, item] = MENUS[2];
    fakeBackend({ list_roots: () => [], list_projects: () => [], daw_template_update_reaper: () => template, ...answers });
    render(
      <ToastProvider>
        <App />
      </ToastProvider>,
    );
    const button = await opener();
    button.focus();
    fireEvent.click(button);
    const choice = within(await screen.findByRole('menu')).getByRole('menuitem', { name: item });
    choice.focus();
    fireEvent.click(choice);
    await waitFor(() => expect(screen.queryByRole('menu')).toBeNull());
    await waitFor(() => expect(document.activeElement).toBe(button));
  });
});
