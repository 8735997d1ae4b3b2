import { useEffect, useState } from 'preact/hooks';
import {
  installsCommands,
  playCommands,
  serversCommands,
  shellCommands,
  signInCommands,
  type StopListening,
} from './bridge';
import { onNextBeat } from './beat';
import { newerSnapshot } from './rules';
import type {
  InstallsView,
  PlayView,
  ServersView,
  ShellView,
  SignInView,
  ViewSnapshot,
} from './views';

export interface HeldViews {
  shell?: ShellView;
  signIn?: ViewSnapshot<SignInView>;
  servers?: ViewSnapshot<ServersView>;
  play?: ViewSnapshot<PlayView>;
  installs?: ViewSnapshot<InstallsView>;
}

type Teardown = () => void;

/** Keeps a listener alive until teardown, also when it registers after it. */
function holdListener(
  tag: string,
  registering: Promise<StopListening>,
  afterRegistered: () => void,
): Teardown {
  let tornDown = false;
  let stop: StopListening | undefined;
  const stopQuietly = (s: StopListening) => void s().catch(() => undefined);
  registering.then(
    (registered) => {
      if (tornDown) stopQuietly(registered);
      else stop = registered;
      afterRegistered();
    },
    (error: unknown) => console.error(tag, error),
  );
  return () => {
    tornDown = true;
    if (stop) stopQuietly(stop);
  };
}

function subscribeView<V>(
  tag: string,
  commands: {
    view: () => Promise<ViewSnapshot<V>>;
    listen: (handler: (snapshot: ViewSnapshot<V>) => void) => Promise<StopListening>;
  },
  offer: (snapshot: ViewSnapshot<V>) => void,
): Teardown {
  // A failing view command is left uncaught on purpose: the view then waits
  // for its first event.
  return holdListener(tag, commands.listen(offer), () => void commands.view().then(offer));
}

function subscribeShell(hold: (update: (held?: ShellView) => ShellView) => void): Teardown {
  return holdListener(
    'shell',
    shellCommands.listenShell((view) => hold(() => view)),
    () =>
      shellCommands.shell().then(
        // A "shell" event that came before the reply is newer than it.
        (view) => hold((held) => held ?? view),
        (error: unknown) => console.error('shell', error),
      ),
  );
}

export interface HeldViewsStore {
  current(): HeldViews;
  /** Calls `changed` with every new set of held views until the returned function is called. */
  watch(changed: (views: HeldViews) => void): () => void;
  stop(): void;
}

/**
 * Hands the snapshots on at the page's next beat, the newest of those that came
 * meanwhile: an install's progress, ten times a second, then changes the page
 * in the frame in which its stripes and spinner move anyway.
 */
function onTheBeat<V>(offer: (snapshot: ViewSnapshot<V>) => void): (snapshot: ViewSnapshot<V>) => void {
  let waiting: ViewSnapshot<V> | undefined;
  return (snapshot) => {
    const first = waiting === undefined;
    waiting = newerSnapshot(waiting, snapshot);
    if (!first) return;
    onNextBeat(() => {
      const newest = waiting;
      waiting = undefined;
      if (newest) offer(newest);
    });
  };
}

/**
 * Opens the five subscriptions at once. The page starts it before its first
 * render, so the views are on their way while the first frame is drawn.
 */
export function startHeldViews(): HeldViewsStore {
  let views: HeldViews = {};
  const watchers = new Set<(views: HeldViews) => void>();
  const update = (change: (held: HeldViews) => HeldViews) => {
    const next = change(views);
    if (next === views) return;
    views = next;
    for (const watcher of watchers) watcher(views);
  };
  const offer =
    <K extends 'signIn' | 'servers' | 'play' | 'installs'>(key: K) =>
    (snapshot: NonNullable<HeldViews[K]>) =>
      update((held) => {
        const newer = newerSnapshot(held[key] as ViewSnapshot<unknown> | undefined, snapshot as ViewSnapshot<unknown>);
        return newer === held[key] ? held : { ...held, [key]: newer };
      });
  const teardowns = [
    subscribeView('signin', signInCommands, offer('signIn')),
    subscribeView('servers', serversCommands, offer('servers')),
    subscribeView('play', playCommands, offer('play')),
    subscribeView('installs', installsCommands, onTheBeat(offer('installs'))),
    subscribeShell((change) =>
      update((held) => {
        const shell = change(held.shell);
        return shell === held.shell ? held : { ...held, shell };
      }),
    ),
  ];
  return {
    current: () => views,
    watch: (changed) => {
      watchers.add(changed);
      return () => watchers.delete(changed);
    },
    stop: () => {
      watchers.clear();
      teardowns.forEach((teardown) => teardown());
    },
  };
}

export function useHeldViews(store: HeldViewsStore): HeldViews {
  const [views, setViews] = useState(store.current());
  useEffect(() => {
    // Views that came between the first render and this effect are taken here.
    setViews(store.current());
    return store.watch(setViews);
  }, [store]);
  return views;
}
