import { useEffect, useState } from 'preact/hooks';
import {
  installsCommands,
  playCommands,
  serversCommands,
  shellCommands,
  signInCommands,
  type StopListening,
} from './bridge';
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

export function useHeldViews(): HeldViews {
  const [shell, setShell] = useState<ShellView>();
  const [signIn, setSignIn] = useState<ViewSnapshot<SignInView>>();
  const [servers, setServers] = useState<ViewSnapshot<ServersView>>();
  const [play, setPlay] = useState<ViewSnapshot<PlayView>>();
  const [installs, setInstalls] = useState<ViewSnapshot<InstallsView>>();

  useEffect(() => {
    const teardowns = [
      subscribeView('signin', signInCommands, (s) => setSignIn((held) => newerSnapshot(held, s))),
      subscribeView('servers', serversCommands, (s) => setServers((held) => newerSnapshot(held, s))),
      subscribeView('play', playCommands, (s) => setPlay((held) => newerSnapshot(held, s))),
      subscribeView('installs', installsCommands, (s) =>
        setInstalls((held) => newerSnapshot(held, s)),
      ),
      subscribeShell((update) => setShell((held) => update(held))),
    ];
    return () => teardowns.forEach((teardown) => teardown());
  }, []);

  return { shell, signIn, servers, play, installs };
}
