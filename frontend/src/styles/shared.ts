// The shared stylesheet: fonts (every script subset of both families) and the design tokens.
import '@fontsource-variable/inter-tight/wght.css';
import '@fontsource-variable/jetbrains-mono/wght.css';
import './tokens.css';
import './components.css';
