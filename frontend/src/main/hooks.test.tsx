import { cleanup, render, screen, waitFor } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import { emitLocal, listen } from '../lib/ipc';
import { fakeBackend } from '../test/fake';
import { liveDaw } from '../test/records';
import { useData, useLive } from './hooks';

afterEach(cleanup);

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

function Probe({ fetch, input, dataKey }: { fetch: () => Promise<string>; input: number; dataKey?: string }) {
  const d = useData(fetch, [input], dataKey);
  return <div data-testid="probe">{`${d.loading ? 'loading' : 'done'}|${d.data ?? ''}|${d.error ?? ''}`}</div>;
}

const probe = () => screen.getByTestId('probe').textContent;

describe('useData', () => {
  it('drops an answer that arrives after the inputs moved on', async () => {
    const first = deferred<string>();
    const second = deferred<string>();
    const { rerender } = render(<Probe fetch={() => first.promise} input={1} />);
    rerender(<Probe fetch={() => second.promise} input={2} />);
    second.resolve('new');
    await waitFor(() => expect(probe()).toBe('done|new|'));
    first.resolve('old');
    await new Promise((r) => setTimeout(r, 0));
    expect(probe()).toBe('done|new|');
  });

  it('keeps data across a refetch with the same key, drops it when the key changes, and reports rejections as text', async () => {
    const { rerender } = render(<Probe fetch={async () => 'a'} input={1} dataKey="k1" />);
    await waitFor(() => expect(probe()).toBe('done|a|'));
    const pending = deferred<string>();
    rerender(<Probe fetch={() => pending.promise} input={2} dataKey="k1" />);
    await waitFor(() => expect(probe()).toBe('loading|a|'));
    rerender(<Probe fetch={() => pending.promise} input={2} dataKey="k2" />);
    expect(probe()).toBe('loading||');
    rerender(<Probe fetch={() => Promise.reject('Project not found')} input={3} dataKey="k2" />);
    await waitFor(() => expect(probe()).toBe('done||Project not found'));
  });
});

describe('listen', () => {
  it('delivers payloads until unsubscribed, also when unsubscribed at once', () => {
    const got: unknown[] = [];
    const stop = listen('index-changed', (p) => got.push(p));
    listen('index-changed', () => {})();
    emitLocal('index-changed', null);
    stop();
    emitLocal('index-changed', 1);
    expect(got).toEqual([null]);
  });
});

describe('useLive', () => {
  function LiveProbe() {
    const live = useLive();
    return <div data-testid="live">{`${live.running.join(',')}|${(live.connected ?? []).map((c) => c.daw).join(',')}`}</div>;
  }
  const shown = () => screen.getByTestId('live').textContent;

  it('keeps the last list of connected DAWs when a live-changed payload carries none', async () => {
    fakeBackend({ live_context: () => ({ running: ['ardour'], connected: [liveDaw({ daw: 'ardour' })] }) });
    render(<LiveProbe />);
    await waitFor(() => expect(shown()).toBe('ardour|ardour'));
    emitLocal('live-changed', { running: ['ardour', 'reaper'], reaper: null, protools: null });
    await waitFor(() => expect(shown()).toBe('ardour,reaper|ardour'));
    emitLocal('live-changed', { running: [], connected: [] });
    await waitFor(() => expect(shown()).toBe('|'));
  });
});
