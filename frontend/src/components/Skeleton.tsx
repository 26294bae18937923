// Loading skeletons: shapes of what is coming, with one playhead sweep kept in step across the page.
import type { ComponentChildren } from 'preact';

const waveCache = new Map<number, string>();

/** The waveform of a seed as one SVG path over 240 x 40 units, computed once per seed. */
export function waveformPath(seed: number): string {
  const cached = waveCache.get(seed);
  if (cached !== undefined) return cached;
  let d = '';
  for (let x = 0; x < 240; x += 2) {
    const g = 0.35 + 0.65 * Math.abs(Math.sin(0.021 * x + 1.7 * seed)) * (0.55 + 0.45 * Math.sin(0.09 * x + seed));
    const v = 0.7 + 0.3 * Math.abs(Math.sin(1.37 * x + 3.1 * seed));
    const h = Math.max(1.5, g * v * 40 * 0.92);
    const y = (40 - h) / 2;
    d += `M${x} ${y.toFixed(2)}h1.2v${h.toFixed(2)}h-1.2z`;
  }
  waveCache.set(seed, d);
  return d;
}

/** A region that announces loading; it fades in late so quick loads show nothing. */
export function SkeletonScope({ label, children, class: cls }: { label: string; children: ComponentChildren; class?: string }) {
  const delay = `-${Math.round(performance.now() % 2600)}ms`;
  return (
    <div class={`sk-scope${cls ? ` ${cls}` : ''}`} role="status" aria-live="polite" aria-busy="true">
      <span class="visually-hidden">{label}</span>
      {children}
      <span class="sk-playhead" style={{ animationDelay: delay }} aria-hidden="true" />
    </div>
  );
}

/** A rounded placeholder bar. Widths given as numbers are pixels, texts are taken as they are. */
export function Bar({ w = 120, h = 12, r }: { w?: number | string; h?: number; r?: number }) {
  return (
    <span
      class="sk-bar"
      style={{ width: typeof w === 'number' ? `${w}px` : w, height: `${h}px`, borderRadius: r === undefined ? undefined : `${r}px` }}
    />
  );
}

/** A clip with a seeded waveform and, optionally, a name bar above it. */
export function Clip({ w = '100%', h = 48, seed, named = false }: { w?: number | string; h?: number; seed: number; named?: boolean }) {
  return (
    <span class="sk-clip" style={{ width: typeof w === 'number' ? `${w}px` : w, height: `${h}px` }}>
      {named && <span class="sk-strip" style={{ width: `${34 + ((seed * 17) % 30)}%` }} />}
      <svg class="sk-wave" viewBox="0 0 240 40" preserveAspectRatio="none" aria-hidden="true">
        <path d={waveformPath(seed)} />
      </svg>
    </span>
  );
}

/** Rows of lanes, each with a clip on a timeline. */
export function LaneSkeleton({ rows = 6, label = 'Loading', lane = 52 }: { rows?: number; label?: string; lane?: number }) {
  return (
    <SkeletonScope label={label} class="sk-lanes">
      {Array.from({ length: rows }, (_, r) => (
        <div class="sk-lane" key={r} style={{ height: `${lane}px` }}>
          <Bar w={24} h={10} />
          <Bar w={90 + ((37 * r) % 70)} h={13} />
          <div class="sk-timeline">
            <span
              class="sk-clip-wrap"
              style={{ marginLeft: `${(23 * r) % 34}%`, width: `${26 + ((41 * r) % 40)}%` }}
            >
              <Clip h={Math.round(0.56 * lane)} seed={r + 1} />
            </span>
          </div>
        </div>
      ))}
    </SkeletonScope>
  );
}

/** Placeholder project cards for the library's first load. */
export function SkeletonCards({ count = 6, label = 'Loading projects' }: { count?: number; label?: string }) {
  return (
    <SkeletonScope label={label} class="sk-cards card-grid">
      {Array.from({ length: count }, (_, s) => (
        <div class="sk-card" key={s}>
          <Bar w={110} h={10} />
          <Bar w={`${48 + ((19 * s) % 30)}%`} h={18} />
          <Bar w={140} h={11} />
          <Clip h={40} seed={s + 3} />
          <Bar w="100%" h={3} />
        </div>
      ))}
    </SkeletonScope>
  );
}

/** The project page while it loads: header bars, lanes of clips and a drawer beside them. */
export function ProjectSkeleton({ label = 'Loading project' }: { label?: string }) {
  return (
    <SkeletonScope label={label} class="sk-project">
      <div class="sk-project-head">
        <Bar w={200} h={12} />
        <Bar w={320} h={34} />
        <div class="sk-row">
          {[90, 70, 80, 96].map((w) => (
            <Bar key={w} w={w} h={24} r={6} />
          ))}
        </div>
      </div>
      <div class="sk-project-body">
        <div class="sk-lanes">
          {Array.from({ length: 6 }, (_, r) => (
            <div class="sk-lane" key={r} style={{ height: '52px' }}>
              <Bar w={24} h={10} />
              <Bar w={90 + ((37 * r) % 70)} h={13} />
              <div class="sk-timeline">
                <span class="sk-clip-wrap" style={{ marginLeft: `${(23 * r) % 30}%`, width: `${30 + ((41 * r) % 36)}%` }}>
                  <Clip h={28} seed={r + 1} />
                </span>
              </div>
            </div>
          ))}
        </div>
        <div class="sk-drawer">
          <Bar w={70} h={10} />
          <Bar w="60%" h={24} />
          <Bar w="44%" h={38} r={10} />
          <Bar w="36%" h={38} r={10} />
          <Clip h={84} seed={7} named />
          {[0, 1, 2].map((i) => (
            <div class="sk-row" key={i}>
              <Bar w={46} h={11} />
              <Bar w={`${40 + 12 * i}%`} h={11} />
            </div>
          ))}
        </div>
      </div>
    </SkeletonScope>
  );
}

/** A few rows of text placeholders, with an optional clip above. */
export function RowSkeleton({ rows = 2, label, clip = false }: { rows?: number; label: string; clip?: boolean }) {
  return (
    <SkeletonScope label={label} class="sk-rows">
      {clip && <Clip h={56} seed={rows + 4} />}
      {Array.from({ length: rows }, (_, r) => (
        <div class="sk-row" key={r}>
          <Bar w={46} h={11} />
          <Bar w={`${44 + ((13 * r) % 30)}%`} h={11} />
        </div>
      ))}
    </SkeletonScope>
  );
}
