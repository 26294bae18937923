import { render } from 'preact';
import '../styles/shared';
import '../styles/assistant.css';

// The assistant panel's own app arrives with its issue; until then the page says so plainly.
function Assistant() {
  return <div class="assistant-placeholder">The assistant panel isn't available in this build yet</div>;
}

render(<Assistant />, document.getElementById('root')!);
