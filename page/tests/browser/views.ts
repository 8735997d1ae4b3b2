// View records as the native side writes them, for the tests to publish.
import type {
  InstallRow,
  InstallsView,
  PlayView,
  ServerRow,
  ServersView,
  ShellUpdateView,
  ShellView,
  SignInView,
  ViewSnapshot,
} from '../../src/views';

export function snapshot<V>(revision: number, view: V): ViewSnapshot<V> {
  return { revision, view };
}

export function shellView(update: ShellUpdateView | null = { kind: 'upToDate', text: 'Up to date', progress: null }): ShellView {
  return {
    title: 'Tarrow Launcher',
    wordmark: 'TARROW',
    minimise: 'Minimise',
    close: 'Close',
    maker: 'Greywick',
    version: 'Tarrow Launcher v0.1.437',
    update,
  };
}

export const signInScreens = {
  busy: { screen: 'busy', text: 'Checking your sign-in' },
  signedOut: {
    screen: 'signedOut',
    title: 'Sign in with your Greywick login',
    signIn: 'Sign in',
    note: 'Opens your web browser. Passkeys and saved passwords work there.',
    problem: null,
  },
  waiting: {
    screen: 'waiting',
    title: 'Finish signing in in your browser',
    note: "We'll bring you back here when you're done.",
    openAgain: 'Open the page again',
    cancel: 'Cancel',
    problem: null,
  },
  unreachable: {
    screen: 'unreachable',
    title: "Couldn't check your sign-in",
    problem: "Couldn't reach the Greywick login. Check your connection and try again.",
    note: 'You stay signed in meanwhile.',
    retry: 'Try again',
    signOut: 'Sign out',
  },
  signedIn: {
    screen: 'signedIn',
    account: { email: 'ada@example.com', initial: 'A', menu: 'Account', signOut: 'Sign out' },
  },
} satisfies Record<string, SignInView>;

interface RowOptions {
  kind?: string | null;
  hidden?: boolean;
  status?: 'online' | 'downtime' | 'offline' | 'unknown';
  installed?: boolean;
}

const STATUS_TEXT = { online: 'Online', downtime: 'Downtime', offline: 'Offline', unknown: 'Unknown' };

export function serverRow(id: string, name: string, options: RowOptions = {}): ServerRow {
  const status = options.status ?? 'online';
  const installed = options.installed ?? false;
  const open = status === 'online';
  const play = open
    ? installed
      ? { kind: 'open', title: 'Ready to play', note: 'Build 57 is installed and checked.', button: 'Play', enabled: true }
      : { kind: 'open', title: `${name} is open on build 57`, note: `Play installs the game for ${name} first.`, button: 'Play', enabled: true }
    : status === 'downtime'
      ? { kind: 'waiting', title: `${name} is updating to build 58`, note: "Play opens when it's back.", button: 'Updating', enabled: false }
      : status === 'unknown'
        ? { kind: 'unusable', title: `${name}'s server list is damaged`, note: "The launcher won't use it. If this keeps happening, tell the Tarrow team.", button: 'Unavailable', enabled: false }
        : { kind: 'offline', title: `${name} isn't open yet`, note: 'Check back here when it opens.', button: 'Offline', enabled: false };
  return {
    id,
    name,
    glyph: name.charAt(0).toUpperCase(),
    kind: options.kind ?? null,
    hidden: options.hidden ?? false,
    status: { kind: status, text: STATUS_TEXT[status] },
    build: open || status === 'downtime' ? '57' : '—',
    nextBuild: status === 'downtime' ? '58' : open ? 'None scheduled' : '—',
    play,
    client: installed
      ? { text: 'Client folder · 1.24 GB', openFolder: 'Open folder', repair: open ? 'Repair' : null }
      : { text: 'No client installed', openFolder: null, repair: null },
  };
}

export const merrow = serverRow('tarrow-merrow', 'Merrow', { installed: true });
export const sorrel = serverRow('tarrow-sorrel', 'Sorrel', { kind: 'Staging Server', status: 'downtime' });
export const quillon = serverRow('tarrow-quillon', 'Quillon', { kind: 'Internal Test Server', hidden: true, status: 'offline' });
export const ember = serverRow('tarrow-ember', 'Ember', { status: 'unknown' });

export function serversView(servers: ServerRow[], suggested = servers[0]?.id ?? '', extra: Partial<ServersView> = {}): ServersView {
  return {
    title: 'Servers',
    game: 'TARROW',
    labels: { status: 'Status', build: 'Build', nextBuild: 'Next build' },
    lock: 'Hidden: only its testers see it',
    fetching: null,
    problem: null,
    retry: 'Try again',
    servers,
    suggested,
    ...extra,
  };
}

export function playView(problem: string | null = null, running = 0): PlayView {
  return {
    running,
    runningText: running === 0 ? null : running === 1 ? 'A game is running' : `${running} games are running`,
    problem,
  };
}

export function installsView(servers: Record<string, InstallRow> = {}): InstallsView {
  return { servers };
}

export function workingInstall(progress: number | null, note = '150 MB of 600 MB · 5.0 MB/s · 2 min left'): InstallRow {
  return { kind: 'working', title: 'Updating to build 57', note, progress, button: 'Updating' };
}

export function failedInstall(problem = "Couldn't reach the download. Check your connection, then press Play again."): InstallRow {
  return { kind: 'failed', problem };
}

// The replies a fresh page gets at start: a frame view, the given sign-in
// screen, the given servers, and empty play and installs views.
export function startReplies(signIn: SignInView, servers: ServerRow[]) {
  return {
    shell: shellView(),
    sign_in_view: snapshot(1, signIn),
    servers_view: snapshot(1, serversView(servers)),
    play_view: snapshot(0, playView()),
    installs_view: snapshot(0, installsView()),
  };
}
