import { render } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import '../styles/shared';
import { base } from '../lib/commands';
import { errorText } from '../lib/errors';

function App() {
  const [info, setInfo] = useState<string>('');
  useEffect(() => {
    base.appInfo().then(
      (r) => setInfo(`Vellora ${r.version} · ${r.dataDir}`),
      (e) => setInfo(errorText(e)),
    );
  }, []);
  return <main data-testid="app-info">{info}</main>;
}

render(<App />, document.getElementById('root')!);
