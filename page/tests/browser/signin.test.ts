import type { Locator } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import type { SignInView } from '../../src/views';
import { launcherSuite, type BridgeOptions, type LauncherPage } from './harness';
import {
  merrow,
  signInScreens,
  snapshot,
  startReplies,
} from './views';

const defaults = (): BridgeOptions => ({ replies: startReplies(signInScreens.signedOut, [merrow]) });

const suite = launcherSuite(defaults);

// Longer than a pointer rests before the account tooltip shows.
const TOOLTIP_HOVER_MS = 800;

async function openOn(view: SignInView): Promise<LauncherPage> {
  const launcher = await suite.open({ replies: { sign_in_view: snapshot(1, view) } });
  const drawn =
    view.screen === 'signedIn'
      ? launcher.page.getByRole('button', { name: 'Account' })
      : launcher.page.locator(`[data-screen="${view.screen}"]`);
  await drawn.waitFor();
  return launcher;
}

async function buttonNames(launcher: LauncherPage): Promise<string[]> {
  return launcher.page.locator('[data-screen] button').allInnerTexts();
}

describe('sign-in cards', () => {
  interface Case {
    name: string;
    view: SignInView;
    texts: string[];
    buttons: { label: string; command: string }[];
    spinner: boolean;
  }
  const withProblem = (view: SignInView, problem: string): SignInView => ({ ...view, problem });
  const cases: Case[] = [
    {
      name: 'busy',
      view: signInScreens.busy,
      texts: ['Checking your sign-in'],
      buttons: [],
      spinner: true,
    },
    {
      name: 'signed out',
      view: signInScreens.signedOut,
      texts: ['Sign in with your Greywick login', 'Opens your web browser. Passkeys and saved passwords work there.'],
      buttons: [{ label: 'Sign in', command: 'sign_in' }],
      spinner: false,
    },
    {
      name: 'waiting',
      view: signInScreens.waiting,
      texts: ['Finish signing in in your browser', "We'll bring you back here when you're done."],
      buttons: [
        { label: 'Open the page again', command: 'open_sign_in_page_again' },
        { label: 'Cancel', command: 'cancel_sign_in' },
      ],
      spinner: true,
    },
    {
      name: 'unreachable',
      view: signInScreens.unreachable,
      texts: ["Couldn't check your sign-in", 'You stay signed in meanwhile.'],
      buttons: [
        { label: 'Try again', command: 'retry_sign_in' },
        { label: 'Sign out', command: 'sign_out' },
      ],
      spinner: false,
    },
    {
      name: 'waiting after the browser failed to open',
      view: withProblem(
        signInScreens.waiting,
        "Your web browser didn't open. Open the page again, or check which browser your desktop uses for links.",
      ),
      texts: ['Finish signing in in your browser'],
      buttons: [
        { label: 'Open the page again', command: 'open_sign_in_page_again' },
        { label: 'Cancel', command: 'cancel_sign_in' },
      ],
      spinner: true,
    },
    {
      name: 'an unknown screen',
      view: { screen: 'somethingNew', title: 'Not for this page' },
      texts: [],
      buttons: [],
      spinner: false,
    },
  ];

  for (const c of cases) {
    test(`${c.name}: texts, buttons and the commands they invoke`, async () => {
      const launcher = await openOn(c.view);
      const card = launcher.page.locator('[data-screen]');
      const shown = await card.innerText();
      for (const text of c.texts) expect(shown).toContain(text);
      if (c.texts.length === 0) expect(shown).toBe('');
      expect(await card.locator('.spinner').count()).toBe(c.spinner ? 1 : 0);
      expect((await buttonNames(launcher)).map((t) => t.trim().toLowerCase())).toEqual(
        c.buttons.map((b) => b.label.toLowerCase()),
      );

      const problem = c.view.problem ?? null;
      const alerts = card.getByRole('alert');
      if (problem) expect(await alerts.innerText()).toBe(problem);
      else expect(await alerts.count()).toBe(0);

      for (const button of c.buttons) {
        await card.getByRole('button', { name: button.label }).click();
        await launcher.waitForInvocation(button.command);
        expect((await launcher.invocations(button.command)).map((i) => i.args)).toEqual([{}]);
      }
    });
  }

  test('the card is wide only while waiting', async () => {
    const widths: Record<string, number> = {};
    for (const view of [signInScreens.signedOut, signInScreens.waiting, signInScreens.unreachable]) {
      const launcher = await openOn(view);
      const box = await launcher.page.locator('[data-screen]').boundingBox();
      widths[view.screen] = Math.round((box?.width ?? 0) / 1.1);
    }
    expect(widths).toEqual({ signedOut: 340, waiting: 400, unreachable: 340 });
  });

  test('an empty problem text draws no problem line', async () => {
    const launcher = await openOn({ ...signInScreens.signedOut, problem: '' });
    expect(await launcher.page.getByRole('alert').count()).toBe(0);
  });

  test('the sign-in stage shows the product logo with empty alternative text', async () => {
    const launcher = await openOn(signInScreens.signedOut);
    const logo = launcher.page.locator('.signin-stage img');
    expect(await logo.getAttribute('alt')).toBe('');
    await expect.poll(() => logo.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth)).toBe(219);
  });
});

describe('title bar and account menu', () => {
  test('minimise and close invoke their commands; the buttons are named by the view', async () => {
    const launcher = await openOn(signInScreens.signedOut);
    const page = launcher.page;
    const minimise = page.getByRole('button', { name: 'Minimise' });
    const close = page.getByRole('button', { name: 'Close' });
    expect(await minimise.getAttribute('title')).toBe('Minimise');
    expect(await close.getAttribute('title')).toBe('Close');
    await minimise.click();
    await close.click();
    await launcher.waitForInvocation('quit');
    const commands = (await launcher.invocations()).map((i) => i.command);
    expect(commands.filter((c) => c === 'minimise' || c === 'quit')).toEqual(['minimise', 'quit']);
  });

  test('the title bar and the wordmark block are drag regions, nothing else is', async () => {
    const launcher = await openOn(signInScreens.signedIn);
    const regions = await launcher.page
      .locator('[data-drag-region]')
      .evaluateAll((elements) => elements.map((e) => `${e.className}=${e.getAttribute('data-drag-region')}`));
    expect(regions).toEqual(['titlebar=true', 'wordmark=true']);
    expect(await launcher.page.locator('.wordmark').innerText()).toBe('TARROW');
  });

  test('the account button shows only while signed in and its menu signs out', async () => {
    const launcher = await openOn(signInScreens.signedIn);
    const page = launcher.page;
    const account = page.getByRole('button', { name: 'Account' });
    // Its tooltip is the page's own: a title would bring the web view's.
    expect(await account.getAttribute('title')).toBeNull();
    expect(await account.innerText()).toContain('ada@example.com');
    expect(await account.locator('.avatar').innerText()).toBe('A');
    expect(await account.getAttribute('aria-expanded')).toBe('false');

    await account.click();
    expect(await account.getAttribute('aria-expanded')).toBe('true');
    await page.getByRole('menuitem', { name: 'Sign out' }).click();
    await launcher.waitForInvocation('sign_out');
    expect(await page.getByRole('menu').count()).toBe(0);

    await launcher.emit('signin', snapshot(2, signInScreens.signedOut));
    expect(await page.getByRole('button', { name: 'Account' }).count()).toBe(0);
  });

  test('a press outside the account block closes the menu, a press inside does not', async () => {
    const launcher = await openOn(signInScreens.signedIn);
    const page = launcher.page;
    const account = page.getByRole('button', { name: 'Account' });
    await account.click();
    // The menu's own padding above its item (its corners are cut off).
    await page.getByRole('menu').click({ position: { x: 100, y: 2 } });
    expect(await page.getByRole('menu').count()).toBe(1);
    await page.mouse.click(500, 400);
    await launcher.settle();
    expect(await page.getByRole('menu').count()).toBe(0);
    await account.click();
    await account.click();
    expect(await page.getByRole('menu').count()).toBe(0);
    expect(await launcher.invocations('sign_out')).toEqual([]);
  });

  test("the account tooltip is the page's own, beside the button, never over the menu, and gone once pressed", async () => {
    type Box = { x: number; y: number; width: number; height: number };
    const boxOf = async (locator: Locator): Promise<Box> => {
      const box = await locator.boundingBox();
      if (!box) throw new Error('not laid out');
      return box;
    };
    const centre = (box: Box) => ({ x: box.x + box.width / 2, y: box.y + box.height / 2 });
    const overlap = (a: Box, b: Box) =>
      a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
    const launcher = await openOn(signInScreens.signedIn);
    const page = launcher.page;
    const account = page.getByRole('button', { name: 'Account' });
    const tooltip = page.getByRole('tooltip');
    expect(await page.locator('.titlebar [title]').evaluateAll((e) => e.map((x) => x.getAttribute('aria-label')))).toEqual([
      'Minimise',
      'Close',
    ]);
    expect(await tooltip.isVisible()).toBe(false);

    const onAccount = centre(await boxOf(account));
    await page.mouse.move(onAccount.x, onAccount.y);
    await page.waitForTimeout(TOOLTIP_HOVER_MS);
    expect(await tooltip.isVisible()).toBe(true);
    expect(await tooltip.innerText()).toBe('Account');
    const tipBox = await boxOf(tooltip);
    // Nothing of it takes a press.
    expect(await tooltip.evaluate((e) => getComputedStyle(e).pointerEvents)).toBe('none');

    await page.mouse.click(onAccount.x, onAccount.y);
    const item = page.getByRole('menuitem', { name: 'Sign out' });
    await item.waitFor();
    expect(overlap(tipBox, await boxOf(page.getByRole('menu')))).toBe(false);
    await page.waitForTimeout(TOOLTIP_HOVER_MS);
    expect(await tooltip.count()).toBe(0);

    await page.mouse.click(centre(await boxOf(item)).x, centre(await boxOf(item)).y);
    await launcher.waitForInvocation('sign_out');
    expect(await launcher.invocations('sign_out')).toHaveLength(1);
    expect(await page.getByRole('menu').count()).toBe(0);
  });

  test('a press puts the account tooltip away until the pointer has left the button', async () => {
    const launcher = await openOn(signInScreens.signedIn);
    const page = launcher.page;
    const account = page.getByRole('button', { name: 'Account' });
    const tooltip = page.getByRole('tooltip');
    await account.hover();
    await page.waitForTimeout(TOOLTIP_HOVER_MS);
    expect(await tooltip.isVisible()).toBe(true);
    // Opened and closed again under a pointer that never left: no tooltip.
    await account.click();
    await account.click();
    expect(await page.getByRole('menu').count()).toBe(0);
    await page.waitForTimeout(TOOLTIP_HOVER_MS);
    expect(await tooltip.count()).toBe(0);
    await page.mouse.move(500, 400);
    await account.hover();
    await page.waitForTimeout(TOOLTIP_HOVER_MS);
    expect(await tooltip.isVisible()).toBe(true);
  });
});

describe('star field', () => {
  test('signing in and out switches the backdrop hue between 205 and 214', async () => {
    const launcher = await openOn(signInScreens.signedOut);
    const hue = () => launcher.page.locator('.backdrop').evaluate((e) => getComputedStyle(e).getPropertyValue('--hue').trim());
    expect(await hue()).toBe('205');
    await launcher.emit('signin', snapshot(2, signInScreens.signedIn));
    expect(await hue()).toBe('214');
    await launcher.emit('signin', snapshot(3, signInScreens.signedOut));
    expect(await hue()).toBe('205');
  });

  test('the canvas backing store follows the window size at most at twice the pixel ratio', async () => {
    const launcher = await openOn(signInScreens.signedOut);
    const size = () => launcher.page.locator('canvas.stars').evaluate((c: HTMLCanvasElement) => [c.width, c.height]);
    await expect.poll(size).toEqual([1060, 640]);
    await launcher.page.setViewportSize({ width: 900, height: 560 });
    await expect.poll(size).toEqual([900, 560]);
  });

  test('on a screen of pixel ratio 3 the backing store is twice the display size', async () => {
    const launcher = await suite.open({ pixelRatio: 3 });
    const size = () => launcher.page.locator('canvas.stars').evaluate((c: HTMLCanvasElement) => [c.width, c.height]);
    await expect.poll(size).toEqual([2120, 1280]);
  });
});

describe('spinner motion', () => {
  /** The spinner's turn now, as the angle of its computed transform in degrees. */
  function spinnerAngle(launcher: LauncherPage): Promise<number> {
    return launcher.page.locator('[data-screen="busy"] .spinner').evaluate((spinner: HTMLElement) => {
      const matrix = new DOMMatrix(getComputedStyle(spinner).transform);
      return (Math.atan2(matrix.b, matrix.a) * 180) / Math.PI;
    });
  }

  interface Case {
    name: string;
    reducedMotion: boolean;
    turns: boolean;
  }
  const cases: Case[] = [
    { name: 'it turns by default', reducedMotion: false, turns: true },
    { name: 'asked for reduced motion, it stands still', reducedMotion: true, turns: false },
  ];
  for (const c of cases) {
    test(`the busy card's spinner: ${c.name}`, async () => {
      const launcher = await suite.open({
        reducedMotion: c.reducedMotion,
        replies: { sign_in_view: snapshot(1, signInScreens.busy) },
      });
      await launcher.page.locator('[data-screen="busy"] .spinner').waitFor();
      const angles = new Set<number>();
      // A turn takes 0.8 s: samples over a second meet several angles of a turning spinner.
      for (let i = 0; i < 6; i++) {
        angles.add(Math.round(await spinnerAngle(launcher)));
        await launcher.page.waitForTimeout(170);
      }
      expect(angles.size > 1).toBe(c.turns);
    });
  }
});
