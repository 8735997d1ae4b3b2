import type { LucideIcon } from 'lucide-preact';
import { useId } from 'preact/hooks';
import { memo } from 'preact/compat';
import { Check, Download, RotateCw, ShieldAlert, TriangleAlert } from 'lucide-preact';
import makerLogo from '../assets/greywick-logo.svg';
import type { ShellUpdateView, ShellView } from '../views';
import { ProgressBar, Spinner } from './controls';

type Tone = 'success' | 'dim' | 'accent' | 'warning';

interface BadgeLook {
  icon: LucideIcon | 'spinner';
  tone: Tone;
}

const BADGES: Record<string, BadgeLook> = {
  upToDate: { icon: Check, tone: 'success' },
  checking: { icon: 'spinner', tone: 'dim' },
  downloading: { icon: Download, tone: 'dim' },
  ready: { icon: RotateCw, tone: 'accent' },
  readyAfterInstall: { icon: RotateCw, tone: 'accent' },
  readyAfterGame: { icon: RotateCw, tone: 'accent' },
  installing: { icon: 'spinner', tone: 'accent' },
  failed: { icon: TriangleAlert, tone: 'warning' },
  downloadFailed: { icon: TriangleAlert, tone: 'warning' },
  installFailed: { icon: TriangleAlert, tone: 'warning' },
  refused: { icon: ShieldAlert, tone: 'warning' },
};

function UpdateBadge({ update }: { update: ShellUpdateView }) {
  const textId = useId();
  const look = Object.hasOwn(BADGES, update.kind) ? BADGES[update.kind] : undefined;
  if (!look) return null;
  const Icon = look.icon;
  return (
    <span class={`badge tone-${look.tone}`} role="status">
      {Icon === 'spinner' ? <Spinner size={11} /> : <Icon size={12} aria-hidden="true" />}
      <span id={textId}>{update.text}</span>
      {update.kind === 'downloading' && (
        <ProgressBar value={update.progress} animated labelledBy={textId} class="badge-progress" />
      )}
    </span>
  );
}

export const Footer = memo(function Footer({ shell }: { shell: ShellView }) {
  return (
    <footer class="footer">
      <img class="maker-logo" src={makerLogo} width={64} height={16} alt={shell.maker} />
      <div class="footer-end">
        <span class="version">{shell.version}</span>
        {shell.update && <UpdateBadge update={shell.update} />}
      </div>
    </footer>
  );
});
