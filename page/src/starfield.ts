export const STAR_COUNT = 520;

export interface Star {
  x: number;
  y: number;
  z: number;
  phase: number;
  colour: string;
}

export interface StarFieldOptions {
  hue: number;
  seed: number;
  animated: boolean;
}

export const DEFAULT_STAR_FIELD: StarFieldOptions = { hue: 210, seed: 1, animated: true };

const MODULUS = 2147483647;

/** Park and Miller's minimal standard generator; every product stays below 2^53. */
export function seededDraws(seed: number): () => number {
  let state = seed * 9973 + 1;
  return () => {
    state = (state * 16807) % MODULUS;
    return state / MODULUS;
  };
}

export function makeStars(seed: number, hue: number): Star[] {
  const draw = seededDraws(seed);
  const stars: Star[] = [];
  for (let i = 0; i < STAR_COUNT; i++) {
    const x = draw();
    const y = draw();
    const z = 0.2 + 0.8 * draw();
    const phase = 2 * Math.PI * draw();
    let colour: string;
    if (draw() < 0.15) colour = `hsl(${hue + 20}, 80%, 80%)`;
    else if (draw() < 0.1) colour = 'hsl(30, 90%, 80%)';
    else colour = 'hsl(196, 30%, 92%)';
    stars.push({ x, y, z, phase, colour });
  }
  return stars;
}

/** Draws one frame of the stars over what the canvas already holds: the backdrop beneath them. */
export function drawStars(
  context: CanvasRenderingContext2D,
  stars: readonly Star[],
  width: number,
  height: number,
  seconds: number,
  animated: boolean,
): void {
  for (const star of stars) {
    const drift = animated ? 2.5 * star.z * seconds : 0;
    const x = (((star.x * width + drift) % width) + width) % width;
    const y = star.y * height;
    const twinkle = 0.75 + 0.25 * Math.sin(star.phase + seconds * (0.6 + star.z));
    context.globalAlpha = 0.35 + 0.65 * star.z * twinkle;
    context.fillStyle = star.colour;
    const side = 1.25 * star.z;
    context.fillRect(x, y, side, side);
  }
  context.globalAlpha = 1;
}

/** Keeps a canvas's backing store at its displayed size times the pixel ratio, at most twice it. */
export function fitCanvas(canvas: HTMLCanvasElement, context: CanvasRenderingContext2D): { width: number; height: number } {
  const ratio = Math.min(window.devicePixelRatio || 1, 2);
  const width = canvas.clientWidth;
  const height = canvas.clientHeight;
  canvas.width = Math.round(width * ratio);
  canvas.height = Math.round(height * ratio);
  context.setTransform(ratio, 0, 0, ratio, 0, 0);
  return { width, height };
}
