import { useEffect, useRef } from 'preact/hooks';
import { DEFAULT_STAR_FIELD, startStarField, type StarFieldOptions } from '../starfield';

function StarField({
  hue = DEFAULT_STAR_FIELD.hue,
  seed = DEFAULT_STAR_FIELD.seed,
  animated = DEFAULT_STAR_FIELD.animated,
}: Partial<StarFieldOptions>) {
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    if (!canvas.current) return undefined;
    return startStarField(canvas.current, { hue, seed, animated });
  }, [hue, seed, animated]);
  return <canvas class="stars" ref={canvas} aria-hidden="true" />;
}

/** The window's background: glow, nebula, stars and a grained vignette. */
export function Backdrop({ hue, seed }: { hue: number; seed: number }) {
  return (
    <div class="backdrop" aria-hidden="true" style={{ '--hue': String(hue) }}>
      <div class="nebula" />
      <StarField hue={hue} seed={seed} animated />
      <div class="vignette" />
    </div>
  );
}
