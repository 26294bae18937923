// The settings screen's rules that don't need a page: the port check, the shortcut editor's
// key handling, connection states and the backup list.
import type { ConnectionInfo } from '../../lib/contract';
import { folderKey } from '../../lib/format';
import { acceleratorFromKey, isMac, shortcutLabel } from '../../lib/shortcuts';

/** The shortcut the assistant starts with. */
export const DEFAULT_SHORTCUT = 'Control+Alt+Space';

/** The Ardour port typed into the screen as a number, or null when it isn't a whole number from 1 to 65535. */
export function parsePort(text: string): number | null {
  const t = text.trim();
  if (!/^[0-9]+$/.test(t)) return null;
  const n = Number(t);
  return n >= 1 && n <= 65535 ? n : null;
}

/** The parts of a key press the shortcut editor reads. */
export interface KeyPress {
  key: string;
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

/** What one key press does to a listening shortcut editor. */
export type Capture =
  | { kind: 'cancel' }
  | { kind: 'modifiers'; text: string }
  | { kind: 'send'; accelerator: string };

/** Escape alone (Shift allowed) stops listening; a modifier alone shows what is held; anything
 * else becomes the new shortcut. */
export function captureKey(e: KeyPress, mac: boolean = isMac()): Capture {
  if (e.key === 'Escape' && !e.ctrlKey && !e.altKey && !e.metaKey) return { kind: 'cancel' };
  const accelerator = acceleratorFromKey(e);
  if (accelerator !== null) return { kind: 'send', accelerator };
  const held: string[] = [];
  if (e.ctrlKey) held.push('Control+');
  if (e.altKey) held.push('Alt+');
  if (e.shiftKey) held.push('Shift+');
  if (e.metaKey) held.push('Super+');
  if (held.length === 0) return { kind: 'modifiers', text: '' };
  let label = shortcutLabel(held.join(''), mac);
  if (label.endsWith(' + ')) label = label.slice(0, -3);
  return { kind: 'modifiers', text: `${label} + …` };
}

/** A status light's state, as the LED shows it. */
export type Light = 'ok' | 'warn' | null;

/** The light and words for one live connection. */
export function connectionState(c: Pick<ConnectionInfo, 'daw' | 'enabled' | 'running' | 'connected'>): {
  light: Light;
  text: string;
} {
  const name = c.connected?.name ? ` · ${c.connected.name}` : '';
  if (c.connected) {
    const acts = Array.isArray(c.connected.actions) && c.connected.actions.length > 0;
    if (acts || c.daw === 'ableton') return { light: 'ok', text: `Connected${name}` };
    return { light: 'warn', text: `Open${name}` };
  }
  if (c.enabled && c.running) return { light: 'warn', text: 'Running, not connected' };
  if (c.enabled) return { light: null, text: 'Not running' };
  return { light: null, text: 'Off' };
}

/** The backup list after adding `path`: a folder already listed, in whatever form of its path,
 * moves to the end. */
export function withTarget(targets: readonly string[], path: string): string[] {
  return [...targets.filter((t) => folderKey(t) !== folderKey(path)), path];
}

/** The modifier keys as this computer names them, for the shortcut editor's advice. */
export function modifierAdvice(mac: boolean = isMac()): string {
  return mac
    ? 'Press this, then the keys you want. Use at least one of Control, Option/Alt or Command, plus a key.'
    : 'Press this, then the keys you want. Use at least one of Ctrl, Alt or Super, plus a key.';
}
