import { render } from 'preact';
import '../styles/shared';
import '../styles/assistant.css';
import { mountTooltipLayer } from '../components/tooltip';
import { initTheme } from '../lib/theme';

// The assistant panel's own app arrives with its issue; until then the page says so plainly.
function Assistant() {
  return <div class="assistant-placeholder">The assistant panel isn't available in this build yet</div>;
}

initTheme();
mountTooltipLayer();
render(<Assistant />, document.getElementById('root')!);
