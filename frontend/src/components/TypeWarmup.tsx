// Type faces the library doesn't use, laid out once while the window is idle. A web font's first
// use at a new size or weight builds a new face instance, a few milliseconds each; the project
// view and its drawer use about a dozen of them, which made its first frame wait on them.
import { useEffect, useState } from 'preact/hooks';

const SANS = "'Inter Tight Variable', 'Inter Tight', system-ui, sans-serif";
const MONO = "'JetBrains Mono Variable', 'JetBrains Mono', ui-monospace, monospace";

/** [family, weight, size in px] of the faces that views other than the library use. */
export const WARM_FACES: readonly (readonly [string, number, number])[] = [
  [SANS, 400, 11],
  [SANS, 400, 13],
  [SANS, 550, 12.5],
  [SANS, 550, 13],
  [SANS, 600, 11],
  [SANS, 600, 13],
  [SANS, 600, 22],
  [SANS, 650, 32],
  [MONO, 400, 10],
  [MONO, 400, 14],
  [MONO, 600, 10.5],
];

// Letters, digits and the punctuation the views show, so the shaping of common text is warm too;
// no word a view shows, so the text is never mistaken for the page's own.
const SAMPLE = 'Quick zephyrs jolt wax bog 0123456789 · … / — %';

/** Lays the faces out off screen `delayMs` after start, at the next idle moment where the web
 * view can tell one (WebKitGTK may not). */
export function TypeWarmup({ delayMs = 300 }: { delayMs?: number }) {
  const [on, setOn] = useState(false);
  useEffect(() => {
    let idle = 0;
    const t = setTimeout(() => {
      if (typeof requestIdleCallback === 'function') idle = requestIdleCallback(() => setOn(true), { timeout: 2000 });
      else setOn(true);
    }, delayMs);
    return () => {
      clearTimeout(t);
      if (idle && typeof cancelIdleCallback === 'function') cancelIdleCallback(idle);
    };
  }, [delayMs]);
  if (!on) return null;
  return (
    <div class="type-warmup" aria-hidden="true">
      {WARM_FACES.map(([family, weight, size]) => (
        <span key={`${family}${weight}${size}`} style={{ fontFamily: family, fontWeight: weight, fontSize: `${size}px` }}>
          {SAMPLE}
        </span>
      ))}
    </div>
  );
}
