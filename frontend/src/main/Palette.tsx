// The search palette: projects, sessions and a few actions, one keystroke away.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { base } from '../lib/commands';
import { dawShort } from '../lib/daws';
import { joinParts, relativeTime } from '../lib/format';
import { projectTells } from '../lib/library';
import type { ProjectSummary, SessionRow } from '../lib/types';
import { Scrim } from './Scrim';

export const PALETTE_DEBOUNCE_MS = 90;

/** One row of the palette. */
type Result =
  | { kind: 'project'; project: ProjectSummary }
  | { kind: 'session'; session: SessionRow }
  | { kind: 'action'; id: string; label: string };

interface Props {
  behaviour: string;
  onClose: () => void;
  onProject: (id: string) => void;
  onSession: (path: string) => void;
  onAction: (id: 'new' | 'assistant' | 'rescan' | 'settings') => void;
}

export function Palette(p: Props) {
  const [query, setQuery] = useState('');
  const [projects, setProjects] = useState<ProjectSummary[]>([]);
  const [sessions, setSessions] = useState<SessionRow[]>([]);
  const [active, setActive] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);

  // Focused as the palette is put on screen, before the browser handles the next key: the
  // first character typed right after the shortcut must land in the field.
  useLayoutEffect(() => input.current?.focus(), []);

  useEffect(() => {
    let alive = true;
    base.listProjects().then(
      (r) => alive && Array.isArray(r) && setProjects(r),
      () => {},
    );
    return () => {
      alive = false;
    };
  }, []);

  useEffect(() => {
    let alive = true;
    const timer = window.setTimeout(() => {
      base.searchSessions(query, null, 8).then(
        (r) => alive && Array.isArray(r) && setSessions(r),
        () => {},
      );
    }, PALETTE_DEBOUNCE_MS);
    return () => {
      alive = false;
      clearTimeout(timer);
    };
  }, [query]);

  const results = useMemo<Result[]>(() => {
    const q = query.trim().toLowerCase();
    const found: Result[] = projects
      .filter((x) => q === '' || `${x.meta.name} ${x.meta.client} ${x.meta.category}`.toLowerCase().includes(q))
      .slice(0, 6)
      .map((project) => ({ kind: 'project', project }));
    for (const session of sessions) found.push({ kind: 'session', session });
    const actions = [
      { id: 'new', label: 'New project' },
      ...(p.behaviour !== 'off' ? [{ id: 'assistant', label: 'Show floating assistant' }] : []),
      { id: 'rescan', label: 'Rescan all folders' },
      { id: 'settings', label: 'Settings' },
    ];
    const ql = query.toLowerCase();
    for (const a of actions) if (a.label.toLowerCase().includes(ql)) found.push({ kind: 'action', ...a });
    return found;
  }, [projects, sessions, query, p.behaviour]);

  const tells = useMemo(() => projectTells(projects), [projects]);

  useEffect(() => setActive(0), [query]);
  useEffect(() => {
    list.current?.querySelector('.pal-row.on')?.scrollIntoView({ block: 'nearest' });
  }, [active]);

  const run = (r: Result | undefined) => {
    if (!r) return;
    p.onClose();
    if (r.kind === 'project') p.onProject(r.project.meta.id);
    else if (r.kind === 'session') p.onSession(r.session.path);
    else p.onAction(r.id as 'new' | 'assistant' | 'rescan' | 'settings');
  };

  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'ArrowDown') {
      e.preventDefault();
      setActive((i) => Math.min(i + 1, results.length - 1));
    } else if (e.key === 'ArrowUp') {
      e.preventDefault();
      setActive((i) => Math.max(i - 1, 0));
    } else if (e.key === 'Enter') {
      e.preventDefault();
      run(results[active]);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      p.onClose();
    }
  };

  return (
    // The shortcut that opened the palette closes it again, and Control-N opens a new project over it.
    <Scrim onClose={p.onClose} keepsShortcuts>
      <div class="palette" role="dialog" aria-modal="true" aria-label="Search">
        <input
          ref={input}
          class="pal-input"
          type="text"
          placeholder="Search projects, sessions and actions"
          aria-label="Search projects, sessions and actions"
          value={query}
          onInput={(e) => setQuery(e.currentTarget.value)}
          onKeyDown={onKey}
        />
        <div class="pal-results" ref={list} role="listbox">
          {results.length === 0 && <div class="pal-empty">Nothing found.</div>}
          {results.map((r, i) => (
            <div
              key={r.kind === 'project' ? `p${r.project.meta.id}` : r.kind === 'session' ? `s${r.session.path}` : `a${r.id}`}
              class={`pal-row${i === active ? ' on' : ''}`}
              role="option"
              aria-selected={i === active}
              onMouseEnter={() => setActive(i)}
              onClick={() => run(r)}
            >
              {r.kind === 'project' && (
                <>
                  <span class="pal-kind">Project</span>
                  <span class="pal-name">{r.project.meta.name}</span>
                  <span class="pal-meta">{joinParts(r.project.meta.client, tells.get(r.project.meta.id))}</span>
                </>
              )}
              {r.kind === 'session' && (
                <>
                  <span class="pal-kind mono">{dawShort(r.session.daw)}</span>
                  <span class="pal-name">{r.session.name}</span>
                  <span class="pal-meta">{relativeTime(r.session.modified)}</span>
                </>
              )}
              {r.kind === 'action' && (
                <>
                  <span class="pal-kind">Action</span>
                  <span class="pal-name">{r.label}</span>
                </>
              )}
            </div>
          ))}
        </div>
      </div>
    </Scrim>
  );
}
