import { cleanup, render, screen } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import type { Delivery } from '../../lib/types';
import { ShellContext, type Shell } from '../../main/hooks';
import { DeliveryCard } from './Deliveries';

afterEach(cleanup);

const shell = { toast: () => {}, errorToast: () => {} } as unknown as Shell;

const delivery: Delivery = {
  id: 'd1',
  projectId: 'p1',
  projectName: 'Nightfall',
  client: 'Client',
  spec: 'Broadcast',
  revision: 1,
  createdAt: 1_700_000_000,
  folder: '/d',
  zip: null,
  sheet: '/d/sheet.txt',
  files: [],
  problems: 0,
  status: 'ready',
  statusAt: 1_700_000_000,
  note: '',
};

const card = (fresh: boolean) => (
  <ShellContext.Provider value={shell}>
    <DeliveryCard delivery={delivery} fresh={fresh} />
  </ShellContext.Provider>
);

describe('delivery card', () => {
  it('opens its files once it is the fresh one, also when it was drawn before', () => {
    const { rerender } = render(card(false));
    expect(screen.queryByRole('table', { name: 'Delivered files' })).toBeNull();
    rerender(card(true));
    expect(screen.getByRole('table', { name: 'Delivered files' })).toBeTruthy();
  });
});
