// The spec editor: a modal dialog that makes or changes one of the user's delivery specs. It
// checks only that its number fields hold numbers; the save command's messages reach the user
// as error toasts.
import { useEffect, useRef, useState } from 'preact/hooks';
import { Icon } from '../../components/Icon';
import { extended } from '../../lib/commands';
import type { AppliesTo, DeliveryFormat, DeliveryItem, DeliverySpec } from '../../lib/types';
import { useShell } from '../../main/hooks';
import { Scrim } from '../../main/Scrim';
import {
  BIT_RATES,
  NAME_TOKENS,
  addedItem,
  loudnessChoice,
  rateLabel,
  ratesFor,
  readCeiling,
  readTarget,
  readTolerance,
  ruleFor,
  type LoudnessChoice,
} from './logic';

const MADE_FROM: [AppliesTo, string][] = [
  ['mix', 'Mixes'],
  ['stems', 'Stems'],
  ['all', 'Mixes and stems'],
];
const FORMATS: [DeliveryFormat, string][] = [
  ['wav', 'WAV'],
  ['aiff', 'AIFF'],
  ['flac', 'FLAC'],
  ['mp3', 'MP3'],
];

const BIT_DEPTHS: [string, string][] = [
  ['16', '16-bit'],
  ['24', '24-bit'],
];
const LOUDNESS: [LoudnessChoice, string][] = [
  ['none', 'No loudness rule'],
  ['check', 'Check only'],
  ['normalize', 'Normalize'],
];

/** How the form names a number field when its text isn't a number. */
const FIELD_NAMES: Record<string, string> = {
  'Target LUFS': 'Loudness target',
  Tolerance: 'Tolerance',
  'True peak ceiling dBTP': 'Peak ceiling',
};

/** One labelled drop-down over [value, label] pairs. */
function Choice({
  label,
  tip,
  value,
  options,
  onPick,
}: {
  label: string;
  tip?: string;
  value: string;
  options: readonly (readonly [string, string])[];
  onPick: (v: string) => void;
}) {
  return (
    <select
      class="select"
      aria-label={label}
      data-tip={tip}
      value={value}
      onChange={(e) => onPick((e.target as HTMLSelectElement).value)}
    >
      {options.map(([v, l]) => (
        <option key={v} value={v}>
          {l}
        </option>
      ))}
    </select>
  );
}

/** Whether a number field's text is one the save can take: blank, or a number. */
function readsAsNumber(text: string): boolean {
  return text.trim() === '' || Number.isFinite(Number(text));
}

/** A number field that keeps what is typed while it doesn't read as a number yet, and shows a
 * value set from outside (choosing "Normalize" fills in its target). */
function NumberField({
  label,
  value,
  placeholder,
  read,
  onValue,
}: {
  label: string;
  value: number | null;
  placeholder?: string;
  read: (text: string) => number | null;
  onValue: (v: number | null) => void;
}) {
  const [text, setText] = useState(value == null ? '' : String(value));
  useEffect(() => {
    if (read(text) !== value) setText(value == null ? '' : String(value));
    // Only a change of the stored value from outside resets the text.
  }, [value]);
  return (
    <input
      class="mono se-num"
      type="text"
      inputMode="decimal"
      aria-label={label}
      aria-invalid={!readsAsNumber(text)}
      placeholder={placeholder}
      value={text}
      onInput={(e) => {
        const t = (e.target as HTMLInputElement).value;
        setText(t);
        onValue(read(t));
      }}
    />
  );
}

function ItemRow({
  item,
  removable,
  onChange,
  onRemove,
}: {
  item: DeliveryItem;
  removable: boolean;
  onChange: (i: DeliveryItem) => void;
  onRemove: () => void;
}) {
  const set = (patch: Partial<DeliveryItem>) => onChange({ ...item, ...patch });
  const mp3 = item.format === 'mp3';
  const rule = item.loudness ?? null;
  return (
    <div class="se-item">
      <input
        type="text"
        aria-label="Label"
        value={item.label}
        onInput={(e) => set({ label: (e.target as HTMLInputElement).value })}
      />
      <Choice
        label="Made from"
        tip="Make this file from mixes, stems or both"
        value={item.appliesTo}
        options={MADE_FROM}
        onPick={(v) => set({ appliesTo: v as AppliesTo })}
      />
      <Choice
        label="Format"
        tip="File format"
        value={item.format}
        options={FORMATS}
        onPick={(v) => set({ format: v as DeliveryFormat })}
      />
      <Choice
        label="Sample rate"
        tip="Converted with high-quality resampling when it differs from the bounce"
        value={item.sampleRate == null ? '' : String(item.sampleRate)}
        options={[['', 'Keep rate'], ...ratesFor(item.format).map((r): [string, string] => [String(r), rateLabel(r)])]}
        onPick={(v) => set({ sampleRate: v === '' ? null : Number(v) })}
      />
      {mp3 ? (
        <Choice
          label="Bit rate"
          value={String(item.kbps ?? 320)}
          options={BIT_RATES.map((k): [string, string] => [String(k), `${k} kbps`])}
          onPick={(v) => set({ kbps: Number(v) })}
        />
      ) : (
        <Choice
          label="Bit depth"
          tip="Dithered when going down in bits"
          value={String(item.bits ?? 24)}
          options={item.format === 'wav' ? [...BIT_DEPTHS, ['32', '32-bit float']] : BIT_DEPTHS}
          onPick={(v) => set({ bits: Number(v) })}
        />
      )}
      <Choice
        label="Loudness"
        tip="Normalize to a loudness target (never limited; flagged if the peak ceiling stops it), only check it, or leave it"
        value={loudnessChoice(rule)}
        options={LOUDNESS}
        onPick={(v) => set({ loudness: ruleFor(v as LoudnessChoice, rule) })}
      />
      {rule && (
        <span class="se-rule">
          <NumberField
            label="Target LUFS"
            placeholder="LUFS"
            value={rule.target}
            read={readTarget}
            onValue={(v) => set({ loudness: { ...rule, target: v } })}
          />
          ±
          <NumberField
            label="Tolerance"
            value={rule.tolerance}
            read={readTolerance}
            onValue={(v) => set({ loudness: { ...rule, tolerance: v ?? 0 } })}
          />
          ≤
          <NumberField
            label="True peak ceiling dBTP"
            value={rule.ceiling}
            read={readCeiling}
            // A ceiling that isn't a number is sent as null, which the save refuses with its message.
            onValue={(v) => set({ loudness: { ...rule, ceiling: v as number } })}
          />
          dBTP
        </span>
      )}
      {removable && (
        <button
          type="button"
          class="btn icon-btn"
          aria-label="Remove this file"
          data-tip="Remove this file from the spec"
          onClick={onRemove}
        >
          <Icon name="close" size={14} />
        </button>
      )}
    </div>
  );
}

export function SpecEditor({
  spec,
  onClose,
  onSaved,
  onDeleted,
}: {
  spec: DeliverySpec;
  onClose: () => void;
  onSaved: (s: DeliverySpec) => void;
  onDeleted: () => void;
}) {
  const { toast, errorToast } = useShell();
  const [draft, setDraft] = useState<DeliverySpec>(() => ({ ...spec, items: spec.items.map((i) => ({ ...i })) }));
  const set = (patch: Partial<DeliverySpec>) => setDraft((d) => ({ ...d, ...patch }));
  const title = spec.id ? 'Edit spec' : 'New delivery spec';
  const dialog = useRef<HTMLDivElement>(null);

  const save = async () => {
    const bad = dialog.current?.querySelector<HTMLInputElement>('.se-num[aria-invalid="true"]');
    if (bad) {
      bad.focus();
      toast(`${FIELD_NAMES[bad.getAttribute('aria-label') ?? ''] ?? 'Each field'} must be a number`, true);
      return;
    }
    try {
      const saved = await extended.deliverSaveSpec(draft);
      onSaved(saved);
      toast(`Saved “${draft.name}”`);
    } catch (e) {
      errorToast(e);
    }
  };
  const remove = async () => {
    try {
      await extended.deliverDeleteSpec(spec.id);
      onDeleted();
    } catch (e) {
      errorToast(e);
    }
  };

  return (
    <Scrim onClose={onClose}>
      <div class="dialog spec-editor" role="dialog" aria-modal="true" aria-label={title} ref={dialog}>
        <h2>{title}</h2>
        <label class="se-field">
          Name
          <input
            type="text"
            placeholder="Label X masters"
            value={draft.name}
            onInput={(e) => set({ name: (e.target as HTMLInputElement).value })}
          />
        </label>
        <label class="se-field">
          What it's for
          <input
            type="text"
            placeholder="Shown under the name"
            value={draft.description}
            onInput={(e) => set({ description: (e.target as HTMLInputElement).value })}
          />
        </label>
        <h3>Files to make</h3>
        {draft.items.map((item, n) => (
          <ItemRow
            key={n}
            item={item}
            removable={draft.items.length > 1}
            onChange={(i) => set({ items: draft.items.map((x, k) => (k === n ? i : x)) })}
            onRemove={() => set({ items: draft.items.filter((_, k) => k !== n) })}
          />
        ))}
        <button type="button" class="btn small" onClick={() => set({ items: [...draft.items, addedItem(draft.items.length)] })}>
          <Icon name="plus" size={14} />
          Add a file
        </button>
        <div class="se-names">
          <label class="se-field">
            File names
            <input
              class="mono"
              type="text"
              value={draft.naming}
              onInput={(e) => set({ naming: (e.target as HTMLInputElement).value })}
            />
          </label>
          <label class="se-field">
            Stem names
            <input
              class="mono"
              type="text"
              value={draft.stemNaming}
              onInput={(e) => set({ stemNaming: (e.target as HTMLInputElement).value })}
            />
          </label>
        </div>
        <p class="muted small">
          You can use <span class="mono">{NAME_TOKENS}</span>.
        </p>
        <label class="se-check">
          <input type="checkbox" checked={draft.zip} onChange={(e) => set({ zip: (e.target as HTMLInputElement).checked })} />
          Also make one zip with everything
        </label>
        <div class="dialog-actions">
          {spec.id && !spec.builtin && (
            <button type="button" class="btn" onClick={remove}>
              Delete spec
            </button>
          )}
          <span class="grow" />
          <button type="button" class="btn" onClick={onClose}>
            Cancel
          </button>
          <button type="button" class="btn accent" onClick={save}>
            Save spec
          </button>
        </div>
      </div>
    </Scrim>
  );
}
