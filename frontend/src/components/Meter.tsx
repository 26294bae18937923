/** The activity meter: four bouncing bars. With a label it is announced as a status. */
export function Meter({ label }: { label?: string }) {
  return (
    <span class="meter" role={label ? 'status' : undefined} aria-label={label} aria-hidden={label ? undefined : 'true'}>
      <i />
      <i />
      <i />
      <i />
    </span>
  );
}
