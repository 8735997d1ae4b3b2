import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, test } from 'vitest';
import { launcherSuite, type BridgeOptions } from './harness';
import { merrow, signInScreens, sorrel, startReplies } from './views';

// The shell injects the drag script from this header; read it from there so
// the test drives the script the shell ships.
const header = resolve(dirname(fileURLToPath(import.meta.url)), '../../../app/shell/bridge_scripts.hpp');

function dragScript(): string {
  const text = readFileSync(header, 'utf8');
  const script = /kDragScript = R"JS\(([\s\S]*?)\)JS"/.exec(text)?.[1];
  if (!script) throw new Error(`no kDragScript in ${header}`);
  return script;
}

const defaults = (): BridgeOptions => ({
  replies: startReplies(signInScreens.signedOut, [merrow, sorrel]),
  scripts: [dragScript()],
});

const suite = launcherSuite(defaults);

const DRAG = 'plugin:window|start_dragging';
const MAXIMISE = 'plugin:window|internal_toggle_maximize';

interface Case {
  name: string;
  /** The element that must be the one under the pointer. */
  target: string;
  button: 'left' | 'right';
  presses: number;
  expected: string[];
}

const cases: Case[] = [
  { name: 'empty title bar', target: 'header.titlebar', button: 'left', presses: 1, expected: [DRAG] },
  { name: 'wordmark', target: '.wordmark', button: 'left', presses: 1, expected: [DRAG] },
  { name: 'double press on the title bar', target: 'header.titlebar', button: 'left', presses: 2, expected: [MAXIMISE] },
  { name: 'double press on the wordmark', target: '.wordmark', button: 'left', presses: 2, expected: [MAXIMISE] },
  { name: 'glyph', target: '.wordmark svg.glyph', button: 'left', presses: 1, expected: [] },
  { name: 'wordmark text', target: '.wordmark-text', button: 'left', presses: 1, expected: [] },
  { name: 'minimise button', target: '.window-button:not(.window-close)', button: 'left', presses: 1, expected: [] },
  { name: 'close button', target: '.window-button.window-close', button: 'left', presses: 1, expected: [] },
  { name: 'right button on the title bar', target: 'header.titlebar', button: 'right', presses: 1, expected: [] },
  { name: 'triple press on the title bar', target: 'header.titlebar', button: 'left', presses: 3, expected: [] },
];

describe('title bar drag script', () => {
  test('presses start a drag, toggle maximise or do nothing', async () => {
    const launcher = await suite.open();
    const { page } = launcher;
    await page.locator('.wordmark-text').waitFor();
    await page.locator('.window-close').waitFor();
    for (const c of cases) {
      // A point where the target itself, not one of its children, is hit.
      const point = await page.evaluate((selector) => {
        const element = document.querySelector(selector);
        if (!element) return null;
        const box = element.getBoundingClientRect();
        for (let y = Math.ceil(box.top) + 1; y < box.bottom - 1; y += 2) {
          for (let x = Math.ceil(box.left) + 1; x < box.right - 1; x += 2) {
            if (document.elementFromPoint(x, y) === element) return { x, y };
          }
        }
        return null;
      }, c.target);
      expect(point, `${c.name}: a point on ${c.target}`).not.toBeNull();
      const before = (await launcher.invocations()).length;
      await page.mouse.move(point!.x, point!.y);
      // One press whose click count is the case's: the script reads the count from the event.
      await page.mouse.down({ button: c.button, clickCount: c.presses });
      await page.mouse.up({ button: c.button, clickCount: c.presses });
      await launcher.settle();
      const made = (await launcher.invocations()).slice(before).map((i) => i.command);
      expect(made.filter((command) => command.startsWith('plugin:window|')), c.name).toEqual(c.expected);
    }
  });
});
