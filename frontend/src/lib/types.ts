// Shapes of the back end's answers that the views read. Fields a view doesn't read are left out.

/** A project's record as the catalogue keeps it. */
export interface ProjectMeta {
  id: string;
  name: string;
  client: string;
  category: string;
  kind?: string | null;
  status: string;
  due?: string | null;
  unitLabel?: string | null;
  stages?: string[];
  [key: string]: unknown;
}

/** One project as `list_projects` answers it. */
export interface ProjectSummary {
  meta: ProjectMeta;
  path: string;
  sessionCount: number;
  daws: string[];
  lastModified: number | null;
  unitsTotal: number;
  unitsDone: number;
  activity: number[];
}

/** One catalogued session file. */
export interface SessionRow {
  path: string;
  daw: string;
  name: string;
  baseName: string;
  version: number | null;
  dir: string;
  size: number;
  modified: number;
  projectId: string | null;
  unitFolder: string;
}

/** A folder Vellora scans: where projects live ("library") or only indexed ("index"). */
export interface RootRow {
  id: number;
  path: string;
  kind: string;
}

/** What the DAWs have open right now, as the live-state hook keeps it. */
export interface LiveState {
  reaper?: {
    project?: {
      path?: string;
      name?: string;
      recording?: boolean;
      dirty?: boolean;
      tracks?: number;
      tempo?: number | null;
    } | null;
  } | null;
  protools?: { path?: string; name?: string; recording?: boolean } | null;
  connected?: { daw: string; name?: string | null; path?: string | null; confident?: boolean; recording?: boolean }[];
  running: string[];
}
