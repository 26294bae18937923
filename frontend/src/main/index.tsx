import { render } from 'preact';
import '../styles/shared';
import '../styles/main.css';
import { mountTooltipLayer } from '../components/tooltip';
import { isMac } from '../lib/shortcuts';
import { initTheme } from '../lib/theme';
import { App } from './App';
import { ToastProvider } from './Toasts';

initTheme();
if (isMac()) document.documentElement.classList.add('platform-macos');
mountTooltipLayer();
render(
  <ToastProvider>
    <App />
  </ToastProvider>,
  document.getElementById('root')!,
);
