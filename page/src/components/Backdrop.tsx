import { useEffect, useRef } from 'preact/hooks';
import { startBackdrop } from '../backdrop';
import { DEFAULT_STAR_FIELD, type StarFieldOptions } from '../starfield';

/** The window's background: glow, nebula, stars and a grained vignette, all drawn on one canvas. */
export function Backdrop({
  hue = DEFAULT_STAR_FIELD.hue,
  seed = DEFAULT_STAR_FIELD.seed,
  animated = DEFAULT_STAR_FIELD.animated,
  drawn = true,
}: Partial<StarFieldOptions> & { drawn?: boolean }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    if (!drawn || !canvas.current) return undefined;
    return startBackdrop(canvas.current, { hue, seed, animated });
  }, [hue, seed, animated, drawn]);
  return (
    <div class="backdrop" aria-hidden="true" style={{ '--hue': String(hue) }}>
      <canvas class="stars" ref={canvas} />
    </div>
  );
}
