import { describe, expect, test } from 'vitest';
import { boxWidthsForGaussian, gaussianBlurRgba, NEBULA_PEAK_SCALE, NEBULA_PERIOD_S, nebulaScale } from '../../src/nebula';

describe('nebula scale', () => {
  interface Case {
    name: string;
    seconds: number;
    scale: number;
  }
  const cases: Case[] = [
    { name: 'at rest when the page starts', seconds: 0, scale: 1 },
    { name: 'at its peak half way through the period', seconds: NEBULA_PERIOD_S / 2, scale: NEBULA_PEAK_SCALE },
    { name: 'back at rest after one period', seconds: NEBULA_PERIOD_S, scale: 1 },
    { name: 'half way up after a quarter period', seconds: NEBULA_PERIOD_S / 4, scale: (1 + NEBULA_PEAK_SCALE) / 2 },
    { name: 'the same on the way down', seconds: (3 * NEBULA_PERIOD_S) / 4, scale: (1 + NEBULA_PEAK_SCALE) / 2 },
    { name: 'periodic many periods on', seconds: 1000 * NEBULA_PERIOD_S + NEBULA_PERIOD_S / 2, scale: NEBULA_PEAK_SCALE },
  ];
  for (const c of cases) {
    test(c.name, () => expect(nebulaScale(c.seconds)).toBeCloseTo(c.scale, 9));
  }

  test('rises without a jump and never leaves 1 to the peak', () => {
    let previous = nebulaScale(0);
    for (let s = 0.1; s <= NEBULA_PERIOD_S / 2; s += 0.1) {
      const scale = nebulaScale(s);
      expect(scale).toBeGreaterThanOrEqual(previous);
      expect(scale - previous).toBeLessThan(0.001);
      expect(scale).toBeLessThanOrEqual(NEBULA_PEAK_SCALE);
      previous = scale;
    }
  });
});

describe('nebula blur', () => {
  const side = 61;
  const centre = (side * side - 1) / 2;
  const onePixel = (rgba: [number, number, number, number]): Uint8ClampedArray => {
    const pixels = new Uint8ClampedArray(side * side * 4);
    pixels.set(rgba, centre * 4);
    return pixels;
  };

  test('three boxes approach the deviation they are asked for', () => {
    for (const sigma of [2, 5, 9.5]) {
      const variance = boxWidthsForGaussian(sigma).reduce((sum, w) => sum + (w * w - 1) / 12, 0);
      expect(Math.sqrt(variance)).toBeCloseTo(sigma, 0);
    }
  });

  test('a line spreads evenly to both sides with the asked deviation', () => {
    const sigma = 5;
    // A whole column, so that the faint tails stay above one colour step.
    const pixels = new Uint8ClampedArray(side * side * 4);
    for (let y = 0; y < side; y++) pixels.set([255, 255, 255, 255], (y * side + 30) * 4);
    gaussianBlurRgba(pixels, side, side, sigma);
    let weight = 0;
    let spread = 0;
    for (let i = 0; i < side * side; i++) {
      const dx = (i % side) - (side - 1) / 2;
      weight += pixels[i * 4 + 3];
      spread += pixels[i * 4 + 3] * dx * dx;
    }
    expect(Math.sqrt(spread / weight)).toBeCloseTo(sigma, 0);
    const at = (x: number, y: number) => pixels[(y * side + x) * 4 + 3];
    expect(at(30 - 4, 30)).toBe(at(30 + 4, 30));
    expect(at(30 - 4, 20)).toBe(at(30 - 4, 30));
  });

  test('a glow keeps its colour as it fades: transparent neighbours do not darken it', () => {
    const pixels = onePixel([200, 120, 40, 255]);
    gaussianBlurRgba(pixels, side, side, 3);
    for (let i = 0; i < side * side; i++) {
      if (pixels[i * 4 + 3] < 8) continue;
      expect([pixels[i * 4], pixels[i * 4 + 1], pixels[i * 4 + 2]]).toEqual([200, 120, 40]);
    }
  });
});
