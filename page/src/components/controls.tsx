import { TriangleAlert, type LucideIcon } from 'lucide-preact';
import { useRef } from 'preact/hooks';
import { useBeatMotion } from '../motion';
import { progressPercent } from '../rules';

export type ButtonVariant = 'default' | 'primary' | 'ghost' | 'subtle';
export type ButtonSize = 'sm' | 'md' | 'lg';

const ICON_SIZE: Record<ButtonSize, number> = { sm: 13, md: 15, lg: 17 };

/** An eighth of a turn a beat: a turn every 0.8 s. */
function spinnerTurn(beat: number): string {
  return `rotate(${(beat % 8) * 45}deg)`;
}

export function Spinner({ size = 15 }: { size?: number }) {
  const spinner = useRef<HTMLSpanElement>(null);
  useBeatMotion(spinner, 'transform', spinnerTurn);
  return <span ref={spinner} class="spinner" aria-hidden="true" style={{ width: `${size}px`, height: `${size}px` }} />;
}

interface ButtonProps {
  label: string;
  variant?: ButtonVariant;
  size?: ButtonSize;
  icon?: LucideIcon;
  iconAfter?: boolean;
  loading?: boolean;
  disabled?: boolean;
  wide?: boolean;
  class?: string;
  onClick?: () => void;
}

export function Button({
  label,
  variant = 'default',
  size = 'md',
  icon: Icon,
  iconAfter = false,
  loading = false,
  disabled = false,
  wide = false,
  class: extra,
  onClick,
}: ButtonProps) {
  const iconSize = ICON_SIZE[size];
  const mark = loading ? <Spinner size={iconSize} /> : Icon ? <Icon size={iconSize} aria-hidden="true" /> : null;
  const classes = ['btn', `btn-${variant}`, `btn-${size}`, wide && 'btn-wide', loading && 'is-loading', extra]
    .filter(Boolean)
    .join(' ');
  return (
    <button type="button" class={classes} disabled={disabled || loading} aria-busy={loading || undefined} onClick={onClick}>
      {!iconAfter && mark}
      <span class="btn-label">{label}</span>
      {iconAfter && mark}
    </button>
  );
}

interface ProgressBarProps {
  value: number | null | undefined;
  animated?: boolean;
  /** The id of the text shown beside the bar, which names it. */
  labelledBy: string;
  class?: string;
}

/** The stripes' 16 px tile moves across in nine beats. */
function stripesPosition(beat: number): string {
  return `${((beat % 9) * 16) / 9}px 0, 0 0`;
}

export function ProgressBar({ value, animated = false, labelledBy, class: extra }: ProgressBarProps) {
  const percent = progressPercent(value);
  const fill = useRef<HTMLDivElement>(null);
  useBeatMotion(fill, 'background-position', stripesPosition, animated);
  return (
    <div
      class={['progress', animated && 'progress-animated', extra].filter(Boolean).join(' ')}
      role="progressbar"
      aria-labelledby={labelledBy}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(percent)}
    >
      <div ref={fill} class="progress-fill" style={{ '--fill': `${percent}%` }} />
    </div>
  );
}

/** Two nested hexagons and a centre dot: the product's mark. */
export function Glyph({ size }: { size: number }) {
  return (
    <svg class="glyph" width={size} height={size} viewBox="0 0 24 24" aria-hidden="true">
      <polygon class="glyph-outer" points="12,1.5 21.1,6.75 21.1,17.25 12,22.5 2.9,17.25 2.9,6.75" />
      <polygon class="glyph-inner" points="12,6.2 16.1,8.6 16.1,15.4 12,17.8 7.9,15.4 7.9,8.6" />
      <circle class="glyph-dot" cx="12" cy="12" r="1.9" />
    </svg>
  );
}

/**
 * A hexagon with a text inside it: server glyphs and the account avatar. The
 * letter repeats the name beside it, so assistive technology skips it.
 */
export function HexBadge({ text, class: extra }: { text: string; class?: string }) {
  return (
    <span class={['hex', extra].filter(Boolean).join(' ')} aria-hidden="true">
      <svg viewBox="0 0 24 24" aria-hidden="true">
        <polygon points="12,1 21.5,6.5 21.5,17.5 12,23 2.5,17.5 2.5,6.5" />
      </svg>
      <span class="hex-text">{text}</span>
    </span>
  );
}

export function ProblemLine({ text }: { text: string | null | undefined }) {
  if (!text) return null;
  return (
    <p class="problem" role="alert">
      <TriangleAlert size={14} aria-hidden="true" />
      <span>{text}</span>
    </p>
  );
}
