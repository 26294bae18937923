// One function per back-end command, with its argument keys fixed here. Views never build
// argument objects themselves, so a key can't be misspelt in one place and right in another.
import { invoke } from './ipc';

export { invoke };

const call = <T = any>(cmd: string, args: Record<string, unknown> = {}) => invoke<T>(cmd, args);
const orNull = <T>(v: T | undefined) => (v === undefined ? null : v);

/** The commands both pages use. */
export const base = {
  appInfo: () => call<{ version: string; dataDir: string }>('app_info'),
  getSettings: () => call<Record<string, string>>('get_settings'),
  listRoots: () => call('list_roots'),
  rescan: () => call('rescan'),
  listTemplates: () => call('list_templates'),
  listProjects: () => call('list_projects'),
  dawCatalog: () => call('daw_catalog'),
  reaperBridgeInfo: () => call('reaper_bridge_info'),
  liveContext: () => call('live_context'),
  showAssistant: () => call('show_assistant'),
  hideAssistant: () => call('hide_assistant'),
  setSetting: (key: string, value: string) => call('set_setting', { key, value }),
  setTheme: (theme: string) => call('set_theme', { theme }),
  addRoot: (path: string, kind: string) => call('add_root', { path, kind }),
  removeRoot: (id: unknown) => call('remove_root', { id }),
  getProject: (id: string) => call('get_project', { id }),
  createProject: (input: unknown) => call('create_project', { input }),
  setUnitStage: (id: string, folder: string, stage: string) => call('set_unit_stage', { id, folder, stage }),
  addUnit: (id: string, name: string) => call('add_unit', { id, name }),
  setProjectStatus: (id: string, status: string) => call('set_project_status', { id, status }),
  searchSessions: (query: string, daw?: string | null, limit?: number | null) =>
    call('search_sessions', { query, daw: orNull(daw), limit: orNull(limit) }),
  parseSession: (path: string) => call('parse_session', { path }),
  openSession: (path: string) => call('open_session', { path }),
  revealPath: (path: string) => call('reveal_path', { path }),
  sessionNotes: (paths: string[]) => call('session_notes', { paths }),
  addNote: (path: string, body: string, tag?: string | null) => call('add_note', { path, body, tag: orNull(tag) }),
  installReaperBridge: (resourceDir?: string | null) =>
    call('install_reaper_bridge', { resourceDir: orNull(resourceDir) }),
  reaperAction: (action: string, args: Record<string, unknown> = {}) => call('reaper_action', { action, args }),
  importToProject: (id: string, paths: string[]) => call('import_to_project', { id, paths }),
  dropOnAssistant: (paths: string[]) => call('drop_on_assistant', { paths }),
  assistantMode: (mode: string) => call('assistant_mode', { mode }),
  showMain: (route?: string | null) => call('show_main', { route: orNull(route) }),
};

/** The commands of the later views and the assistant. */
export const extended = {
  protoolsInfo: () => call('protools_info'),
  connectionsInfo: () => call('connections_info'),
  protoolsMixSources: () => call('protools_mix_sources'),
  getAssistantBehaviour: () => call<string>('get_assistant_behaviour'),
  getAssistantShortcut: () => call<string>('get_assistant_shortcut'),
  deliverInfo: () => call('deliver_info'),
  deliverSpecs: () => call('deliver_specs'),
  deliverCancel: () => call('deliver_cancel'),
  deliveriesByClient: () => call('deliveries_by_client'),
  scanLocations: () => call('scan_locations'),
  detectInstalledDaws: () => call('detect_installed_daws'),
  cancelScan: () => call('cancel_scan'),
  journalList: () => call('journal_list'),
  dawTemplates: () => call('daw_templates_list'),
  reaperPresets: () => call('reaper_presets'),
  inboxFolders: () => call('inbox_get_folders'),
  inboxItems: () => call('inbox_items'),
  backupTargets: () => call('backup_get_targets'),
  lastBackups: () => call('last_backups'),
  setUiFocus: (projectId: string | null, sessionPath: string | null) =>
    call('set_ui_focus', { projectId, sessionPath }),
  liveAction: (action: string, args: Record<string, unknown> = {}) => call('live_action', { action, args }),
  newSession: (projectId: string, unitFolder: string, daw: string, template: unknown, open: boolean) =>
    call('new_session', { projectId, unitFolder, daw, template, open }),
  launchDaw: (daw: string) => call('launch_daw', { daw }),
  makeDawTemplate: (path: string) => call('make_daw_template', { path }),
  protoolsSessionInfo: (path: string) => call('protools_session_info', { path }),
  unignore: (path: string) => call('unignore', { path }),
  convertTargets: (path: string) => call('convert_targets', { path }),
  historyList: (path: string) => call('history_list', { path }),
  openPath: (path: string) => call('open_path', { path }),
  projectFolders: (projectId: string) => call('project_folders', { projectId }),
  deliverSources: (projectId: string) => call('deliver_sources', { projectId }),
  installAbletonScript: (userLibrary?: string | null) =>
    call('install_ableton_script', { userLibrary: orNull(userLibrary) }),
  setAssistantBehaviour: (behaviour: string) => call('set_assistant_behaviour', { behaviour }),
  setAssistantShortcut: (shortcut: string) => call('set_assistant_shortcut', { shortcut }),
  deliverSaveSpec: (spec: unknown) => call('deliver_save_spec', { spec }),
  deliverDeleteSpec: (id: string) => call('deliver_delete_spec', { id }),
  deliveryDelete: (id: string) => call('delivery_delete', { id }),
  undoBatch: (id: string) => call('undo_batch', { id }),
  setDefaultDawTemplate: (id: string) => call('daw_template_set_default', { id }),
  deleteDawTemplate: (id: string) => call('daw_template_delete', { id }),
  duplicateDawTemplate: (id: string) => call('daw_template_duplicate', { id }),
  backupProject: (id: string) => call('backup_project', { id }),
  backupStatus: (id: string) => call('backup_status', { id }),
  deliverRun: (projectId: string, specId: string, sources: unknown) =>
    call('deliver_run', { projectId, specId, sources }),
  deliverRender: (projectId: string, stems: unknown) => call('deliver_render', { projectId, stems }),
  deliveries: (projectId?: string | null) => call('deliveries_list', { projectId: orNull(projectId) }),
  deliverySetStatus: (id: string, status: string, note?: string | null) =>
    call('delivery_set_status', { id, status, note: orNull(note) }),
  discover: (paths: string[]) => call('discover', { paths }),
  organizeCandidates: (under?: string | null, daws?: string[] | null) =>
    call('organize_candidates', { under: orNull(under), daws: orNull(daws) }),
  organizeApply: (under: string, decisions: unknown) => call('organize_apply', { under, decisions }),
  mediaReport: (path: string, allVersions = true) => call('media_report', { path, allVersions }),
  mediaGather: (path: string, mode: string, allVersions = true) =>
    call('media_gather', { path, mode, allVersions }),
  importDawTemplate: (path: string, name?: string | null) =>
    call('daw_template_import', { path, name: orNull(name) }),
  dawTemplateFromOpen: (name?: string | null) => call('daw_template_from_open', { name: orNull(name) }),
  createReaperTemplate: (name: string, spec: unknown) => call('daw_template_create_reaper', { name, spec }),
  updateReaperTemplate: (id: string, name: string, spec: unknown) =>
    call('daw_template_update_reaper', { id, name, spec }),
  renameDawTemplate: (id: string, name: string) => call('daw_template_rename', { id, name }),
  convertProject: (path: string, to: string, embedAudio = true) =>
    call('convert_project', { path, to, embedAudio }),
  setInboxFolders: (folders: string[]) => call('inbox_set_folders', { folders }),
  inboxFile: (items: unknown, mode: string) => call('inbox_file', { items, mode }),
  inboxIgnore: (paths: string[]) => call('inbox_ignore', { paths }),
  setBackupTargets: (targets: unknown) => call('backup_set_targets', { targets }),
  historyRestore: (snapshot: string, session: string) => call('history_restore', { snapshot, session }),
};
