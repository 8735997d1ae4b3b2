import { ExternalLink, RotateCw } from 'lucide-preact';
import productLogo from '../assets/tarrow-logo.svg';
import { signInCommands } from '../bridge';
import type { SignInView } from '../views';
import { Button, ProblemLine, Spinner } from './controls';

function CardContent({ view }: { view: SignInView }) {
  switch (view.screen) {
    case 'busy':
      return (
        <div class="busy-line">
          <Spinner size={18} />
          <strong class="strong">{view.text}</strong>
        </div>
      );
    case 'signedOut':
      return (
        <>
          <h1 class="card-title">{view.title}</h1>
          <ProblemLine text={view.problem} />
          <Button
            label={view.signIn ?? ''}
            variant="primary"
            size="lg"
            wide
            icon={ExternalLink}
            iconAfter
            onClick={signInCommands.start}
          />
          {view.note && <p class="card-note">{view.note}</p>}
        </>
      );
    case 'waiting':
      return (
        <>
          <div class="waiting-head">
            <Spinner size={22} />
            <div>
              <h1 class="card-title strong">{view.title}</h1>
              {view.note && <p class="dim small">{view.note}</p>}
            </div>
          </div>
          <ProblemLine text={view.problem} />
          <div class="card-actions">
            <Button label={view.openAgain ?? ''} variant="ghost" icon={ExternalLink} onClick={signInCommands.openPageAgain} />
            <Button label={view.cancel ?? ''} variant="subtle" onClick={signInCommands.cancel} />
          </div>
        </>
      );
    case 'unreachable':
      return (
        <>
          <h1 class="card-title">{view.title}</h1>
          <ProblemLine text={view.problem} />
          <div class="card-actions">
            <Button label={view.retry ?? ''} variant="primary" icon={RotateCw} onClick={signInCommands.retry} />
            <Button label={view.signOut ?? ''} variant="subtle" onClick={signInCommands.signOut} />
          </div>
          {view.note && <p class="card-note">{view.note}</p>}
        </>
      );
    default:
      return null;
  }
}

export function SignInStage({ view }: { view: SignInView }) {
  return (
    <div class="signin-stage">
      <img class="product-logo" src={productLogo} width={219} height={118} alt="" />
      <section class={view.screen === 'waiting' ? 'card panel card-wide' : 'card panel'} data-screen={view.screen}>
        <CardContent view={view} />
      </section>
    </div>
  );
}
