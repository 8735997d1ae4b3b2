// Builds the page: the grain texture, then Vite, then the size report.
// Usage: node scripts/build.mjs [--outDir DIR] [--emptyOutDir]
import { fileURLToPath } from 'node:url';
import { resolve } from 'node:path';
import { parseArgs } from 'node:util';
import { build } from 'vite';
import { writeGrain } from './make-grain.mjs';
import { checkDist } from './check-dist.mjs';

const root = resolve(fileURLToPath(import.meta.url), '../..');
const { values } = parseArgs({
  options: { outDir: { type: 'string' }, emptyOutDir: { type: 'boolean' } },
});
const outDir = resolve(values.outDir ?? resolve(root, 'dist'));

writeGrain(resolve(root, 'src/generated/grain.png'));
await build({
  root,
  configFile: resolve(root, 'vite.config.ts'),
  logLevel: 'warn',
  build: { outDir, emptyOutDir: values.emptyOutDir ?? true },
});
const problems = checkDist(outDir);
if (problems.length > 0) {
  for (const problem of problems) console.error(`page build: ${problem}`);
  process.exit(1);
}
