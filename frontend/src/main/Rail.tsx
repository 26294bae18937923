// The side rail: the brand, one button per view, search, the assistant, the theme and settings.
import { Icon } from '../components/Icon';
import { RailMark } from '../components/Brand';
import { isDesktop } from '../lib/ipc';
import { isMac } from '../lib/shortcuts';
import type { Route } from './hooks';

interface Props {
  route: Route;
  go: (r: Route) => void;
  inboxCount: number;
  organizeCount: number;
  dark: boolean;
  behaviour: string;
  shortcutLabel: string;
  onPalette: () => void;
  onAssistant: () => void;
  onTheme: () => void;
}

function RailButton(p: {
  icon: string;
  label: string;
  tip: string;
  on?: boolean;
  onClick: () => void;
  children?: preact.ComponentChildren;
}) {
  return (
    <button
      type="button"
      class={`rail-btn${p.on ? ' on' : ''}`}
      aria-label={p.label}
      aria-current={p.on ? 'page' : undefined}
      data-tip={p.tip}
      data-tip-side="right"
      onClick={p.onClick}
    >
      <Icon name={p.icon} />
      {p.children}
    </button>
  );
}

export function Rail(p: Props) {
  const mac = isMac();
  const v = p.route.view;
  return (
    <nav class="rail" aria-label="Main">
      <div class="rail-brand drag" data-tip="Vellora" data-tip-side="right">
        <RailMark />
      </div>
      <RailButton
        icon="library"
        label="Library"
        tip="Library: all your projects, by client"
        on={v === 'library' || v === 'project'}
        onClick={() => p.go({ view: 'library' })}
      />
      <RailButton
        icon="inbox"
        label={`Inbox, ${p.inboxCount} new files`}
        tip="Inbox: new files from Downloads and your watched folders, matched to the right project"
        on={v === 'inbox'}
        onClick={() => p.go({ view: 'inbox' })}
      >
        {p.inboxCount > 0 && <span class="rail-badge">{p.inboxCount > 99 ? '99+' : p.inboxCount}</span>}
      </RailButton>
      <RailButton
        icon="organize"
        label={`Organize, ${p.organizeCount} suggestions`}
        tip="Organize: sessions on your drives that aren't in a project yet, with suggestions for where they belong"
        on={v === 'organize'}
        onClick={() => p.go({ view: 'organize' })}
      >
        {p.organizeCount > 0 && <span class="rail-dot" />}
      </RailButton>
      <RailButton
        icon="sessions"
        label="All sessions"
        tip="All sessions: every DAW session Vellora has found, searchable"
        on={v === 'sessions'}
        onClick={() => p.go({ view: 'sessions' })}
      />
      <RailButton
        icon="deliver"
        label="Deliveries"
        tip="Deliveries: make files to a client's spec, and track what you've sent"
        on={v === 'deliveries'}
        onClick={() => p.go({ view: 'deliveries' })}
      />
      <RailButton
        icon="template"
        label="Templates"
        tip="DAW templates: the starting sessions new tracks are made from"
        on={v === 'templates'}
        onClick={() => p.go({ view: 'templates' })}
      />
      <RailButton
        icon="search"
        label="Search"
        tip={`Find a project or session (${mac ? '⌘K' : 'Ctrl+K'})`}
        onClick={p.onPalette}
      />
      <div class="rail-space" />
      {p.behaviour !== 'off' && (
        <RailButton
          icon="assistant"
          label="Minimize Vellora and show the floating assistant"
          tip={
            isDesktop()
              ? `Step aside: minimize Vellora and show the floating assistant over your DAW (${p.shortcutLabel})`
              : "Open the assistant in a window of its own (a browser tab can't minimize Vellora or float over your DAW)"
          }
          onClick={p.onAssistant}
        />
      )}
      <RailButton
        icon={p.dark ? 'sun' : 'moon'}
        label={p.dark ? 'Switch to light mode' : 'Switch to dark mode'}
        tip={p.dark ? 'Switch to light mode' : 'Switch to dark mode'}
        onClick={p.onTheme}
      />
      <RailButton
        icon="settings"
        label="Settings"
        tip={`Settings: folders, DAW connections, backups, the assistant (${mac ? '⌘,' : 'Ctrl+,'})`}
        on={v === 'settings'}
        onClick={() => p.go({ view: 'settings' })}
      />
    </nav>
  );
}
