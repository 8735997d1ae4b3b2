import grainUrl from './generated/grain.png';
import { fillEllipticGradient, hsla } from './gradients';
import { startMotionClock } from './motion';
import { NEBULA_OVERHANG, nebulaScale, paintNebula } from './nebula';
import { drawStars, fitCanvas, makeStars, type Star, type StarFieldOptions } from './starfield';

const WINDOW_BACKGROUND = '#04070b';
const GRAIN_TILE_PX = 128;
const GRAIN_OPACITY = 0.3;
/**
 * The nebula is redrawn beneath the stars only when its scale has moved this
 * much: a 20 px blur changes by less than one colour step when it shifts by the
 * couple of pixels this makes at the window's edge.
 */
export const NEBULA_SCALE_STEP = 0.002;

/** The dark background: a warm glow at the bottom left and one in the hue halfway to 196. */
function paintBackground(context: CanvasRenderingContext2D, width: number, height: number, hue: number): void {
  context.fillStyle = WINDOW_BACKGROUND;
  context.fillRect(0, 0, width, height);
  const glowHue = (hue + 196) / 2;
  fillEllipticGradient(
    context,
    {
      cx: 0.78 * width,
      cy: 0.18 * height,
      rx: 0.8 * width,
      ry: 0.7 * height,
      stops: [
        [0, hsla(glowHue, 60, 26, 0.38)],
        [0.72, hsla(glowHue, 60, 26, 0)],
      ],
    },
    width,
    height,
  );
  fillEllipticGradient(
    context,
    {
      cx: 0.06 * width,
      cy: 1.04 * height,
      rx: 0.7 * width,
      ry: 0.6 * height,
      stops: [
        [0, hsla(24, 70, 42, 0.26)],
        [0.7, hsla(24, 70, 42, 0)],
      ],
    },
    width,
    height,
  );
}

/** The vignette over the stars, with the grain texture once it has loaded. */
function paintVignette(
  context: CanvasRenderingContext2D,
  width: number,
  height: number,
  grain: HTMLImageElement | undefined,
): void {
  fillEllipticGradient(
    context,
    {
      cx: 0.5 * width,
      cy: 0.45 * height,
      rx: 0.85 * width,
      ry: 0.8 * height,
      stops: [
        [0.55, 'rgba(0, 0, 0, 0)'],
        [1, 'rgba(0, 0, 0, 0.62)'],
      ],
    },
    width,
    height,
  );
  const pattern = grain?.complete && grain.naturalWidth > 0 ? context.createPattern(grain, 'repeat') : null;
  if (!pattern) return;
  pattern.setTransform(new DOMMatrix().scale(GRAIN_TILE_PX / grain!.naturalWidth));
  context.globalAlpha = GRAIN_OPACITY;
  context.fillStyle = pattern;
  context.fillRect(0, 0, width, height);
  context.globalAlpha = 1;
}

/** A canvas of the same backing size as `like`, drawn in display pixels. */
function layerLike(like: HTMLCanvasElement, ratio: number): [HTMLCanvasElement, CanvasRenderingContext2D] | undefined {
  const layer = document.createElement('canvas');
  layer.width = like.width;
  layer.height = like.height;
  const context = layer.getContext('2d');
  if (!context) return undefined;
  context.setTransform(ratio, 0, 0, ratio, 0, 0);
  return [layer, context];
}

/** Copies a layer of the same backing size pixel for pixel, then goes back to drawing in display pixels. */
function copyLayer(context: CanvasRenderingContext2D, layer: HTMLCanvasElement, ratio: number): void {
  context.setTransform(1, 0, 0, 1, 0, 0);
  context.drawImage(layer, 0, 0);
  context.setTransform(ratio, 0, 0, ratio, 0, 0);
}

/**
 * Everything of the backdrop is drawn into its one canvas: beneath the stars
 * the background and the nebula at its current scale, over them the grained
 * vignette. The page then has a single moving layer, and the parts that do not
 * change between frames are copied from layers drawn once: the background's
 * gradients too, since the nebula's scale moves the layer beneath the stars
 * every other frame or so, and a full-window gradient costs far more than a copy.
 */
class BackdropPainter {
  private size = { width: 0, height: 0 };
  private ratio = 1;
  private beneath?: [HTMLCanvasElement, CanvasRenderingContext2D];
  private background?: [HTMLCanvasElement, CanvasRenderingContext2D];
  private over?: [HTMLCanvasElement, CanvasRenderingContext2D];
  private nebula?: HTMLCanvasElement;
  private beneathScale = Number.NaN;

  constructor(
    private readonly canvas: HTMLCanvasElement,
    private readonly context: CanvasRenderingContext2D,
    private readonly hue: number,
    private readonly grain: HTMLImageElement,
  ) {
    this.fit();
  }

  /** Sizes the canvas and its layers to the canvas's displayed size; false when that had not changed. */
  fit(): boolean {
    if (this.size.width === this.canvas.clientWidth && this.size.height === this.canvas.clientHeight) return false;
    this.size = fitCanvas(this.canvas, this.context);
    this.ratio = this.canvas.clientWidth > 0 ? this.canvas.width / this.canvas.clientWidth : 1;
    const { width, height } = this.size;
    this.nebula = paintNebula(this.hue, width * (1 + 2 * NEBULA_OVERHANG), height * (1 + 2 * NEBULA_OVERHANG));
    this.beneath = layerLike(this.canvas, this.ratio);
    this.background = layerLike(this.canvas, this.ratio);
    if (this.background) paintBackground(this.background[1], width, height, this.hue);
    this.beneathScale = Number.NaN;
    this.paintOver();
    return true;
  }

  paintOver(): void {
    this.over = layerLike(this.canvas, this.ratio);
    if (this.over) paintVignette(this.over[1], this.size.width, this.size.height, this.grain);
  }

  get empty(): boolean {
    return this.size.width <= 0 || this.size.height <= 0;
  }

  /** Draws the backdrop beneath the stars with the nebula at `scale`, unless it is already drawn near that scale. */
  private paintBeneath(scale: number): void {
    if (!this.beneath || Math.abs(scale - this.beneathScale) < NEBULA_SCALE_STEP) return;
    const [, context] = this.beneath;
    const { width, height } = this.size;
    if (this.background) copyLayer(context, this.background[0], this.ratio);
    else paintBackground(context, width, height, this.hue);
    if (this.nebula) {
      const boxWidth = width * (1 + 2 * NEBULA_OVERHANG) * scale;
      const boxHeight = height * (1 + 2 * NEBULA_OVERHANG) * scale;
      context.drawImage(this.nebula, (width - boxWidth) / 2, (height - boxHeight) / 2, boxWidth, boxHeight);
    }
    this.beneathScale = scale;
  }

  drawFrame(stars: readonly Star[], seconds: number, moving: boolean, nebulaAt: number): void {
    if (this.empty) return;
    this.paintBeneath(nebulaAt);
    const { width, height } = this.size;
    const context = this.context;
    if (this.beneath) copyLayer(context, this.beneath[0], this.ratio);
    else context.clearRect(0, 0, width, height);
    drawStars(context, stars, width, height, seconds, moving);
    if (this.over) copyLayer(context, this.over[0], this.ratio);
  }
}

/**
 * Runs the backdrop on its canvas until the returned function is called. A new
 * call starts a new star field (new stars, its time from 0); the nebula keeps
 * the page's time, so that signing in does not make it jump.
 */
export function startBackdrop(canvas: HTMLCanvasElement, options: StarFieldOptions): () => void {
  const context = canvas.getContext('2d');
  if (!context) return () => undefined;
  const stars = makeStars(options.seed, options.hue);
  const grain = new Image();
  const painter = new BackdropPainter(canvas, context, options.hue, grain);

  const clock = startMotionClock(
    (seconds, moving) => {
      const scale = moving ? nebulaScale(performance.now() / 1000) : 1;
      painter.drawFrame(stars, seconds, moving, scale);
    },
    { animated: options.animated },
  );
  grain.onload = () => {
    painter.paintOver();
    clock.redraw();
  };
  grain.src = grainUrl;

  // The first observation reports the size the painter was made for.
  const sizeWatch = new ResizeObserver(() => {
    if (!painter.fit()) return;
    clock.redraw();
  });
  sizeWatch.observe(canvas);

  return () => {
    clock.stop();
    sizeWatch.disconnect();
    grain.onload = null;
  };
}
