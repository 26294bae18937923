// The brand marks: a single lane-like stroke that ends at the accent dot.
const MARK = 'M20 66 C30 66 32 40 42 40 S54 62 62 56 S70 36 74 30';

/** The application tile: the mark in light on a dark gradient square. */
export function AppTile({ size = 112, animated = false }: { size?: number; animated?: boolean }) {
  return (
    <svg class={`app-tile${animated ? ' animated' : ''}`} width={size} height={size} viewBox="0 0 100 100" aria-hidden="true">
      <defs>
        <linearGradient id="tile-grad" x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stop-color="#1D1F24" />
          <stop offset="1" stop-color="#121316" />
        </linearGradient>
      </defs>
      <rect width="100" height="100" rx="23" fill="url(#tile-grad)" />
      <path
        class="tile-mark"
        d={MARK}
        pathLength={1}
        fill="none"
        stroke="#F4F1EC"
        stroke-width="10"
        stroke-linecap="round"
        stroke-linejoin="round"
      />
      <circle class="tile-ring" cx="74" cy="30" r="13" fill="none" stroke="#FF5A36" stroke-width="1.5" />
      <circle class="tile-dot" cx="74" cy="30" r="8" fill="#FF5A36" />
    </svg>
  );
}

/** The rail's mark: the same stroke in the text colour with the dot in the accent. Named for
 * assistive technology only: an SVG title would show the system tooltip beside the app's own. */
export function RailMark({ size = 28 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 100 100" role="img" aria-label="Vellora">
      <path d={MARK} fill="none" stroke="currentColor" stroke-width="10" stroke-linecap="round" stroke-linejoin="round" />
      <circle cx="74" cy="30" r="8" fill="var(--accent)" />
    </svg>
  );
}
