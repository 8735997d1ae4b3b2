import { describe, expect, test } from 'vitest';
import { BACKDROP_FRAME_MS, BACKDROP_WAIT_MS } from '../../src/motion';
import { launcherSuite, type BridgeOptions, type LauncherPage } from './harness';
import { merrow, signInScreens, startReplies } from './views';

const defaults = (): BridgeOptions => ({ replies: startReplies(signInScreens.signedOut, [merrow]) });
const suite = launcherSuite(defaults);

/** A digest of what the backdrop's canvas shows now, whether it shows any star, and the page's time then. */
function canvasNow(launcher: LauncherPage): Promise<{ digest: number; brightest: number; at: number }> {
  return launcher.page.locator('canvas.stars').evaluate((canvas: HTMLCanvasElement) => {
    const pixels = canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height).data;
    let digest = 0;
    let brightest = 0;
    for (let i = 0; i < pixels.length; i += 4) {
      digest = (digest * 31 + pixels[i] + 7 * pixels[i + 1] + 13 * pixels[i + 2]) % 2147483647;
      brightest = Math.max(brightest, pixels[i], pixels[i + 1], pixels[i + 2]);
    }
    return { digest, brightest, at: performance.now() };
  });
}

/**
 * The mean colour of the canvas in a small box around a point given as
 * fractions of its size: enough pixels that a star in it hardly counts.
 */
function meanColourAt(launcher: LauncherPage, fx: number, fy: number): Promise<[number, number, number]> {
  return launcher.page.locator('canvas.stars').evaluate(
    (canvas: HTMLCanvasElement, [x, y]) => {
      const side = 24;
      const left = Math.round(x * canvas.width - side / 2);
      const top = Math.round(y * canvas.height - side / 2);
      const pixels = canvas.getContext('2d')!.getImageData(left, top, side, side).data;
      const sum = [0, 0, 0];
      for (let i = 0; i < pixels.length; i += 4) for (let c = 0; c < 3; c++) sum[c] += pixels[i + c];
      const count = pixels.length / 4;
      return [sum[0] / count, sum[1] / count, sum[2] / count] as [number, number, number];
    },
    [fx, fy],
  );
}

/** The warm glow lies at the bottom left, the hue's glow at the top right; the window's own colour is #04070b. */
async function glowsShow(launcher: LauncherPage): Promise<boolean> {
  const [warmRed, , warmBlue] = await meanColourAt(launcher, 0.12, 0.9);
  const [, , tintBlue] = await meanColourAt(launcher, 0.78, 0.2);
  return warmRed > warmBlue + 10 && tintBlue > 11 + 10;
}

/** Waits long enough for several frames of a moving backdrop. */
function severalFrames(launcher: LauncherPage): Promise<void> {
  return launcher.page.waitForTimeout(4 * BACKDROP_FRAME_MS);
}

async function stillOverSeveralFrames(launcher: LauncherPage): Promise<boolean> {
  const before = await canvasNow(launcher);
  await severalFrames(launcher);
  return (await canvasNow(launcher)).digest === before.digest;
}

async function movesAgain(launcher: LauncherPage): Promise<void> {
  const before = await canvasNow(launcher);
  await expect.poll(async () => (await canvasNow(launcher)).digest).not.toBe(before.digest);
}

/** Plays the window being minimised or shown again, as WebKit reports it to the page. */
function setHidden(launcher: LauncherPage, hidden: boolean): Promise<void> {
  return launcher.page.evaluate((value) => {
    Object.defineProperty(document, 'hidden', { value, configurable: true });
    Object.defineProperty(document, 'visibilityState', { value: value ? 'hidden' : 'visible', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
}

describe('backdrop start', () => {
  test('the backdrop waits for the sign-in view, and is drawn without it after a short wait', async () => {
    const launcher = await suite.open({ hold: ['sign_in_view'] });
    await launcher.waitForInvocation('sign_in_view');
    // The wait starts after the page's first render, so before this much page
    // time it cannot have passed; a slow machine may already be beyond it.
    const early = await canvasNow(launcher);
    if (early.at < BACKDROP_WAIT_MS) expect(early.brightest).toBe(0);
    await expect.poll(async () => (await canvasNow(launcher)).brightest).toBeGreaterThan(150);
  });
});

describe('backdrop glows', () => {
  test('the background glows are drawn beneath the stars, and again at a new size', async () => {
    const launcher = await suite.open();
    await launcher.page.locator('[data-screen="signedOut"]').waitFor();
    await expect.poll(() => glowsShow(launcher)).toBe(true);
    await launcher.page.setViewportSize({ width: 900, height: 560 });
    await expect
      .poll(() => launcher.page.locator('canvas.stars').evaluate((canvas: HTMLCanvasElement) => canvas.width))
      .toBe(900);
    await severalFrames(launcher);
    expect(await glowsShow(launcher)).toBe(true);
  });
});

describe('backdrop motion', () => {
  test('the backdrop moves while the page is shown, draws no frame while hidden and moves again when shown', async () => {
    const launcher = await suite.open();
    await launcher.page.locator('[data-screen="signedOut"]').waitFor();
    await movesAgain(launcher);
    await setHidden(launcher, true);
    expect(await stillOverSeveralFrames(launcher)).toBe(true);
    await setHidden(launcher, false);
    await movesAgain(launcher);
  });

  test('asked for reduced motion, the backdrop draws one still frame with its stars', async () => {
    const launcher = await suite.open({ reducedMotion: true });
    await launcher.page.locator('[data-screen="signedOut"]').waitFor();
    expect(await stillOverSeveralFrames(launcher)).toBe(true);
    expect((await canvasNow(launcher)).brightest).toBeGreaterThan(150);
  });

  test('switching reduced motion on stops the backdrop, switching it off starts it again', async () => {
    const launcher = await suite.open();
    await launcher.page.locator('[data-screen="signedOut"]').waitFor();
    await launcher.page.emulateMedia({ reducedMotion: 'reduce' });
    await launcher.settle();
    expect(await stillOverSeveralFrames(launcher)).toBe(true);
    await launcher.page.emulateMedia({ reducedMotion: 'no-preference' });
    await movesAgain(launcher);
  });
});
