// Accelerator texts ("Control+Alt+Space") and how they are shown to the user.

/** Whether this page runs on macOS, by the user agent. */
export function isMac(ua: string = typeof navigator === 'undefined' ? '' : navigator.userAgent): boolean {
  return ua.includes('Mac');
}

type Modifier = 'control' | 'alt' | 'shift' | 'super';
const ORDER: Modifier[] = ['control', 'alt', 'shift', 'super'];
const SHOWN: Record<Modifier, [string, string]> = {
  control: ['Control', 'Ctrl'],
  alt: ['Option', 'Alt'],
  shift: ['Shift', 'Shift'],
  super: ['Command', 'Win'],
};

function modifierOf(token: string, mac: boolean): Modifier | null {
  switch (token.toLowerCase()) {
    case 'ctrl':
    case 'control':
      return 'control';
    case 'alt':
    case 'option':
      return 'alt';
    case 'shift':
      return 'shift';
    case 'super':
    case 'cmd':
    case 'command':
    case 'meta':
      return 'super';
    case 'commandorcontrol':
    case 'cmdorctrl':
      return mac ? 'super' : 'control';
    default:
      return null;
  }
}

const SYMBOLS: Record<string, string> = {
  Space: 'Space',
  Backquote: '`',
  Minus: '-',
  Equal: '=',
  BracketLeft: '[',
  BracketRight: ']',
  Backslash: '\\',
  Semicolon: ';',
  Quote: "'",
  Comma: ',',
  Period: '.',
  Slash: '/',
  ArrowUp: 'Up arrow',
  ArrowDown: 'Down arrow',
  ArrowLeft: 'Left arrow',
  ArrowRight: 'Right arrow',
};

/** How a key code is shown: "KeyA" as "A", "Digit1" as "1", "Quote" as "'". */
export function keyLabel(code: string): string {
  if (/^Key[A-Z]$/.test(code) || /^Digit[0-9]$/.test(code)) return code.slice(code.length - 1);
  return SYMBOLS[code] ?? code;
}

/** An accelerator text as the user reads it: "Ctrl + Alt + Space". */
export function shortcutLabel(accelerator: string, mac: boolean = isMac()): string {
  const tokens = accelerator.split('+').filter((t) => t !== '');
  const present = new Set<Modifier>();
  let key = '';
  for (const t of tokens) {
    const m = modifierOf(t, mac);
    if (m) present.add(m);
    else if (key === '') key = t;
  }
  const parts = ORDER.filter((m) => present.has(m)).map((m) => SHOWN[m][mac ? 0 : 1]);
  if (key !== '') parts.push(keyLabel(key));
  return parts.join(' + ');
}

const MODIFIER_CODES = new Set([
  'ControlLeft',
  'ControlRight',
  'AltLeft',
  'AltRight',
  'ShiftLeft',
  'ShiftRight',
  'MetaLeft',
  'MetaRight',
]);

/** The pressed key combination as an accelerator text, or null while only a modifier is down. */
export function acceleratorFromKey(e: {
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}): string | null {
  if (MODIFIER_CODES.has(e.code)) return null;
  const parts: string[] = [];
  if (e.ctrlKey) parts.push('Control');
  if (e.altKey) parts.push('Alt');
  if (e.shiftKey) parts.push('Shift');
  if (e.metaKey) parts.push('Super');
  parts.push(e.code);
  return parts.join('+');
}
