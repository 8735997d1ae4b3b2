import type { RefObject } from 'preact';
import { useEffect } from 'preact/hooks';
import { BEAT_MS, currentBeat, onBeat } from './beat';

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
  let stopBeat: (() => void) | undefined;
  let stopped = false;

  const moving = () => options.animated && !(reducedMotion?.matches ?? false);
  const drawNow = () => draw((performance.now() - started) / 1000, moving());
  const cancel = () => {
    stopBeat?.();
    stopBeat = undefined;
  };
  // On the page's beat, so that the backdrop's frame is also the frame of
  // whatever else changes then.
  const schedule = () => {
    if (stopped || !moving() || stopBeat) return;
    stopBeat = onBeat(drawNow, frameMs / BEAT_MS);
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

/**
 * Sets `property` of the element in `ref` to `valueAt(beat)` on every beat of
 * the page while `moving` and the desktop doesn't ask for reduced motion; the
 * property is left to the style sheet otherwise. Everything moved so shares
 * the phase of the beat, whenever it was shown.
 */
export function useBeatMotion(
  ref: RefObject<HTMLElement | null>,
  property: string,
  valueAt: (beat: number) => string,
  moving = true,
): void {
  useEffect(() => {
    const element = ref.current;
    if (!element || !moving) return;
    const reducedMotion = reducedMotionQuery();
    let stopBeat: (() => void) | undefined;
    const step = (beat: number) => element.style.setProperty(property, valueAt(beat));
    const still = () => {
      stopBeat?.();
      stopBeat = undefined;
      element.style.removeProperty(property);
    };
    const follow = () => {
      still();
      if (reducedMotion?.matches) return;
      step(currentBeat());
      stopBeat = onBeat(step);
    };
    follow();
    reducedMotion?.addEventListener('change', follow);
    return () => {
      reducedMotion?.removeEventListener('change', follow);
      still();
    };
    // `valueAt` is read when the motion starts: callers pass a fixed function of the beat.
  }, [ref, property, moving]);
}
