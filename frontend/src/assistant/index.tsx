import { render } from 'preact';
import '../styles/shared';
import '../styles/assistant.css';
import { mountTooltipLayer } from '../components/tooltip';
import { initTheme } from '../lib/theme';
import { Assistant } from './Assistant';

initTheme();
mountTooltipLayer();
render(<Assistant />, document.getElementById('root')!);
