// The start-session box of a unit without a session: pick a DAW and make its first session, or,
// where Vellora can't make one, choose a starting session, open the DAW or copy the folder path.
import { useEffect, useState } from 'preact/hooks';
import { Icon } from '../../components/Icon';
import { base, extended } from '../../lib/commands';
import { useOnce } from '../../lib/once';
import { DAWS, dawName } from '../../lib/daws';
import { baseName } from '../../lib/format';
import type { DawTemplate, NewSessionResult, Settings } from '../../lib/types';
import { openNativeDialog } from '../../main/dialog';
import { useData, useShell } from '../../main/hooks';
import { choosesFolder, createTip, initialDaw, offersTemplates, resultToast, templatesFor, whatItDoes } from './newSession';

export function NewSessionBox({
  projectId,
  unitFolder,
  folder,
  defaultDaw,
  what,
}: {
  projectId: string;
  unitFolder: string | null;
  folder: string;
  defaultDaw: string;
  what: string;
}) {
  const { live, toast, errorToast } = useShell();
  const templates = useData<DawTemplate[]>(() => extended.dawTemplates(), []);
  const settings = useData<Settings>(() => base.getSettings(), []);
  const [chosen, setChosen] = useState<string | null>(null);
  // Making a session and choosing a starting session each create files: one at a time.
  const once = useOnce();
  const busy = once.busy;
  const [result, setResult] = useState<NewSessionResult | null>(null);
  const daw = chosen ?? initialDaw(defaultDaw, settings.data?.['new.daw']);

  // An answer belongs to the DAW and unit it was given for; a DAWproject file it left waiting in
  // the folder stays known while the DAW is changed, since it decides what the next click makes.
  const [waiting, setWaiting] = useState<string | null>(null);
  useEffect(() => setResult(null), [daw, unitFolder]);
  useEffect(() => setWaiting(null), [unitFolder]);

  const mine = templatesFor(Array.isArray(templates.data) ? templates.data : [], daw);
  const does = whatItDoes(daw, mine.length, live.running);
  const name = dawName(daw);

  const create = async (template: string | null) => {
    try {
      const r = await extended.newSession(projectId, unitFolder, daw, template, true);
      setResult(r);
      if (r.how === 'dawproject' && r.path) setWaiting(r.path);
      const said = resultToast(r, daw);
      if (said) toast(said.text, said.bad);
    } catch (e) {
      errorToast(e);
    }
  };
  const make = (template: string | null) => once.run(() => create(template));

  const chooseStart = () => once.run(chooseAndCreate);
  const chooseAndCreate = async () => {
    const picked = await openNativeDialog({
      title: `Choose an empty ${name} session to start from`,
      directory: choosesFolder(daw),
    }).catch((e) => {
      errorToast(e);
      return null;
    });
    const path = Array.isArray(picked) ? picked[0] : picked;
    if (!path) return;
    try {
      await extended.makeDawTemplate(path);
      templates.reload();
    } catch (e) {
      errorToast(e);
      return;
    }
    await create(path);
  };

  // Where the web view offers no clipboard the path itself is shown.
  const copyFolder = () =>
    Promise.resolve()
      .then(() => navigator.clipboard.writeText(folder))
      .then(() => toast('Folder path copied. Paste it into the Save dialog in your DAW.'))
      .catch(() => toast(folder));

  const needsTemplate = result?.how === 'needs-template';
  return (
    <section class="start-box" aria-label="Start a session">
      <div class="line">
        <Icon name="plus" size={16} />
        <strong>Start a session for {what}</strong>
      </div>
      <div class="start-row">
        <label class="start-field">
          <span>DAW</span>
          <select
            class="select"
            aria-label="DAW"
            value={daw}
            data-tip="Which DAW this session is for"
            onChange={(e) => setChosen(e.currentTarget.value)}
          >
            {DAWS.map((d) => (
              <option key={d.key} value={d.key}>
                {d.name}
              </option>
            ))}
          </select>
        </label>
        <button
          type="button"
          class="btn accent"
          disabled={busy}
          data-tip={createTip(does, what, unitFolder, daw, waiting)}
          onClick={() => make(null)}
        >
          {busy ? 'Creating…' : 'Create and open'}
        </button>
      </div>
      {!needsTemplate && <p class="muted small">{does}.</p>}
      {result?.how === 'dawproject' && result.path && (
        <div class="line">
          <p class="muted small">
            In {name}, save it as a {name} project into the same folder (Save As). Vellora picks it up as version 1.
          </p>
          <button
            type="button"
            class="btn small"
            data-tip={`Open ${baseName(result.path)} again`}
            onClick={() => extended.openPath(result.path!).catch(errorToast)}
          >
            Open again
          </button>
        </div>
      )}
      {needsTemplate && result && (
        <div class="start-needs">
          <p>{result.message}</p>
          <div class="start-ways">
            <button
              type="button"
              class="btn accent small"
              data-tip={`Pick an empty ${name} session. Vellora keeps a copy as your starting session, so next time it's one click.`}
              disabled={busy}
              onClick={chooseStart}
            >
              Choose a starting session…
            </button>
            <button
              type="button"
              class="btn small"
              data-tip={`Open ${name} and save the first session into this folder yourself`}
              onClick={() => extended.launchDaw(daw).catch(errorToast)}
            >
              Open {name}
            </button>
            <button
              type="button"
              class="btn small"
              data-tip="Copy this folder's path, to paste into your DAW's Save dialog"
              onClick={copyFolder}
            >
              Copy folder path
            </button>
          </div>
          <p class="muted small">Anything you save into this folder shows up here by itself.</p>
        </div>
      )}
      {offersTemplates(mine.length, result) && (
        <label class="start-field">
          <span>Or start from</span>
          <select
            class="select"
            aria-label="Or start from"
            value=""
            data-tip="Your DAW templates for this DAW (Templates in the sidebar)"
            disabled={busy}
            onChange={(e) => {
              const path = e.currentTarget.value;
              if (path) make(path);
            }}
          >
            <option value="">Choose a template…</option>
            {mine.map((t) => (
              <option key={t.id} value={t.path}>
                {t.name}
                {t.isDefault ? ' (default)' : ''}
              </option>
            ))}
          </select>
        </label>
      )}
    </section>
  );
}
