import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { useState } from 'preact/hooks';
import { afterEach, describe, expect, it } from 'vitest';
import { Scrim } from './Scrim';

afterEach(cleanup);

function Page() {
  const [outer, setOuter] = useState(false);
  const [inner, setInner] = useState(false);
  return (
    <div>
      <button type="button" onClick={() => setOuter(true)}>
        Open
      </button>
      <button type="button">Behind</button>
      {outer && (
        <Scrim onClose={() => setOuter(false)}>
          <div role="dialog" aria-label="Outer">
            <button type="button" onClick={() => setInner(true)}>
              More
            </button>
            <input aria-label="Name" />
            <button type="button">Save</button>
          </div>
        </Scrim>
      )}
      {inner && (
        <Scrim onClose={() => setInner(false)}>
          <div role="dialog" aria-label="Inner">
            <button type="button">Done</button>
          </div>
        </Scrim>
      )}
    </div>
  );
}

const tab = (shiftKey = false) => fireEvent.keyDown(document.activeElement!, { key: 'Tab', shiftKey });

describe('modal layer', () => {
  it('keeps Tab inside the dialog, closes the top one on Escape and gives the focus back', () => {
    render(<Page />);
    const open = screen.getByRole('button', { name: 'Open' });
    open.focus();
    fireEvent.click(open);
    const more = screen.getByRole('button', { name: 'More' });
    expect(document.activeElement).toBe(more);
    screen.getByRole('button', { name: 'Save' }).focus();
    tab();
    expect(document.activeElement).toBe(more);
    tab(true);
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Save' }));
    // Focus that somehow reached the page behind comes back in on the next Tab.
    screen.getByRole('button', { name: 'Behind' }).focus();
    tab();
    expect(document.activeElement).toBe(more);

    more.focus();
    fireEvent.click(more);
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Done' }));
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(screen.queryByRole('dialog', { name: 'Inner' })).toBeNull();
    expect(screen.getByRole('dialog', { name: 'Outer' })).toBeTruthy();
    expect(document.activeElement).toBe(more);
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(screen.queryByRole('dialog', { name: 'Outer' })).toBeNull();
    expect(document.activeElement).toBe(open);
  });
});

describe('the page behind a modal layer', () => {
  it('is inert while the layer is open, all but the toasts and the layer on top', () => {
    const toasts = document.createElement('div');
    toasts.setAttribute('data-modal-free', '');
    document.body.appendChild(toasts);
    const { container } = render(<Page />);
    fireEvent.click(screen.getByRole('button', { name: 'Open' }));
    const outer = screen.getByRole('dialog', { name: 'Outer' });
    expect(container.hasAttribute('inert')).toBe(true);
    expect(outer.closest('[inert]')).toBeNull();
    expect(toasts.hasAttribute('inert')).toBe(false);
    fireEvent.click(screen.getByRole('button', { name: 'More' }));
    expect(outer.closest('[inert]')).toBeTruthy();
    expect(screen.getByRole('dialog', { name: 'Inner' }).closest('[inert]')).toBeNull();
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(outer.closest('[inert]')).toBeNull();
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(document.querySelector('[inert]')).toBeNull();
    toasts.remove();
  });
});
