// The start-up splash: the tile and the name, gone after a moment.
import { useEffect, useState } from 'preact/hooks';
import { AppTile } from '../components/Brand';

function reducedMotion(): boolean {
  try {
    return window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  } catch {
    return false;
  }
}

export function Splash() {
  const [reduced] = useState(reducedMotion);
  const [phase, setPhase] = useState<'in' | 'out' | 'gone'>('in');
  useEffect(() => {
    const out = window.setTimeout(() => setPhase('out'), reduced ? 500 : 1500);
    const gone = window.setTimeout(() => setPhase('gone'), reduced ? 700 : 1950);
    return () => {
      clearTimeout(out);
      clearTimeout(gone);
    };
  }, [reduced]);
  if (phase === 'gone') return null;
  return (
    <div class={`splash${phase === 'out' ? ' out' : ''}${reduced ? ' reduced' : ''}`} role="status" aria-label="Vellora is starting">
      <div class="splash-tile">
        <AppTile size={112} animated={!reduced} />
      </div>
      <div class="splash-name">Vellora</div>
    </div>
  );
}
