import { SAMPLE_RATES, khz } from '../lib/newProject';

/** A choice of the usual sample rates, shown in kHz. */
export function SampleRateSelect({ value, onChange }: { value: number; onChange: (rate: number) => void }) {
  return (
    <select class="select" value={String(value)} onChange={(e) => onChange(Number(e.currentTarget.value))}>
      {SAMPLE_RATES.map((r) => (
        <option key={r} value={String(r)}>
          {khz(r)}
        </option>
      ))}
    </select>
  );
}
