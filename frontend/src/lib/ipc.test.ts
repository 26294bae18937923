import { describe, expect, it, vi } from 'vitest';
import { keyFromFragment } from './ipc';
import { errorText } from './errors';

describe('keyFromFragment', () => {
  it.each([
    ['#key=abc', 'abc'],
    ['#key=a%2Bb&x=1', 'a+b'],
    ['#x=1&key=k2', 'k2'],
    ['', ''],
    ['#nokey', ''],
  ])('%s gives %s', (hash, key) => expect(keyFromFragment(hash)).toBe(key));
});

describe('errorText', () => {
  it.each([
    ['Project not found', 'Project not found'],
    [new Error('boom'), 'boom'],
    [{ code: 3 }, '{"code":3}'],
    [null, 'null'],
    [undefined, 'undefined'],
  ])('%s', (value, text) => expect(errorText(value)).toBe(text));
});

describe('desktop transport', () => {
  it('posts {id, cmd, args, key} and settles each call by its id', async () => {
    const posted: unknown[] = [];
    window.webkit = { messageHandlers: { vellora: { postMessage: (m: unknown) => posted.push(m) } } };
    window.__velloraKey = 'k3y';
    const { setTransport, invoke, listen } = await import('./ipc');
    setTransport(null);
    try {
      const a = invoke('app_info');
      const b = invoke('get_project', { id: 'x' });
      expect(posted).toEqual([
        { id: 1, cmd: 'app_info', args: {}, key: 'k3y' },
        { id: 2, cmd: 'get_project', args: { id: 'x' }, key: 'k3y' },
      ]);
      window.__vellora!.reply(2, false, 'Project not found');
      window.__vellora!.reply(1, true, { version: '1' });
      await expect(a).resolves.toEqual({ version: '1' });
      await expect(b).rejects.toBe('Project not found');
      const got: unknown[] = [];
      const stop = listen('navigate', (p) => got.push(p));
      window.__vellora!.event('navigate', 'library');
      stop();
      window.__vellora!.event('navigate', 'settings');
      expect(got).toEqual(['library']);
    } finally {
      delete window.webkit;
      delete window.__velloraKey;
      setTransport(null);
    }
  });
});

describe('serve transport', () => {
  it('asks for refusals marked in a 200 answer, so the console logs no failed resource, and rejects with them', async () => {
    const { setTransport, invoke } = await import('./ipc');
    const sent: Headers[] = [];
    const answers = [
      new Response('"Project not found"', { status: 200, headers: { 'X-Vellora-Refused': 'true' } }),
      new Response('{"version":"1"}', { status: 200 }),
      new Response('"Bad request"', { status: 400 }),
    ];
    vi.stubGlobal('fetch', async (_url: string, init: RequestInit) => {
      sent.push(new Headers(init.headers));
      return answers.shift();
    });
    location.hash = '#key=k3y';
    setTransport(null);
    try {
      await expect(invoke('get_project', { id: 'x' })).rejects.toBe('Project not found');
      await expect(invoke('app_info')).resolves.toEqual({ version: '1' });
      await expect(invoke('app_info')).rejects.toBe('Bad request');
      expect(sent.map((h) => [h.get('X-Vellora-Key'), h.get('X-Vellora-Refusals')])).toEqual([
        ['k3y', 'marked'],
        ['k3y', 'marked'],
        ['k3y', 'marked'],
      ]);
    } finally {
      vi.unstubAllGlobals();
      location.hash = '';
      setTransport(null);
    }
  });
});

describe('serve transport connections', () => {
  it('keeps calls that can take minutes to a few at once, so quick calls are sent at once beside them', async () => {
    const { setTransport, invoke, LONG_CALLS_MAIN } = await import('./ipc');
    const sent: string[] = [];
    const held: (() => void)[] = [];
    vi.stubGlobal('fetch', (url: string) => {
      sent.push(url.replace('/invoke/', ''));
      if (url.endsWith('organize_apply') || url.endsWith('deliver_run'))
        return new Promise((resolve) => held.push(() => resolve(new Response('null'))));
      return Promise.resolve(new Response('"ok"'));
    });
    setTransport(null);
    try {
      const long = ['deliver_run', 'organize_apply', 'organize_apply', 'organize_apply'].map((c) => invoke(c));
      await expect(invoke('set_project_status', { id: 'p', status: 'Active' })).resolves.toBe('ok');
      expect(sent.filter((c) => c !== 'set_project_status')).toHaveLength(LONG_CALLS_MAIN);
      held.shift()!();
      await long[0];
      await vi.waitFor(() => expect(sent.filter((c) => c !== 'set_project_status')).toHaveLength(LONG_CALLS_MAIN + 1));
      for (const release of held.splice(0)) release();
      await vi.waitFor(() => expect(held).toHaveLength(1));
      held.shift()!();
      await Promise.all(long);
    } finally {
      vi.unstubAllGlobals();
      setTransport(null);
    }
  });

  it('fails a call that gets no answer in time, saying so, and lets its request go', async () => {
    vi.useFakeTimers();
    const { setTransport, invoke } = await import('./ipc');
    let signal: AbortSignal | undefined;
    vi.stubGlobal('fetch', (_url: string, init: RequestInit) => {
      signal = init.signal ?? undefined;
      return new Promise((_, reject) => signal?.addEventListener('abort', () => reject(signal?.reason)));
    });
    setTransport(null);
    try {
      const call = invoke('set_project_status', { id: 'p', status: 'Delivered' });
      let settled = false;
      call.catch(() => (settled = true));
      await vi.advanceTimersByTimeAsync(19_999);
      expect(settled).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      await expect(call).rejects.toBe("Vellora didn't answer within 20 seconds, so this may not have been done. Try again.");
      expect(signal?.aborted).toBe(true);
      // A delivery waits as long as it takes.
      let failedDelivery = false;
      invoke('deliver_run', { projectId: 'p', specId: 's', sources: [] }).catch(() => (failedDelivery = true));
      await vi.advanceTimersByTimeAsync(3_600_000);
      expect(failedDelivery).toBe(false);
    } finally {
      vi.useRealTimers();
      vi.unstubAllGlobals();
      setTransport(null);
    }
  });
});

describe('desktop transport time-out', () => {
  it('settles an unanswered call as failed and ignores its late reply; an answer in time clears the bound', async () => {
    vi.useFakeTimers();
    window.webkit = { messageHandlers: { vellora: { postMessage: () => {} } } };
    const { setTransport, invoke } = await import('./ipc');
    setTransport(null);
    try {
      const quick = invoke('get_project', { id: 'x' });
      const stuck = invoke('set_unit_stage', { id: 'x', folder: 'f', stage: 'Mixing' });
      const failed = expect(stuck).rejects.toMatch(/^Vellora didn't answer within 20 seconds/);
      window.__vellora!.reply(1, true, 'answered');
      await expect(quick).resolves.toBe('answered');
      expect(vi.getTimerCount()).toBe(1);
      await vi.advanceTimersByTimeAsync(20_000);
      await failed;
      window.__vellora!.reply(2, true, 'late');
      expect(vi.getTimerCount()).toBe(0);
    } finally {
      vi.useRealTimers();
      delete window.webkit;
      setTransport(null);
    }
  });
});
