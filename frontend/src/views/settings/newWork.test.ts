import { expect, test } from 'vitest';
import { rootAt } from './newWork';

test('rootAt: a chosen folder matches its root by path, a trailing slash aside', () => {
  const roots = [
    { id: 1, path: '/home/u/Projects', kind: 'library' as const },
    { id: 2, path: '/home/u/Desktop', kind: 'index' as const },
    { id: 3, path: '/', kind: 'index' as const },
  ];
  expect(rootAt(roots, '/home/u/Projects')?.id).toBe(1);
  expect(rootAt(roots, '/home/u/Desktop/')?.id).toBe(2);
  expect(rootAt(roots, '/')?.id).toBe(3);
  expect(rootAt(roots, '/home/u/Projects/Acme')).toBeUndefined();
  expect(rootAt(roots, '/home/u/Project')).toBeUndefined();
});
