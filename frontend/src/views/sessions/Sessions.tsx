// Every catalogued session, newest first, with a search field and one filter pill per DAW.
import { memo } from 'preact/compat';
import { useEffect, useRef, useState } from 'preact/hooks';
import { Icon } from '../../components/Icon';
import { MoreOnScroll } from '../../components/MoreOnScroll';
import { LaneSkeleton } from '../../components/Skeleton';
import { base } from '../../lib/commands';
import { dawName, dawShort } from '../../lib/daws';
import { relativeTime, versionLabel } from '../../lib/format';
import type { DawCatalogEntry, DawKey, SessionRow } from '../../lib/types';
import { useData, useShell } from '../../main/hooks';
import { useOpener } from '../../main/opener';
import { catalogTotals, emptyText, FIRST_ROWS, MORE_ROWS, SEARCH_LIMIT, SEARCH_WAIT_MS } from './logic';
import '../project/project.css';

export function SessionsView() {
  const { indexTick, toast, errorToast } = useShell();
  // The typed text lives in the field alone, so a keystroke re-renders the field and not the
  // list; the view hears only the settled query and whether anything is typed.
  const [query, setQuery] = useState('');
  const [typed, setTyped] = useState(false);
  const [daw, setDaw] = useState<DawKey | null>(null);

  const catalog = useData<DawCatalogEntry[]>(() => base.dawCatalog(), [indexTick]);
  const rows = useData<SessionRow[]>(() => base.searchSessions(query, daw, SEARCH_LIMIT), [query, daw, indexTick]);
  const totals = catalogTotals(Array.isArray(catalog.data) ? catalog.data : []);
  const list = Array.isArray(rows.data) ? rows.data : null;

  const opener = useOpener();

  return (
    <section class="page-col sessions">
      <header class="sessions-top">
        <h1>All sessions</h1>
        <span class="muted">
          {catalog.data === undefined
            ? 'Counting…'
            : `${totals.total} indexed across ${totals.daws.length} ${totals.daws.length === 1 ? 'DAW' : 'DAWs'}`}
        </span>
        <span class="flex" />
        <button
          type="button"
          class="btn"
          data-tip="Look through every indexed folder again"
          onClick={() => base.rescan().then(() => toast('Rescanning…'), errorToast)}
        >
          <Icon name="refresh" size={16} />
          Rescan
        </button>
      </header>
      <SearchField onQuery={setQuery} onTyped={setTyped} />
      <div class="pills" role="group" aria-label="Filter by DAW">
        <button type="button" class="pill" aria-pressed={daw === null} data-tip="Sessions from every DAW" onClick={() => setDaw(null)}>
          All
        </button>
        {totals.daws.map((d) => (
          <button
            type="button"
            key={d.info.key}
            class="pill"
            aria-pressed={daw === d.info.key}
            data-tip={`Only ${d.info.name} sessions`}
            onClick={() => setDaw(d.info.key)}
          >
            {d.info.name}
            <span class="count">{d.sessions}</span>
          </button>
        ))}
      </div>
      <div class="sessions-head" aria-hidden="true">
        <span>DAW</span>
        <span>Session</span>
        <span>Folder</span>
        <span>Saved</span>
        <span />
      </div>
      {rows.loading && rows.data === undefined ? (
        <LaneSkeleton rows={8} lane={46} label="Loading sessions" />
      ) : !list || list.length === 0 ? (
        <p class="muted">{emptyText(typed, daw)}</p>
      ) : (
        <RowList list={list} opener={opener} />
      )}
    </section>
  );
}

/** The search field: reports the text once typing pauses, and at once whether anything is typed. */
const SearchField = memo(function SearchField({
  onQuery,
  onTyped,
}: {
  onQuery: (q: string) => void;
  onTyped: (typed: boolean) => void;
}) {
  const [text, setText] = useState('');
  const field = useRef<HTMLInputElement>(null);
  const wait = useRef<number | undefined>(undefined);
  useEffect(() => {
    field.current?.focus();
    return () => clearTimeout(wait.current);
  }, []);
  // The wait is timed from the keystroke itself and its end reports the text straight away, so
  // the search leaves exactly the wait after the last change rather than a few frames later.
  const change = (value: string) => {
    setText(value);
    onTyped(value !== '');
    clearTimeout(wait.current);
    wait.current = window.setTimeout(() => onQuery(value), SEARCH_WAIT_MS);
  };
  return (
    <label class="field sessions-search">
      <Icon name="search" size={15} />
      <input
        ref={field}
        type="search"
        placeholder="Search by name, folder or project"
        aria-label="Search sessions"
        value={text}
        onInput={(e) => change(e.currentTarget.value)}
      />
    </label>
  );
});

// Each answer gets a number of its own, so its rows replace the old ones as a whole.
const answerIds = new WeakMap<SessionRow[], number>();
let lastAnswerId = 0;
function answerId(list: SessionRow[]): number {
  let id = answerIds.get(list);
  if (id === undefined) answerIds.set(list, (id = ++lastAnswerId));
  return id;
}

/** The found rows, shown a screenful at a time and growing as the list is scrolled. */
type Opener = ReturnType<typeof useOpener>;

const RowList = memo(function RowList({ list, opener }: { list: SessionRow[]; opener: Opener }) {
  const [limit, setLimit] = useState(FIRST_ROWS);
  const [shownFor, setShownFor] = useState(list);
  // A new answer starts again from the top, so the first screen of it is all that is built.
  if (shownFor !== list) {
    setShownFor(list);
    setLimit(FIRST_ROWS);
  }
  const count = Math.min(shownFor === list ? limit : FIRST_ROWS, list.length);
  return (
    <div class="session-list" role="list" aria-label="Sessions" key={answerId(list)}>
      {list.slice(0, count).map((s) => (
        <Row key={s.path} s={s} opener={opener} />
      ))}
      {count < list.length && <MoreOnScroll class="more-rows" onNear={() => setLimit((n) => n + MORE_ROWS)} />}
    </div>
  );
});

const Row = memo(function Row({ s, opener }: { s: SessionRow; opener: Opener }) {
  return (
    <div class="session-row" role="listitem" onDblClick={() => opener.openSession(s.path)}>
      <span class="chip mono small" title={dawName(s.daw)}>
        {dawShort(s.daw)}
      </span>
      <span class="ellipsis">
        {s.name}
        {s.version ? <span class="chip small mono version">{versionLabel(s.version)}</span> : null}
      </span>
      <span class="mono muted dir" title={s.dir}>
        <bdi>{s.dir}</bdi>
      </span>
      <span class="muted">{relativeTime(s.modified)}</span>
      <span class="row-actions">
        <button
          type="button"
          class="btn small"
          aria-label={`Show ${s.name} in folder`}
          data-tip="Show it in the file manager"
          onClick={() => opener.reveal(s.path)}
        >
          <Icon name="folder" size={14} />
        </button>
        <button type="button" class="btn small" data-tip={`Open in ${dawName(s.daw)}`} onClick={() => opener.openSession(s.path)}>
          Open
        </button>
      </span>
    </div>
  );
});
