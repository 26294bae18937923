/** A status LED: plain, "ok", "warn", "fault", or "rec" (pulsing). */
export function Led({ state, label, tip }: { state?: 'ok' | 'warn' | 'fault' | 'rec' | null; label?: string; tip?: string }) {
  return (
    <span
      class={`led${state ? ` ${state}` : ''}`}
      role={label ? 'img' : undefined}
      aria-label={label}
      aria-hidden={label ? undefined : 'true'}
      data-tip={tip}
    />
  );
}
