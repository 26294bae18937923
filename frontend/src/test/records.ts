// Whole records of the contract for unit tests, so a test names only the fields it is about.
import type { BridgeStatus, LiveDaw, ProjectDetail, ProjectMeta, ProjectSummary, SessionGroup, SessionRow } from '../lib/types';

export function projectMeta(over: Partial<ProjectMeta> & Pick<ProjectMeta, 'id'>): ProjectMeta {
  return {
    schema: 1,
    name: over.id,
    client: '',
    category: 'Album',
    kind: null,
    status: 'Active',
    due: null,
    sampleRate: null,
    bitDepth: null,
    frameRate: null,
    loudness: null,
    template: 'album',
    unitLabel: 'Track',
    sessionsFolder: '02_Sessions',
    stages: [],
    units: [],
    daw: null,
    createdAt: '2025-01-01T00:00:00+00:00',
    notes: '',
    ...over,
  };
}

export function projectSummary(meta: ProjectMeta, over: Partial<ProjectSummary> = {}): ProjectSummary {
  return {
    meta,
    path: `/lib/${meta.id}`,
    sessionCount: 0,
    daws: [],
    lastModified: null,
    unitsTotal: 0,
    unitsDone: 0,
    activity: [],
    ...over,
  };
}

/** The REAPER bridge's status with a project open at `path`. */
export function reaperOpen(path: string): BridgeStatus {
  const name = path.slice(path.lastIndexOf('/') + 1);
  return {
    bridge: '1',
    time: 0,
    stopped: false,
    project: {
      name,
      path,
      dirty: false,
      playState: 0,
      playing: false,
      recording: false,
      tempo: null,
      sampleRate: null,
      tracks: 0,
      cursor: null,
    },
  };
}

export function liveDaw(over: Partial<LiveDaw> & Pick<LiveDaw, 'daw'>): LiveDaw {
  return {
    name: '',
    path: '',
    confident: false,
    playing: false,
    recording: false,
    tempo: null,
    sampleRate: null,
    tracks: null,
    detail: '',
    actions: [],
    ...over,
  };
}

export function projectDetail(meta: ProjectMeta, over: Partial<ProjectDetail> = {}): ProjectDetail {
  return { meta, path: `/lib/${meta.id}`, units: [], otherSessions: [], ...over };
}

/** A catalogued session at `path`; name, folder and base name follow from it. */
export function sessionRow(path: string, over: Partial<SessionRow> = {}): SessionRow {
  const slash = path.lastIndexOf('/');
  const name = path.slice(slash + 1);
  return {
    path,
    daw: 'reaper',
    name,
    baseName: name.replace(/(_v\d+)?\.[^.]+$/, ''),
    version: null,
    dir: path.slice(0, slash),
    size: 100,
    modified: 1_700_000_000,
    projectId: null,
    unitFolder: null,
    ...over,
  };
}

/** A session group of `versions`, given newest first. */
export function sessionGroup(versions: SessionRow[]): SessionGroup {
  return { daw: versions[0].daw, baseName: versions[0].baseName, latest: versions[0], versions };
}
