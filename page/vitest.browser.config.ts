import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    include: ['tests/browser/**/*.test.ts'],
    environment: 'node',
    testTimeout: 30_000,
    hookTimeout: 60_000,
    // Each file drives its own Chromium; a few at a time keeps a shared machine responsive.
    maxWorkers: 4,
  },
});
