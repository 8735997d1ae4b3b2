import type {
  InstallsView,
  PlayView,
  ServersView,
  ShellView,
  SignInView,
  ViewSnapshot,
} from './views';

/** The object the shell injects before any page script runs. */
interface LauncherBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  registerCallback(callback: (value: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
  unregisterListener(event: string, eventId: number): void;
}

declare global {
  interface Window {
    __LAUNCHER__: LauncherBridge;
  }
}

export type StopListening = () => Promise<void>;

interface DeliveredEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return window.__LAUNCHER__.invoke(command, args) as Promise<T>;
}

// Action commands report their results through events only, so a refused or
// failed call has nothing to tell the page.
function fire(command: string, args: Record<string, unknown> = {}): void {
  invoke(command, args).catch(() => undefined);
}

export async function listen<T>(event: string, handler: (payload: T) => void): Promise<StopListening> {
  const bridge = window.__LAUNCHER__;
  const callback = bridge.registerCallback((delivered) => {
    handler((delivered as DeliveredEvent<T>).payload);
  });
  let eventId: number;
  try {
    eventId = await invoke<number>('plugin:event|listen', {
      event,
      target: { kind: 'Any' },
      handler: callback,
    });
  } catch (error) {
    bridge.unregisterCallback(callback);
    throw error;
  }
  return async () => {
    bridge.unregisterListener(event, eventId);
    await invoke('plugin:event|unlisten', { event, eventId });
    bridge.unregisterCallback(callback);
  };
}

export const shellCommands = {
  shell: () => invoke<ShellView>('shell'),
  listenShell: (handler: (view: ShellView) => void) => listen('shell', handler),
  minimise: () => fire('minimise'),
  quit: () => fire('quit'),
};

export const signInCommands = {
  view: () => invoke<ViewSnapshot<SignInView>>('sign_in_view'),
  listen: (handler: (snapshot: ViewSnapshot<SignInView>) => void) => listen('signin', handler),
  start: () => fire('sign_in'),
  openPageAgain: () => fire('open_sign_in_page_again'),
  cancel: () => fire('cancel_sign_in'),
  retry: () => fire('retry_sign_in'),
  signOut: () => fire('sign_out'),
};

export const serversCommands = {
  view: () => invoke<ViewSnapshot<ServersView>>('servers_view'),
  listen: (handler: (snapshot: ViewSnapshot<ServersView>) => void) => listen('servers', handler),
  refresh: () => fire('refresh_servers'),
};

export const playCommands = {
  view: () => invoke<ViewSnapshot<PlayView>>('play_view'),
  listen: (handler: (snapshot: ViewSnapshot<PlayView>) => void) => listen('play', handler),
  start: (server: string) => fire('play', { server }),
};

export const installsCommands = {
  view: () => invoke<ViewSnapshot<InstallsView>>('installs_view'),
  listen: (handler: (snapshot: ViewSnapshot<InstallsView>) => void) => listen('installs', handler),
  repair: (server: string) => fire('repair', { server }),
  openFolder: (server: string) => fire('open_folder', { server }),
};
