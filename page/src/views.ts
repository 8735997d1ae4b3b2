// The records the native side publishes. Every text the page shows comes from here.

export interface ViewSnapshot<V> {
  revision: number;
  view: V;
}

export interface ShellUpdateView {
  kind: string;
  text: string;
  progress: number | null;
}

export interface ShellView {
  title: string;
  wordmark: string;
  minimise: string;
  close: string;
  maker: string;
  version: string;
  update: ShellUpdateView | null;
}

export interface SignInAccount {
  email: string;
  initial: string;
  menu: string;
  signOut: string;
}

/** Tagged by `screen`; which of the other keys are present depends on it. */
export interface SignInView {
  screen: string;
  text?: string;
  title?: string;
  problem?: string | null;
  signIn?: string;
  note?: string;
  openAgain?: string;
  cancel?: string;
  retry?: string;
  signOut?: string;
  account?: SignInAccount;
}

export interface ServerLabels {
  status: string;
  build: string;
  nextBuild: string;
}

export interface ServerStatus {
  kind: string;
  text: string;
}

export interface PlayAction {
  kind: string;
  title: string;
  note: string;
  button: string;
  enabled: boolean;
}

export interface ClientActions {
  text: string;
  openFolder: string | null;
  repair: string | null;
}

export interface ServerRow {
  id: string;
  name: string;
  glyph: string;
  kind: string | null;
  hidden: boolean;
  status: ServerStatus;
  build: string;
  nextBuild: string;
  play: PlayAction;
  client: ClientActions;
}

export interface ServersView {
  title: string;
  game: string;
  labels: ServerLabels;
  lock: string;
  fetching: string | null;
  problem: string | null;
  retry: string;
  servers: ServerRow[];
  suggested: string;
}

export interface PlayView {
  running: number;
  runningText: string | null;
  problem: string | null;
}

export interface InstallRow {
  kind: string;
  title?: string;
  note?: string;
  progress?: number | null;
  button?: string;
  problem?: string;
}

export interface InstallsView {
  servers: Record<string, InstallRow>;
}
