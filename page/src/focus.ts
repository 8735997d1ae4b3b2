// Keyboard focus across screen changes. When a new screen replaces the element
// that held focus, the web view drops focus to the document's body, and a
// keyboard user would have to tab in again from the title bar.
import type { RefObject } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';

let lastFocused: Element | null = null;

/** Handler for focusin on the window's column: remembers where focus went last. */
export function noteFocus(event: FocusEvent): void {
  lastFocused = event.target instanceof Element ? event.target : null;
}

function focusDropped(): boolean {
  const active = document.activeElement;
  return lastFocused !== null && !lastFocused.isConnected && (active === null || active === document.body);
}

/** The selected server card, else the first usable button, else the heading. */
function arrivalTarget(screen: HTMLElement): HTMLElement | null {
  return (
    screen.querySelector<HTMLElement>('[aria-pressed="true"]') ??
    screen.querySelector<HTMLElement>('button:not(:disabled)') ??
    screen.querySelector<HTMLElement>('h1, h2')
  );
}

/**
 * Each time `screen` names another screen, hands the dropped focus to it. Focus
 * that is still somewhere, or was never anywhere (the page just started), stays.
 */
export function useFocusOnArrival(body: RefObject<HTMLElement | null>, screen: string): void {
  useLayoutEffect(() => {
    if (!body.current || !focusDropped()) return;
    const target = arrivalTarget(body.current);
    if (!target) return;
    // A heading takes focus only from script, never from Tab.
    if (!(target instanceof HTMLButtonElement)) target.tabIndex = -1;
    target.focus();
  }, [screen]);
}

export interface FocusKeeping {
  onFocusIn: (event: FocusEvent) => void;
  onFocusOut: (event: FocusEvent) => void;
}

function unusable(control: HTMLElement): boolean {
  return !control.isConnected || (control instanceof HTMLButtonElement && control.disabled);
}

/**
 * Keeps keyboard focus in `area` when the control there that held it turns
 * disabled or is replaced (a pressed Play or Repair while its press takes
 * effect): the web view would drop it to the page's body. `landing` names the
 * element that takes it over. Returns the area element's focus handlers.
 */
export function useFocusKeptIn(
  area: RefObject<HTMLElement | null>,
  landing: (area: HTMLElement) => HTMLElement | null,
): FocusKeeping {
  const held = useRef<HTMLElement | null>(null);
  useLayoutEffect(() => {
    const control = held.current;
    if (!control || !area.current || !unusable(control)) return;
    const active = document.activeElement;
    if (active !== null && active !== document.body && active !== control) return;
    const target = landing(area.current);
    if (!target) return;
    // A status text takes focus only from script, never from Tab.
    if (!(target instanceof HTMLButtonElement)) target.tabIndex = -1;
    target.focus();
  });
  return {
    onFocusIn: (event) => {
      held.current = event.target instanceof HTMLElement ? event.target : null;
    },
    // Focus moved on elsewhere by the user is no longer the area's to keep.
    onFocusOut: (event) => {
      if (event.relatedTarget instanceof Node && !area.current?.contains(event.relatedTarget)) held.current = null;
    },
  };
}
