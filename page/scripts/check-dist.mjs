// Reports the Brotli sizes of the built script and style sheet and checks the
// shape of the build output that the program embeds.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

export const BROTLI_BUDGET = 38063;

const EXPECTED_ASSETS = [
  /^index-[\w-]{8}\.js$/,
  /^index-[\w-]{8}\.css$/,
  /^inter-latin-wght-normal-[\w-]{8}\.woff2$/,
  /^inter-latin-ext-wght-normal-[\w-]{8}\.woff2$/,
  /^oxanium-latin-wght-normal-[\w-]{8}\.woff2$/,
  /^oxanium-latin-ext-wght-normal-[\w-]{8}\.woff2$/,
  /^grain-[\w-]{8}\.png$/,
  /^tarrow-logo-[\w-]{8}\.svg$/,
  /^greywick-logo-[\w-]{8}\.svg$/,
];

function brotliSize(bytes) {
  return brotliCompressSync(bytes, {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length },
  }).length;
}

/** Returns the problems found; prints the sizes. */
export function checkDist(outDir) {
  const problems = [];
  const top = readdirSync(outDir).sort();
  if (top.join(',') !== 'assets,index.html') problems.push(`unexpected files at the top: ${top.join(', ')}`);
  const assets = readdirSync(join(outDir, 'assets')).sort();
  for (const pattern of EXPECTED_ASSETS) {
    const matches = assets.filter((name) => pattern.test(name));
    if (matches.length !== 1) problems.push(`expected one asset matching ${pattern}, found ${matches.length}`);
  }
  if (assets.length !== EXPECTED_ASSETS.length) problems.push(`expected ${EXPECTED_ASSETS.length} assets, found: ${assets.join(', ')}`);

  const html = readFileSync(join(outDir, 'index.html'), 'utf8');
  if (/<script(?![^>]*\bsrc=)[^>]*>/i.test(html) || /<style/i.test(html) || /\sstyle=/i.test(html)) {
    problems.push('index.html holds inline script or style');
  }

  let total = 0;
  for (const name of assets.filter((n) => /\.(js|css)$/.test(n))) {
    const bytes = readFileSync(join(outDir, 'assets', name));
    const compressed = brotliSize(bytes);
    total += compressed;
    console.log(`page: /assets/${name}: ${statSync(join(outDir, 'assets', name)).size} bytes, ${compressed} Brotli`);
  }
  console.log(`page: script and style sheet: ${total} Brotli bytes of at most ${BROTLI_BUDGET}`);
  if (total > BROTLI_BUDGET) problems.push(`script and style sheet take ${total} Brotli bytes, over ${BROTLI_BUDGET}`);
  return problems;
}
