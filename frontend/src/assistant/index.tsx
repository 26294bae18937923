import { render } from 'preact';
import '../styles/shared';
import '../styles/assistant.css';
import { mountTooltipLayer } from '../components/tooltip';
import { guardDoubleClicks } from '../lib/clickGuard';
import { initTheme } from '../lib/theme';
import { Assistant } from './Assistant';

initTheme();
mountTooltipLayer();
guardDoubleClicks();
render(<Assistant />, document.getElementById('root')!);
