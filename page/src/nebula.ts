/**
 * The nebula: three soft radial glows blurred by 20 px, slowly scaling to 1.06
 * and back every 30 seconds. A CSS blur on a scaling element is re-rendered on
 * every frame; here the blurred glows are drawn once into a small canvas
 * (a blur this wide leaves nothing an eighth-resolution copy loses), which the
 * backdrop then draws at its current scale.
 */
import { fillEllipticGradient, hsla } from './gradients';

export const NEBULA_BLUR_PX = 20;
export const NEBULA_PERIOD_S = 30;
export const NEBULA_PEAK_SCALE = 1.06;
/** The nebula is painted at this fraction of its displayed size and scaled up. */
export const NEBULA_RESOLUTION = 0.125;
/** The nebula's box reaches this fraction of the window beyond each edge, so its scaling never shows an edge. */
export const NEBULA_OVERHANG = 0.08;

interface Glow {
  /** Centre and radii as fractions of the nebula's box. */
  cx: number;
  cy: number;
  rx: number;
  ry: number;
  hueOffset: number;
  saturation: number;
  lightness: number;
  alpha: number;
}

// Bottom-most first: the order in which they are painted.
const GLOWS: readonly Glow[] = [
  { cx: 0.54, cy: 0.86, rx: 0.34, ry: 0.28, hueOffset: -40, saturation: 65, lightness: 40, alpha: 0.16 },
  { cx: 0.72, cy: 0.62, rx: 0.3, ry: 0.26, hueOffset: 60, saturation: 60, lightness: 42, alpha: 0.14 },
  { cx: 0.28, cy: 0.34, rx: 0.38, ry: 0.3, hueOffset: 0, saturation: 70, lightness: 40, alpha: 0.22 },
];
/** Each glow fades out by this fraction of its radii. */
const GLOW_EDGE = 0.7;

/** The nebula's scale `seconds` after the backdrop started: 1, eased up to the peak at half the period, and back. */
export function nebulaScale(seconds: number): number {
  const phase = (((seconds % NEBULA_PERIOD_S) + NEBULA_PERIOD_S) % NEBULA_PERIOD_S) / (NEBULA_PERIOD_S / 2);
  const rise = phase <= 1 ? phase : 2 - phase;
  const eased = (1 - Math.cos(Math.PI * rise)) / 2;
  return 1 + (NEBULA_PEAK_SCALE - 1) * eased;
}

/** Widths of three box blurs that together approach a Gaussian of deviation `sigma`. */
export function boxWidthsForGaussian(sigma: number): [number, number, number] {
  const passes = 3;
  const ideal = Math.sqrt((12 * sigma * sigma) / passes + 1);
  let lower = Math.floor(ideal);
  if (lower % 2 === 0) lower--;
  const upper = lower + 2;
  const lowerPasses = Math.round(
    (12 * sigma * sigma - passes * lower * lower - 4 * passes * lower - 3 * passes) / (-4 * lower - 4),
  );
  const widths = [0, 1, 2].map((i) => (i < lowerPasses ? lower : upper));
  return [widths[0], widths[1], widths[2]];
}

/** One box blur along rows (step 1) or columns (step width) of premultiplied RGBA, transparent outside. */
function boxBlurPass(
  source: Float32Array,
  target: Float32Array,
  width: number,
  height: number,
  radius: number,
  horizontal: boolean,
): void {
  const lines = horizontal ? height : width;
  const length = horizontal ? width : height;
  const stride = horizontal ? 4 : 4 * width;
  const scale = 1 / (2 * radius + 1);
  for (let line = 0; line < lines; line++) {
    const start = horizontal ? line * width * 4 : line * 4;
    for (let channel = 0; channel < 4; channel++) {
      let sum = 0;
      for (let i = 0; i <= radius && i < length; i++) sum += source[start + i * stride + channel];
      for (let i = 0; i < length; i++) {
        target[start + i * stride + channel] = sum * scale;
        const entering = i + radius + 1;
        const leaving = i - radius;
        if (entering < length) sum += source[start + entering * stride + channel];
        if (leaving >= 0) sum -= source[start + leaving * stride + channel];
      }
    }
  }
}

/** Blurs straight-alpha RGBA pixels in place by a Gaussian of deviation `sigma` pixels. */
export function gaussianBlurRgba(pixels: Uint8ClampedArray, width: number, height: number, sigma: number): void {
  // Blurring premultiplied colour keeps a fading glow from turning dark at its rim.
  const work = new Float32Array(pixels.length);
  for (let i = 0; i < pixels.length; i += 4) {
    const alpha = pixels[i + 3] / 255;
    work[i] = pixels[i] * alpha;
    work[i + 1] = pixels[i + 1] * alpha;
    work[i + 2] = pixels[i + 2] * alpha;
    work[i + 3] = pixels[i + 3];
  }
  const spare = new Float32Array(pixels.length);
  for (const boxWidth of boxWidthsForGaussian(sigma)) {
    const radius = (boxWidth - 1) / 2;
    boxBlurPass(work, spare, width, height, radius, true);
    boxBlurPass(spare, work, width, height, radius, false);
  }
  for (let i = 0; i < pixels.length; i += 4) {
    const alpha = work[i + 3];
    const unpremultiply = alpha > 0 ? 255 / alpha : 0;
    pixels[i] = work[i] * unpremultiply;
    pixels[i + 1] = work[i + 1] * unpremultiply;
    pixels[i + 2] = work[i + 2] * unpremultiply;
    pixels[i + 3] = alpha;
  }
}

/** Paints the blurred nebula for `hue` into a new canvas, for a box of the given display size. */
export function paintNebula(hue: number, displayWidth: number, displayHeight: number): HTMLCanvasElement {
  const canvas = document.createElement('canvas');
  const width = Math.max(1, Math.round(displayWidth * NEBULA_RESOLUTION));
  const height = Math.max(1, Math.round(displayHeight * NEBULA_RESOLUTION));
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext('2d', { willReadFrequently: true });
  if (!context) return canvas;
  for (const glow of GLOWS) {
    const colour = hue + glow.hueOffset;
    fillEllipticGradient(
      context,
      {
        cx: glow.cx * width,
        cy: glow.cy * height,
        rx: glow.rx * width,
        ry: glow.ry * height,
        stops: [
          [0, hsla(colour, glow.saturation, glow.lightness, glow.alpha)],
          [GLOW_EDGE, hsla(colour, glow.saturation, glow.lightness, 0)],
        ],
      },
      width,
      height,
    );
  }
  const image = context.getImageData(0, 0, width, height);
  gaussianBlurRgba(image.data, width, height, NEBULA_BLUR_PX * NEBULA_RESOLUTION);
  context.putImageData(image, 0, 0);
  return canvas;
}
