// Toasts: short messages stacked above the bottom edge; errors stay longer and show in the fault colour.
import { createContext, type ComponentChildren } from 'preact';
import { createPortal } from 'preact/compat';
import { useCallback, useContext, useEffect, useRef, useState } from 'preact/hooks';
import { MODAL_FREE } from './Scrim';

interface Toast {
  id: number;
  text: string;
  bad: boolean;
}

type ToastFn = (text: string, bad?: boolean) => void;

const ToastContext = createContext<ToastFn>(() => {});

/** The toast function of the page. */
export function useToast(): ToastFn {
  return useContext(ToastContext);
}

export const TOAST_MS = 3200;
export const ERROR_TOAST_MS = 6000;

/** Holds the page's toast stack and gives `toast` to everything inside. */
export function ToastProvider({ children }: { children: ComponentChildren }) {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const timers = useRef(new Set<number>());
  useEffect(
    () => () => {
      for (const t of timers.current) clearTimeout(t);
    },
    [],
  );
  const toast = useCallback<ToastFn>((text, bad = false) => {
    const id = Date.now() + Math.random();
    setToasts((list) => [...list, { id, text, bad }]);
    const timer = window.setTimeout(
      () => {
        timers.current.delete(timer);
        setToasts((list) => list.filter((t) => t.id !== id));
      },
      bad ? ERROR_TOAST_MS : TOAST_MS,
    );
    timers.current.add(timer);
  }, []);
  return (
    <ToastContext.Provider value={toast}>
      {children}
      {/* Beside the page rather than in it: a message must still be read out while a dialog makes the page inert. */}
      {createPortal(
        <div class="toasts" role="status" aria-live="polite" {...{ [MODAL_FREE]: '' }}>
          {toasts.map((t) => (
            <div key={t.id} class={`toast${t.bad ? ' bad' : ''}`}>
              {t.text}
            </div>
          ))}
        </div>,
        document.body,
      )}
    </ToastContext.Provider>
  );
}
