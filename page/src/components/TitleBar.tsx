import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { memo } from 'preact/compat';
import { ChevronDown, LogOut, Minus, X } from 'lucide-preact';
import { shellCommands, signInCommands } from '../bridge';
import type { ShellView, SignInAccount } from '../views';
import { Glyph, HexBadge } from './controls';

function menuItems(menu: HTMLElement | null): HTMLElement[] {
  return menu ? Array.from(menu.querySelectorAll<HTMLElement>('[role="menuitem"]')) : [];
}

/** Focuses the item at `index`, counted from the end when negative. */
function focusItem(menu: HTMLElement | null, index: number): void {
  const items = menuItems(menu);
  if (items.length > 0) items[((index % items.length) + items.length) % items.length].focus();
}

/** Moves focus `step` items on from the focused one, wrapping round. */
function stepItem(menu: HTMLElement | null, step: number): void {
  const at = menuItems(menu).indexOf(document.activeElement as HTMLElement);
  focusItem(menu, at < 0 ? 0 : at + step);
}

const ITEM_KEYS: Record<string, (menu: HTMLElement | null) => void> = {
  ArrowDown: (menu) => stepItem(menu, 1),
  ArrowUp: (menu) => stepItem(menu, -1),
  Home: (menu) => focusItem(menu, 0),
  End: (menu) => focusItem(menu, -1),
};

function AccountMenu({ account }: { account: SignInAccount }) {
  const [open, setOpen] = useState(false);
  // A press puts the tooltip away until the pointer leaves the button, as a
  // desktop tooltip goes.
  const [tipPutAway, setTipPutAway] = useState(false);
  const block = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  // The item that takes focus when the menu opens: the first, or the last for ArrowUp.
  const openAt = useRef(0);

  useEffect(() => {
    if (!open) return undefined;
    const closeOutside = (event: PointerEvent) => {
      if (!block.current?.contains(event.target as Node)) setOpen(false);
    };
    window.addEventListener('pointerdown', closeOutside);
    return () => window.removeEventListener('pointerdown', closeOutside);
  }, [open]);

  useLayoutEffect(() => {
    if (open) focusItem(menu.current, openAt.current);
  }, [open]);

  const openMenu = (at: number) => {
    openAt.current = at;
    setOpen(true);
  };

  // Focus goes back to the button before the item goes; the screen that sign-out
  // brings then takes it over from there.
  const signOut = () => {
    setOpen(false);
    button.current?.focus();
    signInCommands.signOut();
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'Escape') {
      if (!open) return;
      event.preventDefault();
      setOpen(false);
      button.current?.focus();
    } else if (event.target === button.current && (event.key === 'ArrowDown' || event.key === 'ArrowUp')) {
      event.preventDefault();
      const at = event.key === 'ArrowDown' ? 0 : -1;
      if (open) focusItem(menu.current, at);
      else openMenu(at);
    } else if (open && event.target !== button.current && Object.hasOwn(ITEM_KEYS, event.key)) {
      event.preventDefault();
      ITEM_KEYS[event.key](menu.current);
    }
  };

  // Focus moving on to a control outside the block (Tab, Shift+Tab) closes the
  // menu like a press outside it. A press on the menu's own padding drops focus
  // to no element at all; that is a press inside, and the menu stays.
  const onFocusOut = (event: FocusEvent) => {
    const next = event.relatedTarget;
    if (next instanceof Node && !block.current?.contains(next)) setOpen(false);
  };

  return (
    <div class="account" ref={block} onKeyDown={onKeyDown} onFocusOut={onFocusOut}>
      <button
        type="button"
        ref={button}
        class={open ? 'account-button is-open' : 'account-button'}
        aria-label={account.menu}
        aria-haspopup="menu"
        aria-expanded={open}
        onPointerDown={() => setTipPutAway(true)}
        onPointerLeave={() => setTipPutAway(false)}
        onClick={() => (open ? setOpen(false) : openMenu(0))}
      >
        <HexBadge text={account.initial} class="avatar" />
        <span class="account-email">{account.email}</span>
        <ChevronDown size={14} aria-hidden="true" class="chevron" />
      </button>
      {/* Drawn by the page beside the button, never over the menu: the web view's
          own tooltip for a title is a window of its own under the pointer, right
          where the menu opens, and stays there after the press. */}
      {!open && !tipPutAway && (
        <span class="account-tooltip" role="tooltip">
          {account.menu}
        </span>
      )}
      {open && (
        <div class="account-menu" role="menu" ref={menu}>
          {/* Arrow keys move between items, so Tab leaves the menu instead. */}
          <button type="button" role="menuitem" tabIndex={-1} class="menu-item" onClick={signOut}>
            <LogOut size={14} aria-hidden="true" />
            <span>{account.signOut}</span>
          </button>
        </div>
      )}
    </div>
  );
}

export const TitleBar = memo(function TitleBar({ shell, account }: { shell?: ShellView; account?: SignInAccount }) {
  return (
    <header class="titlebar" data-drag-region="true">
      <div class="wordmark" data-drag-region="true">
        <Glyph size={20} />
        {shell && <span class="wordmark-text">{shell.wordmark}</span>}
      </div>
      {shell && (
        <div class="titlebar-end">
          {account && <AccountMenu account={account} />}
          <button
            type="button"
            class="window-button"
            aria-label={shell.minimise}
            title={shell.minimise}
            onClick={shellCommands.minimise}
          >
            <Minus size={16} aria-hidden="true" />
          </button>
          <button
            type="button"
            class="window-button window-close"
            aria-label={shell.close}
            title={shell.close}
            onClick={shellCommands.quit}
          >
            <X size={16} aria-hidden="true" />
          </button>
        </div>
      )}
    </header>
  );
});
