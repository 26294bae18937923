import { render } from 'preact';
import '../styles/shared';
import '../styles/main.css';
import { mountTooltipLayer } from '../components/tooltip';
import { guardDoubleClicks } from '../lib/clickGuard';
import { sendEarly } from '../lib/early';
import { warmDateFormats } from '../lib/format';
import { isMac } from '../lib/shortcuts';
import { initTheme } from '../lib/theme';
import { App } from './App';
import { ToastProvider } from './Toasts';

// The library, the start view, needs these first: asked for before the page is built.
sendEarly(['list_projects', 'list_roots', 'daw_catalog']);
warmDates();
initTheme();
if (isMac()) document.documentElement.classList.add('platform-macos');
mountTooltipLayer();
guardDoubleClicks();
render(
  <ToastProvider>
    <App />
  </ToastProvider>,
  document.getElementById('root')!,
);

/** Has the date data loaded off the page's thread, or failing that, while the page is idle. */
function warmDates() {
  const onThePage = () => {
    if (typeof requestIdleCallback === 'function') requestIdleCallback(warmDateFormats, { timeout: 1000 });
    else setTimeout(warmDateFormats, 0);
  };
  try {
    const worker = new Worker(new URL('../lib/warmDates.worker.ts', import.meta.url), { type: 'module' });
    worker.onerror = onThePage;
  } catch {
    // No workers here.
    onThePage();
  }
}
