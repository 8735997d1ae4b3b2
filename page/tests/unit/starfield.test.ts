import { describe, expect, test } from 'vitest';
import { makeStars, seededDraws, STAR_COUNT, type Star } from '../../src/starfield';

const BLUE_WHITE = 'hsl(196, 30%, 92%)';
const WARM = 'hsl(30, 90%, 80%)';

function colourCounts(stars: Star[]): Record<string, number> {
  const counts: Record<string, number> = {};
  for (const star of stars) counts[star.colour] = (counts[star.colour] ?? 0) + 1;
  return counts;
}

describe('star field generator', () => {
  test('the same seed gives the same 520 stars, in the same places and colours', () => {
    for (const seed of [1, 7, 21]) {
      const first = makeStars(seed, 214);
      expect(first).toHaveLength(STAR_COUNT);
      expect(makeStars(seed, 214)).toEqual(first);
    }
  });

  test('different seeds give different fields', () => {
    const positions = (seed: number) => makeStars(seed, 205).map((s) => [s.x, s.y]);
    expect(positions(7)).not.toEqual(positions(21));
  });

  test('the hue changes only the colour of the tinted stars', () => {
    const signedOut = makeStars(7, 205);
    const signedIn = makeStars(7, 214);
    signedOut.forEach((star, i) => {
      expect(signedIn[i].x).toBe(star.x);
      expect(signedIn[i].z).toBe(star.z);
      expect(signedIn[i].colour).toBe(star.colour === 'hsl(225, 80%, 80%)' ? 'hsl(234, 80%, 80%)' : star.colour);
    });
  });

  // Reference values from an independent double-precision run of the same generator.
  interface Case {
    name: string;
    seed: number;
    hue: number;
    index: number;
    expected: Star;
  }
  const cases: Case[] = [
    {
      name: 'first star of seed 7',
      seed: 7,
      hue: 205,
      index: 0,
      expected: { x: 0.5463744907390208, y: 0.9160658507217029, z: 0.455002463727725, phase: 1.7782032674802084, colour: BLUE_WHITE },
    },
    {
      name: 'a tinted star: its colour takes one draw only',
      seed: 7,
      hue: 205,
      index: 1,
      expected: { x: 0.2787471657054253, y: 0.9036140110826185, z: 0.23254741245533686, phase: 4.9037209017591525, colour: 'hsl(225, 80%, 80%)' },
    },
    {
      name: 'the star after a tinted one',
      seed: 7,
      hue: 205,
      index: 2,
      expected: { x: 0.49576680804405676, y: 0.3527427964623751, z: 0.6385441145107822, phase: 1.6566606306506424, colour: BLUE_WHITE },
    },
    {
      name: 'last star of seed 21',
      seed: 21,
      hue: 214,
      index: 519,
      expected: { x: 0.6192056977279511, y: 0.9901617136738085, z: 0.7183373725592799, phase: 3.897307508773058, colour: BLUE_WHITE },
    },
  ];
  for (const c of cases) {
    test(c.name, () => {
      expect(makeStars(c.seed, c.hue)[c.index]).toEqual(c.expected);
    });
  }

  test('colour mix of the two fields the page uses', () => {
    expect(colourCounts(makeStars(7, 205))).toEqual({ [BLUE_WHITE]: 411, 'hsl(225, 80%, 80%)': 66, [WARM]: 43 });
    expect(colourCounts(makeStars(21, 214))).toEqual({ [BLUE_WHITE]: 401, 'hsl(234, 80%, 80%)': 76, [WARM]: 43 });
  });

  test('depths and phases stay in their ranges', () => {
    for (const star of makeStars(1, 210)) {
      expect(star.z).toBeGreaterThanOrEqual(0.2);
      expect(star.z).toBeLessThanOrEqual(1);
      expect(star.phase).toBeGreaterThanOrEqual(0);
      expect(star.phase).toBeLessThan(2 * Math.PI);
    }
  });

  test('the generator stays exact: products never pass 2^53', () => {
    const draw = seededDraws(21);
    let state = 21 * 9973 + 1;
    for (let i = 0; i < 5 * STAR_COUNT; i++) {
      const next = Number((BigInt(state) * 16807n) % 2147483647n);
      expect(draw()).toBe(next / 2147483647);
      state = next;
    }
  });
});
