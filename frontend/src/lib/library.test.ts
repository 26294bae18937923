import { describe, expect, it } from 'vitest';
import {
  dueLabel,
  DEFAULT_FILTERS,
  activityBars,
  filterChoices,
  filterProjects,
  filtersActive,
  groupProjects,
  liveProjectIds,
  openNowProject,
  progressPercent,
  projectTells,
  readFilters,
  sortProjects,
  unitNoun,
  type LibraryFilters,
} from './library';
import type { ProjectSummary } from './types';
import { liveDaw, projectMeta, projectSummary, reaperOpen } from '../test/records';

function project(id: string, over: Partial<ProjectSummary['meta']> = {}, rest: Partial<ProjectSummary> = {}): ProjectSummary {
  return projectSummary(projectMeta({ id, ...over }), rest);
}

const ids = (list: ProjectSummary[]) => list.map((p) => p.meta.id);
const f = (over: Partial<LibraryFilters>): LibraryFilters => ({ ...DEFAULT_FILTERS, ...over });

describe('stored filters', () => {
  it.each([
    [null, DEFAULT_FILTERS],
    ['null', DEFAULT_FILTERS],
    ['{broken', DEFAULT_FILTERS],
    ['[1,2]', DEFAULT_FILTERS],
    ['"text"', DEFAULT_FILTERS],
    ['{"sort":"name","q":"old query","client":"Gone"}', { ...DEFAULT_FILTERS, sort: 'name', client: 'Gone' }],
  ])('%s', (stored, expected) => expect(readFilters(stored)).toEqual(expected));

  it.each([
    [{}, false],
    [{ sort: 'name', byClient: false }, false],
    [{ q: '   ' }, false],
    [{ q: ' x ' }, true],
    [{ type: 'Film' }, true],
    [{ status: 'all' }, true],
    [{ client: 'A' }, true],
    [{ daw: 'reaper' }, true],
    [{ due: 'none' }, true],
  ])('active %o', (over, active) => expect(filtersActive(f(over))).toBe(active));
});

describe('filtering', () => {
  const now = Date.UTC(2025, 5, 15, 15, 0, 0);
  const projects = [
    project('today', { due: '2025-06-15', client: 'Acme', kind: 'Single' }),
    project('twodaysago', { due: '2025-06-13' }),
    project('nodue', { status: 'On hold', category: 'Film' }),
    project('in20', { due: '2025-07-05', status: 'Delivered' }, { daws: ['reaper', 'ableton'] }),
    project('archived', { status: 'Archived', client: 'Beta' }),
    project('deliveredlate', { due: '2025-06-01', status: 'Delivered' }),
    project('heldlate', { due: '2025-06-01', status: 'On hold' }),
  ];

  it.each([
    [{}, ['today', 'twodaysago', 'nodue', 'heldlate']],
    [{ status: 'all' }, ['today', 'twodaysago', 'nodue', 'in20', 'archived', 'deliveredlate', 'heldlate']],
    [{ status: 'On hold' }, ['nodue', 'heldlate']],
    // Overdue means open and past due, as the card says: a late Delivered project isn't listed.
    [{ status: 'all', due: 'overdue' }, ['twodaysago', 'heldlate']],
    [{ status: 'Delivered', due: 'overdue' }, []],
    [{ status: 'all', due: 'week' }, ['today']],
    [{ status: 'all', due: 'month' }, ['today', 'in20']],
    [{ status: 'all', due: 'none' }, ['nodue', 'archived']],
    [{ status: 'all', daw: 'ableton' }, ['in20']],
    [{ status: 'all', client: 'Beta' }, ['archived']],
    [{ type: 'Film' }, ['nodue']],
    [{ type: 'Gone' }, []],
    [{ q: '  SINGLE ' }, ['today']],
    [{ q: 'acme' }, ['today']],
    [{ q: 'album' }, []],
  ])('%o', (over, expected) => expect(ids(filterProjects(projects, f(over), now))).toEqual(expected));

  it('counts a project overdue only after a full day past midnight UTC of its due date', () => {
    const p = [project('d', { due: '2025-06-14' })];
    expect(ids(filterProjects(p, f({ due: 'overdue' }), Date.UTC(2025, 5, 14, 23, 59)))).toEqual([]);
    expect(ids(filterProjects(p, f({ due: 'overdue' }), Date.UTC(2025, 5, 15, 0, 1)))).toEqual(['d']);
  });

  it.each([
    // due, status, shown, marked overdue (now is June 15, 2025, noon UTC)
    ['2020-01-01', 'Active', 'Jan 1, 2020 · overdue', true],
    ['2020-01-01', 'On hold', 'Jan 1, 2020 · overdue', true],
    ['2020-01-01', 'Delivered', 'Jan 1, 2020', false],
    ['2025-06-15', 'Active', 'Jun 15', false],
    ['2025-06-14', 'Active', 'Jun 14 · overdue', true],
    ['2026-02-01', 'Active', 'Feb 1, 2026', false],
  ])('shows a due date of %s for an %s project as "Due %s"', (due, status, shown, overdue) => {
    expect(dueLabel(due, status, Date.UTC(2025, 5, 15, 12))).toEqual({ text: `Due ${shown}`, overdue });
  });

  it('offers choices from every project', () => {
    const c = filterChoices([
      project('a', { category: 'Podcast', client: 'zeta' }, { daws: ['reaper'] }),
      project('b', { category: 'Album', client: 'Ålborg' }, { daws: ['ableton', 'reaper'] }),
      project('c', { category: 'Podcast', client: 'alpha' }),
      project('d', { category: 'Podcast', client: '' }),
      project('e', { category: 'Podcast', client: '  ' }),
    ]);
    expect(c.types).toEqual(['All', 'Album', 'Podcast']);
    expect(c.clients.indexOf('alpha')).toBeLessThan(c.clients.indexOf('zeta'));
    expect(c.clients).toHaveLength(3); // no blank choice for projects without a client
    expect(c.daws).toEqual(['ableton', 'reaper']);
  });
});

describe('sorting and grouping', () => {
  const list = [
    project('p1', { name: 'beta', client: 'Zed', due: '2025-08-01' }, { lastModified: 100, unitsTotal: 4, unitsDone: 4 }),
    project('p2', { name: 'Alpha', client: 'Amy' }, { lastModified: null }),
    project('p3', { name: 'gamma', client: 'Zed', due: '2025-07-01' }, { lastModified: 300, unitsTotal: 4, unitsDone: 1 }),
    project('p4', { name: 'delta', client: '' }, { lastModified: 100 }),
  ];

  it.each([
    ['recent', ['p3', 'p1', 'p4', 'p2']],
    ['due', ['p3', 'p1', 'p2', 'p4']],
    ['name', ['p2', 'p1', 'p4', 'p3']],
    ['progress', ['p3', 'p1', 'p2', 'p4']],
  ])('sort %s', (sort, expected) => expect(ids(sortProjects(list, sort))).toEqual(expected));

  it.each([
    ['recent', true, [['Zed', ['p3', 'p1']], ['', ['p4']], ['Amy', ['p2']]]],
    ['name', true, [['', ['p4']], ['Amy', ['p2']], ['Zed', ['p1', 'p3']]]],
    ['recent', false, [['', ['p3', 'p1', 'p4', 'p2']]]],
  ])('group by %s (by client %s)', (sort, byClient, expected) => {
    const groups = groupProjects(sortProjects(list, sort as string), byClient as boolean, sort as string);
    expect(groups.map((g) => [g.client, ids(g.projects)])).toEqual(expected);
  });
});

describe('live matching', () => {
  const projects = [project('album', {}, { path: '/m/Album' }), project('album2', {}, { path: '/m/Album 2' })];
  it('matches whole folder names only', () => {
    const live = { running: [], reaper: reaperOpen('/m/Album 2/song.rpp') };
    expect(openNowProject(projects, live)?.meta.id).toBe('album2');
    expect([...liveProjectIds(projects, live)]).toEqual(['album2']);
  });
  it('takes connected DAWs only when they are sure', () => {
    const live = {
      running: [],
      connected: [
        liveDaw({ daw: 'ableton', path: '/m/Album/a.als', confident: false }),
        liveDaw({ daw: 'ardour', path: '/m/Album 2/x.ardour', confident: true }),
      ],
    };
    expect([...liveProjectIds(projects, live)]).toEqual(['album2']);
    expect(openNowProject(projects, live)).toBeNull();
  });
  it('finds nothing for a project open outside every project', () => {
    expect(openNowProject(projects, { running: [], reaper: reaperOpen('/else/x.rpp') })).toBeNull();
  });
});

describe('telling projects apart', () => {
  it('adds the year to namesakes, the folder when the year is shared too, and nothing to the rest', () => {
    const made = (id: string, name: string, createdAt: string, path: string) =>
      projectSummary(projectMeta({ id, name, client: 'Acme', createdAt }), { path });
    const list = [
      made('a', 'Nightfall', '2023-05-01T10:00:00+00:00', '/m/2023/Nightfall'),
      made('b', 'nightfall ', '2024-02-01T10:00:00+00:00', '/m/2024/Nightfall'),
      made('c', 'Dusk', '2024-01-01T10:00:00+00:00', '/m/A/Dusk'),
      made('d', 'Dusk', '2024-03-01T10:00:00+00:00', '/m/B/Dusk'),
      made('e', 'Dawn', '2024-03-01T10:00:00+00:00', '/m/Dawn'),
    ];
    expect(Object.fromEntries(projectTells(list))).toEqual({ a: '2023', b: '2024', c: 'A/Dusk', d: 'B/Dusk', e: '' });
  });
});

describe('card arithmetic', () => {
  it.each([
    [0, 0, 0],
    [3, 1, 33],
    [3, 2, 67],
    [4, 4, 100],
  ])('progress of %i units with %i done', (total, done, pct) =>
    expect(progressPercent(project('x', {}, { unitsTotal: total, unitsDone: done }))).toBe(pct));

  it('scales activity bars to the busiest day', () => {
    expect(activityBars([0, 2, 4])).toEqual([
      { height: 12, filled: false },
      { height: 59, filled: true },
      { height: 100, filled: true },
    ]);
  });

  it.each([
    ['Track', 1, 'track'],
    ['Cue', 3, 'cues'],
    [null, 0, 'units'],
  ])('unit noun %s %i', (label, n, noun) => expect(unitNoun(label, n)).toBe(noun));
});
