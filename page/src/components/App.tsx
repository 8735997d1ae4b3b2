import { useEffect, useRef, useState } from 'preact/hooks';
import { noteFocus, useFocusOnArrival } from '../focus';
import { BACKDROP_WAIT_MS } from '../motion';
import { useHeldViews, type HeldViews, type HeldViewsStore } from '../subscriptions';
import { Backdrop } from './Backdrop';
import { Footer } from './Footer';
import { ServersScreen } from './ServersScreen';
import { SignInStage } from './SignInStage';
import { TitleBar } from './TitleBar';

const SIGNED_IN_FIELD = { hue: 214, seed: 21 };
const SIGNED_OUT_FIELD = { hue: 205, seed: 7 };

function useBackdropDue(viewsArrived: boolean): boolean {
  const [waited, setWaited] = useState(false);
  useEffect(() => {
    if (viewsArrived) return undefined;
    const timer = setTimeout(() => setWaited(true), BACKDROP_WAIT_MS);
    return () => clearTimeout(timer);
  }, [viewsArrived]);
  return viewsArrived || waited;
}

/** Which screen the body shows: the sign-in card's screen, the servers screen, or none. */
function bodyScreen(views: HeldViews): string {
  const signIn = views.signIn?.view;
  if (signIn && signIn.screen !== 'signedIn') return `signIn:${signIn.screen}`;
  return signIn && views.servers ? 'servers' : 'none';
}

function Body({ views }: { views: HeldViews }) {
  const signIn = views.signIn?.view;
  if (signIn && signIn.screen !== 'signedIn') return <SignInStage view={signIn} />;
  if (signIn && views.servers) {
    return (
      <ServersScreen
        view={views.servers.view}
        installs={views.installs?.view.servers}
        play={views.play?.view}
      />
    );
  }
  return null;
}

export function App({ store }: { store: HeldViewsStore }) {
  const views = useHeldViews(store);
  const signIn = views.signIn?.view;
  const signedIn = signIn?.screen === 'signedIn';
  const field = signedIn ? SIGNED_IN_FIELD : SIGNED_OUT_FIELD;
  const backdropDue = useBackdropDue(signIn !== undefined);
  const body = useRef<HTMLElement>(null);
  useFocusOnArrival(body, bodyScreen(views));

  useEffect(() => {
    if (views.shell) document.title = views.shell.title;
  }, [views.shell]);

  return (
    <>
      <Backdrop hue={field.hue} seed={field.seed} drawn={backdropDue} />
      <div class="frame" onFocusIn={noteFocus}>
        <TitleBar shell={views.shell} account={signedIn ? signIn?.account : undefined} />
        <main class="body" ref={body}>
          <Body views={views} />
        </main>
        {views.shell && <Footer shell={views.shell} />}
      </div>
    </>
  );
}
