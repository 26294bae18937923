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
