import { describe, expect, it } from 'vitest';
import type { OrganizeAction, OrganizeApplyResult, OrganizeCandidate } from '../../lib/types';
import { projectMeta, projectSummary } from '../../test/records';
import {
  changedCandidates,
  decisionCounts,
  decisionsFor,
  defaultAction,
  knownClients,
  locationText,
  rebuildRows,
  runHeadline,
  runProblems,
  runToast,
  setEveryAction,
  summaryText,
  type RowRecord,
  type Rows,
  unchosenDaws,
} from './organize';

function candidate(id: string, recommended: OrganizeAction, actions: OrganizeAction[], over: Partial<OrganizeCandidate> = {}): OrganizeCandidate {
  return {
    id,
    kind: 'loose',
    daw: 'reaper',
    path: '/music/loose',
    name: `Song ${id}`,
    client: 'Acme',
    sessions: [],
    latest: 1,
    root: null,
    rootKind: null,
    actions,
    recommended,
    note: '',
    damaged: false,
    ...over,
  };
}

const LOOSE = ['extract', 'copy', 'leave', 'ignore'] as OrganizeAction[];
const FOLDER = ['adopt', 'move', 'leave', 'ignore'] as OrganizeAction[];

const row = (action: OrganizeAction, over: Partial<RowRecord> = {}): RowRecord => ({
  action,
  name: 'Edited',
  client: 'Someone',
  templateId: 'album',
  ...over,
});

describe('default decision', () => {
  it.each([
    ['extract', true, 'extract'],
    ['extract', false, 'leave'],
    ['move', false, 'leave'],
    ['copy', false, 'leave'],
    ['adopt', false, 'adopt'],
    ['ignore', false, 'ignore'],
  ] as [OrganizeAction, boolean, OrganizeAction][])('suggested %s with library %s starts at %s', (recommended, library, expected) => {
    expect(defaultAction(candidate('a', recommended, [...LOOSE, ...FOLDER]), library)).toBe(expected);
  });
});

describe('row records across loads', () => {
  const a = candidate('a', 'extract', LOOSE);
  const b = candidate('b', 'adopt', FOLDER, { kind: 'folder', name: 'Folder B', client: '' });

  it('gives new candidates their defaults and drops the rows of candidates that are gone', () => {
    const rows = rebuildRows({ gone: row('copy') }, [a, b], true);
    expect(rows).toEqual({
      a: { action: 'extract', name: 'Song a', client: 'Acme', templateId: 'music-single' },
      b: { action: 'adopt', name: 'Folder B', client: '', templateId: 'music-single' },
    });
  });

  it('keeps edits, and returns the same rows when nothing changed', () => {
    const rows: Rows = { a: row('copy'), b: row('leave') };
    const again = rebuildRows(rows, [a, b], true);
    expect(again).toBe(rows);
  });

  it.each([
    ['a decision that needs the library once there is none', row('copy'), false, 'leave'],
    ['an action the candidate no longer offers', row('move'), true, 'extract'],
    ['a decision possible without a library', row('ignore'), false, 'ignore'],
  ] as [string, RowRecord, boolean, OrganizeAction][])('replaces %s by the default, keeping the other fields', (_, kept, library, action) => {
    const rows = rebuildRows({ a: kept }, [a], library);
    expect(rows.a).toEqual({ ...kept, action });
  });

  it('sets every decision to leave, or back to the suggestion, keeping names', () => {
    const rows: Rows = { a: row('copy'), b: row('ignore') };
    expect(setEveryAction(rows, [a, b], true, 'leave')).toEqual({ a: row('leave'), b: row('leave') });
    expect(setEveryAction(rows, [a, b], false, null)).toEqual({ a: row('leave'), b: row('adopt') });
  });
});

describe('changes and counts', () => {
  const list = [
    candidate('a', 'extract', LOOSE),
    candidate('b', 'extract', LOOSE),
    candidate('c', 'adopt', FOLDER),
    candidate('d', 'adopt', FOLDER),
  ];

  it('counts ignore as a change and leave as none, and sends each change with its row', () => {
    const rows: Rows = { a: row('ignore'), b: row('leave'), c: row('adopt', { client: '' }) };
    expect(changedCandidates(list, rows).map((c) => c.id)).toEqual(['a', 'c']);
    expect(decisionsFor(changedCandidates(list, rows), rows)).toEqual([
      { id: 'a', action: 'ignore', name: 'Edited', client: 'Someone', templateId: 'album' },
      { id: 'c', action: 'adopt', name: 'Edited', client: '', templateId: 'album' },
    ]);
  });

  it('counts every candidate by decision, the suggestion standing in for a missing row', () => {
    const rows: Rows = { a: row('leave'), b: row('copy'), c: row('copy') };
    const counts = decisionCounts(list, rows);
    expect(counts).toEqual([
      ['leave', 1],
      ['copy', 2],
      ['adopt', 1],
    ]);
    expect(summaryText(counts)).toBe('2 × copy into my library · 1 × make it a project here');
    expect(summaryText([['leave', 4]])).toBe('Choose what to do with each item');
  });
});

describe('what a run says', () => {
  const result = (oks: boolean[], over: Partial<OrganizeApplyResult> = {}): OrganizeApplyResult => ({
    batchId: 'b1',
    outcomes: oks.map((ok, i) => ({ id: `c${i}`, ok, message: ok ? 'Moved into /lib' : 'Already a project', projectPath: null })),
    projectsCreated: 1,
    filesMoved: 0,
    filesCopied: 3,
    ...over,
  });

  it.each([
    [[true], 'Organized 1 item', false],
    [[true, true], 'Organized 2 items', false],
    [[true, false], 'Done with 1 problem', true],
    [[false, false, true], 'Done with 2 problems', true],
    [[], 'Organized 0 items', false],
  ])('outcomes %j toast %s', (oks, text, bad) => {
    expect(runToast(result(oks))).toEqual({ text, bad });
  });

  it('heads the result box and names failures by candidate, or Item once it is gone', () => {
    expect(runHeadline(result([]))).toBe('1 project set up · 0 moved · 3 copied');
    expect(runHeadline(result([], { projectsCreated: 2 }))).toBe('2 projects set up · 0 moved · 3 copied');
    expect(runProblems(result([true, false, false]), [candidate('c1', 'copy', LOOSE, { name: 'Dusk' })])).toEqual([
      'Dusk: Already a project',
      'Item: Already a project',
    ]);
  });
});

it('shows a folder by its path and a loose song by its shared folder; offers each client once, sorted', () => {
  expect(locationText(candidate('a', 'adopt', FOLDER, { kind: 'folder', path: '/m/Acme/Dusk' }))).toBe('/m/Acme/Dusk');
  expect(locationText(candidate('a', 'copy', LOOSE, { path: '/m/Bounces' }))).toBe('Bounces (shared folder)');
  const projects = ['Zed', 'acme', '', 'Zed', 'Beta'].map((client, i) => projectSummary(projectMeta({ id: `p${i}`, client })));
  expect(knownClients(projects)).toEqual(['acme', 'Beta', 'Zed']);
});

it.each<[string, string | undefined, string[]]>([
  ['the DAWs among the candidates that the setup left out, in their order', '["reaper","audacity"]', ['ableton', 'fl-studio']],
  ['none when every one was chosen', '["fl-studio","ableton","reaper"]', []],
  ['none when the setup stored no choice', undefined, []],
  ['none when the stored choice is unreadable', 'reaper', []],
])('unchosenDaws: %s', (_, stored, out) => {
  expect(unchosenDaws(['ableton', 'reaper', 'fl-studio'], stored)).toEqual(out);
});
