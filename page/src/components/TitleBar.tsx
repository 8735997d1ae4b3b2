import { useEffect, useRef, useState } from 'preact/hooks';
import { ChevronDown, LogOut, Minus, X } from 'lucide-preact';
import { shellCommands, signInCommands } from '../bridge';
import type { ShellView, SignInAccount } from '../views';
import { Glyph, HexBadge } from './controls';

function AccountMenu({ account }: { account: SignInAccount }) {
  const [open, setOpen] = useState(false);
  const block = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return undefined;
    const closeOutside = (event: PointerEvent) => {
      if (!block.current?.contains(event.target as Node)) setOpen(false);
    };
    window.addEventListener('pointerdown', closeOutside);
    return () => window.removeEventListener('pointerdown', closeOutside);
  }, [open]);

  const signOut = () => {
    setOpen(false);
    signInCommands.signOut();
  };

  return (
    <div class="account" ref={block}>
      <button
        type="button"
        class={open ? 'account-button is-open' : 'account-button'}
        aria-label={account.menu}
        // The web view draws the tooltip under the pointer, right where the menu
        // opens, and a press on it never reaches the page: offer none while open.
        title={open ? undefined : account.menu}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        <HexBadge text={account.initial} class="avatar" />
        <span class="account-email">{account.email}</span>
        <ChevronDown size={14} aria-hidden="true" class="chevron" />
      </button>
      {open && (
        <div class="account-menu" role="menu">
          <button type="button" role="menuitem" class="menu-item" onClick={signOut}>
            <LogOut size={14} aria-hidden="true" />
            <span>{account.signOut}</span>
          </button>
        </div>
      )}
    </div>
  );
}

export function TitleBar({ shell, account }: { shell?: ShellView; account?: SignInAccount }) {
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
}
