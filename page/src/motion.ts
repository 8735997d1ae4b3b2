/**
 * The backdrop's clock. Its fastest change is a near star drifting 2.5 px and
 * twinkling by about a quarter of its opacity per second, and the window is
 * composed again, in software, for every frame of it: at a frame every 0.6 s
 * a star moves by at most a pixel and a half and changes its opacity by a few
 * percent, which still reads as slow drift and twinkle, at a fraction of the
 * cost of six frames a second. No frame is drawn while the page is hidden or
 * minimised, and one still frame when the desktop asks for reduced motion.
 */
export const BACKDROP_FRAME_MS = 600;

/**
 * Drawing the backdrop takes the page's script tens of milliseconds. It waits
 * for the sign-in view, which picks its star field, so that the first screen
 * is drawn first; without that view it is drawn after this long.
 */
export const BACKDROP_WAIT_MS = 400;

export interface MotionOptions {
  /** Whether the backdrop moves at all; a still backdrop draws one frame. */
  animated: boolean;
  frameMs?: number;
}

/** Draws a frame for `seconds` since the clock started; `moving` is false for a still frame. */
export type DrawFrame = (seconds: number, moving: boolean) => void;

export interface MotionClock {
  /** Draws the current frame now, e.g. after the canvas was resized. */
  redraw(): void;
  stop(): void;
}

function reducedMotionQuery(): MediaQueryList | undefined {
  return typeof window.matchMedia === 'function' ? window.matchMedia('(prefers-reduced-motion: reduce)') : undefined;
}

export function startMotionClock(draw: DrawFrame, options: MotionOptions): MotionClock {
  const frameMs = options.frameMs ?? BACKDROP_FRAME_MS;
  const started = performance.now();
  const reducedMotion = reducedMotionQuery();
  let timer: ReturnType<typeof setTimeout> | undefined;
  let frame = 0;
  let stopped = false;

  const moving = () => options.animated && !(reducedMotion?.matches ?? false);
  const drawNow = () => draw((performance.now() - started) / 1000, moving());
  const cancel = () => {
    if (timer !== undefined) clearTimeout(timer);
    if (frame) cancelAnimationFrame(frame);
    timer = undefined;
    frame = 0;
  };
  const schedule = () => {
    if (stopped || !moving() || document.hidden || timer !== undefined || frame) return;
    // The timer keeps the rate low; the animation frame lines the drawing up with the display.
    timer = setTimeout(() => {
      timer = undefined;
      frame = requestAnimationFrame(() => {
        frame = 0;
        drawNow();
        schedule();
      });
    }, frameMs);
  };
  const restart = () => {
    cancel();
    if (stopped || document.hidden) return;
    drawNow();
    schedule();
  };

  document.addEventListener('visibilitychange', restart);
  reducedMotion?.addEventListener('change', restart);
  drawNow();
  schedule();

  return {
    redraw: () => {
      // A hidden page is drawn afresh when it is shown again.
      if (!stopped && !document.hidden) drawNow();
    },
    stop: () => {
      stopped = true;
      cancel();
      document.removeEventListener('visibilitychange', restart);
      reducedMotion?.removeEventListener('change', restart);
    },
  };
}
