import { writeFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, test } from 'vitest';
import { launcherSuite, screenshotDir, type BridgeOptions, type LauncherPage } from './harness';
import { decodePng, innerPixels, ringCover, type Picture } from './pixels';
import {
  installsView,
  merrow,
  quillon,
  serversView,
  signInScreens,
  snapshot,
  sorrel,
  startReplies,
  workingInstall,
} from './views';

const defaults = (): BridgeOptions => ({ replies: startReplies(signInScreens.signedOut, [merrow, sorrel]) });

const suite = launcherSuite(defaults);

/** The focused element as role and name: a server card by its id, others by label or text. */
async function focused(launcher: LauncherPage): Promise<string> {
  return launcher.page.evaluate(() => {
    const element = document.activeElement;
    if (!element || element === document.body) return 'body';
    const role = element.getAttribute('role') ?? element.tagName.toLowerCase();
    const name =
      element.getAttribute('data-server') ??
      element.getAttribute('aria-label') ??
      (element.textContent ?? '').replace(/\s+/g, ' ').trim();
    return `${role} ${name}`;
  });
}

/** Presses the key once per expected stop and checks where focus went each time. */
async function walk(launcher: LauncherPage, key: string, stops: string[]): Promise<void> {
  const reached: string[] = [];
  for (let i = 0; i < stops.length; i++) {
    await launcher.page.keyboard.press(key);
    await launcher.settle();
    reached.push(await focused(launcher));
  }
  expect(reached, `focus after each ${key}`).toEqual(stops);
}

async function press(launcher: LauncherPage, key: string): Promise<void> {
  await launcher.page.keyboard.press(key);
  await launcher.settle();
}

describe('keyboard alone', () => {
  test('signs in, selects a server, plays, uses the account menu and signs out', async () => {
    const launcher = await suite.open();
    const { page } = launcher;
    await page.locator('[data-screen="signedOut"]').waitFor();
    expect(await focused(launcher)).toBe('body');

    await walk(launcher, 'Tab', ['button Minimise', 'button Close', 'button Sign in']);
    await press(launcher, 'Enter');
    await launcher.waitForInvocation('sign_in');

    // Each new screen takes the focus its predecessor dropped.
    await launcher.emit('signin', snapshot(2, signInScreens.waiting));
    expect(await focused(launcher)).toBe('button Open the page again');
    await launcher.emit('signin', snapshot(3, signInScreens.signedIn));
    await page.locator('[data-play]').waitFor();
    expect(await focused(launcher)).toBe('button tarrow-merrow');

    const section = page.locator('section.server-section');
    await walk(launcher, 'Tab', ['button tarrow-sorrel']);
    await press(launcher, 'Space');
    expect(await section.getAttribute('aria-label')).toBe('Sorrel');
    await walk(launcher, 'Shift+Tab', ['button tarrow-merrow']);
    await press(launcher, 'Enter');
    expect(await section.getAttribute('aria-label')).toBe('Merrow');
    await walk(launcher, 'Tab', ['button tarrow-sorrel', 'button Open folder', 'button Repair', 'button Play']);
    await press(launcher, 'Enter');
    await launcher.waitForInvocation('play');
    expect((await launcher.invocations('play')).map((i) => i.args)).toEqual([{ server: 'tarrow-merrow' }]);

    await walk(launcher, 'Shift+Tab', [
      'button Repair',
      'button Open folder',
      'button tarrow-sorrel',
      'button tarrow-merrow',
      'button Close',
      'button Minimise',
      'button Account',
    ]);
    const account = page.getByRole('button', { name: 'Account' });
    const menu = page.getByRole('menu');

    await press(launcher, 'Enter');
    expect(await focused(launcher)).toBe('menuitem Sign out');
    expect(await account.getAttribute('aria-expanded')).toBe('true');
    await press(launcher, 'Escape');
    expect(await menu.count()).toBe(0);
    expect(await account.getAttribute('aria-expanded')).toBe('false');
    expect(await focused(launcher)).toBe('button Account');

    await press(launcher, 'ArrowDown');
    expect(await focused(launcher)).toBe('menuitem Sign out');
    // One item: the arrows wrap round to it.
    await walk(launcher, 'ArrowUp', ['menuitem Sign out']);
    await walk(launcher, 'ArrowDown', ['menuitem Sign out']);
    await walk(launcher, 'Tab', ['button Minimise']);
    expect(await menu.count(), 'tabbing out closes the menu').toBe(0);

    await walk(launcher, 'Shift+Tab', ['button Account']);
    await press(launcher, 'Space');
    expect(await focused(launcher)).toBe('menuitem Sign out');
    await press(launcher, 'Enter');
    await launcher.waitForInvocation('sign_out');
    expect(await menu.count()).toBe(0);
    expect(await focused(launcher)).toBe('button Account');

    // A screen with nothing to focus keeps the focus dropped for the next one.
    await launcher.emit('signin', snapshot(4, signInScreens.busy));
    expect(await focused(launcher)).toBe('body');
    await launcher.emit('signin', snapshot(5, signInScreens.signedOut));
    expect(await focused(launcher)).toBe('button Sign in');
    expect(await launcher.invocations('sign_out')).toHaveLength(1);
  });

  test('an empty server list takes the dropped focus on its heading, out of the Tab order', async () => {
    const launcher = await suite.open({ replies: { servers_view: snapshot(1, serversView([], '')) } });
    await launcher.page.locator('[data-screen="signedOut"]').waitFor();
    await walk(launcher, 'Tab', ['button Minimise', 'button Close', 'button Sign in']);
    await launcher.emit('signin', snapshot(2, signInScreens.signedIn));
    expect(await focused(launcher)).toBe('h2 Servers');
    expect(await launcher.page.locator('h2.rail-title').getAttribute('tabindex')).toBe('-1');
    await walk(launcher, 'Shift+Tab', ['button Close']);
  });

  test('a view that arrives while focus is elsewhere leaves focus where it is', async () => {
    const launcher = await suite.open();
    await launcher.page.locator('[data-screen="signedOut"]').waitFor();
    await walk(launcher, 'Tab', ['button Minimise']);
    await launcher.emit('signin', snapshot(2, signInScreens.signedIn));
    await launcher.page.locator('[data-play]').waitFor();
    expect(await focused(launcher)).toBe('button Minimise');
  });
});

interface DisabledByPress {
  name: string;
  button: string;
  command: string;
  /** The views the press brings, each with the place focus must keep. */
  after: { event: string; payload: unknown; focus: string }[];
}

const merrowStarting = {
  ...merrow,
  play: { ...merrow.play, kind: 'starting', title: 'Starting Tarrow', button: 'Starting', enabled: false },
};

const disabledByPress: DisabledByPress[] = [
  {
    name: 'Play, then the game starting',
    button: 'Play',
    command: 'play',
    after: [
      { event: 'servers', payload: snapshot(2, serversView([merrowStarting, sorrel])), focus: 'strong Starting Tarrow' },
      { event: 'servers', payload: snapshot(3, serversView([merrow, sorrel])), focus: 'strong Ready to play' },
    ],
  },
  {
    name: 'Play, then an install',
    button: 'Play',
    command: 'play',
    after: [
      {
        event: 'installs',
        payload: snapshot(2, installsView({ 'tarrow-merrow': workingInstall(0.1) })),
        focus: 'strong Updating to build 57',
      },
      { event: 'installs', payload: snapshot(3, installsView({})), focus: 'strong Ready to play' },
    ],
  },
  {
    name: 'Repair, then its install',
    button: 'Repair',
    command: 'repair',
    after: [
      {
        event: 'installs',
        payload: snapshot(2, installsView({ 'tarrow-merrow': workingInstall(null) })),
        focus: 'strong Updating to build 57',
      },
      {
        event: 'installs',
        payload: snapshot(3, installsView({ 'tarrow-merrow': workingInstall(0.5) })),
        focus: 'strong Updating to build 57',
      },
      { event: 'installs', payload: snapshot(4, installsView({})), focus: 'strong Ready to play' },
    ],
  },
];

describe('a button the keyboard pressed turns disabled', () => {
  for (const c of disabledByPress) {
    test(`${c.name}: focus stays on the play bar`, async () => {
      const launcher = await suite.open({ replies: startReplies(signInScreens.signedIn, [merrow, sorrel]) });
      const { page } = launcher;
      await page.locator('[data-play]').waitFor();
      await walk(launcher, 'Shift+Tab', ['button Play', ...(c.button === 'Repair' ? ['button Repair'] : [])]);
      await press(launcher, 'Enter');
      await launcher.waitForInvocation(c.command);
      for (const step of c.after) {
        await launcher.emit(step.event, step.payload);
        expect(await focused(launcher), `after ${step.event} ${JSON.stringify(step.payload).slice(0, 60)}`).toBe(step.focus);
      }
      // The status text is no Tab stop; Tab goes on from the play bar.
      expect(await page.locator('.play-text > strong[tabindex="0"]').count()).toBe(0);
    });
  }
});

interface RingState {
  name: string;
  options: BridgeOptions;
  ready: string;
  /** The Tab stops from the start, each checked for its ring. */
  stops: string[];
}

const installing = {
  servers_view: snapshot(1, serversView([merrow, sorrel, quillon], 'tarrow-merrow', { problem: "Couldn't reach the server list." })),
  sign_in_view: snapshot(1, signInScreens.signedIn),
};

const ringStates: RingState[] = [
  {
    name: 'signed-out',
    options: {},
    ready: '[data-screen="signedOut"]',
    stops: ['button Minimise', 'button Close', 'button Sign in'],
  },
  {
    name: 'waiting',
    options: { replies: { sign_in_view: snapshot(1, signInScreens.waiting) } },
    ready: '[data-screen="waiting"]',
    stops: ['button Minimise', 'button Close', 'button Open the page again', 'button Cancel'],
  },
  {
    name: 'unreachable',
    options: { replies: { sign_in_view: snapshot(1, signInScreens.unreachable) } },
    ready: '[data-screen="unreachable"]',
    stops: ['button Minimise', 'button Close', 'button Try again', 'button Sign out'],
  },
  {
    name: 'servers',
    options: { replies: installing },
    ready: '[data-play]',
    stops: [
      'button Account',
      'button Minimise',
      'button Close',
      'button tarrow-merrow',
      'button tarrow-sorrel',
      'button tarrow-quillon',
      'button Try again',
      'button Open folder',
      'button Repair',
      'button Play',
    ],
  },
];

/** The area a focused control's screenshot shows: the control and a margin round it. */
function around(box: { x: number; y: number; width: number; height: number }, picture: Picture) {
  const margin = 12;
  const x = Math.max(0, Math.floor(box.x) - margin);
  const y = Math.max(0, Math.floor(box.y) - margin);
  return {
    x,
    y,
    width: Math.min(picture.width - x, Math.ceil(box.width) + 2 * margin),
    height: Math.min(picture.height - y, Math.ceil(box.height) + 2 * margin),
  };
}

async function openStill(options: BridgeOptions, ready: string): Promise<LauncherPage> {
  // A still backdrop, so that only focus changes the pixels.
  const launcher = await suite.open({ ...options, reducedMotion: true });
  await launcher.page.locator(ready).waitFor();
  await launcher.page.evaluate(() => document.fonts.ready.then(() => undefined));
  await launcher.settle();
  return launcher;
}

/** Screenshots the focused control into the build's screenshots and checks its ring against the unfocused window. */
async function expectRing(launcher: LauncherPage, file: string, unfocused: Picture): Promise<void> {
  const { page } = launcher;
  const stop = await focused(launcher);
  const box = await page.locator(':focus').boundingBox();
  if (!box) throw new Error(`${stop} is not laid out`);
  const after = decodePng(await page.screenshot());
  const dir = join(screenshotDir, 'focus');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, `${file}-${stop.replace(/[^\w]+/g, '-').toLowerCase()}.png`), await page.screenshot({ clip: around(box, after) }));
  const cover = ringCover(unfocused, after, innerPixels(box));
  for (const [side, share] of Object.entries(cover)) expect(share, `${stop}: ring on the ${side}`).toBeGreaterThanOrEqual(0.6);
}

describe('focus ring', () => {
  for (const state of ringStates) {
    test(`${state.name}: each control shows a ring on every side when it has keyboard focus`, async () => {
      const launcher = await openStill(state.options, state.ready);
      const unfocused = decodePng(await launcher.page.screenshot());
      for (const stop of state.stops) {
        await press(launcher, 'Tab');
        expect(await focused(launcher)).toBe(stop);
        await expectRing(launcher, state.name, unfocused);
      }
    });
  }

  test('the account menu item shows a ring by keyboard and none when a pointer opened the menu', async () => {
    const launcher = await openStill({ replies: installing }, '[data-play]');
    const { page } = launcher;
    await page.getByRole('button', { name: 'Account' }).click();
    await page.mouse.move(500, 400);
    await launcher.settle();
    expect(await focused(launcher)).toBe('menuitem Sign out');
    const unfocused = decodePng(await page.screenshot());
    await press(launcher, 'Escape');
    await press(launcher, 'Enter');
    expect(await focused(launcher)).toBe('menuitem Sign out');
    await expectRing(launcher, 'account-menu', unfocused);
  });

  test('the busy play button, disabled, is no Tab stop', async () => {
    const launcher = await suite.open({
      replies: { ...installing, installs_view: snapshot(1, installsView({ 'tarrow-merrow': workingInstall(0.4) })) },
    });
    await launcher.page.locator('[data-play="installing"]').waitFor();
    await walk(launcher, 'Shift+Tab', ['button Open folder']);
  });
});

describe('pointer', () => {
  const noRing = (launcher: LauncherPage) =>
    launcher.page.evaluate(() => [...document.querySelectorAll(':focus-visible')].map((e) => e.outerHTML.slice(0, 80)));

  test('a click focuses without a ring, and so does the focus a screen change hands on', async () => {
    const launcher = await suite.open({ replies: { servers_view: snapshot(1, serversView([merrow, sorrel, quillon])) } });
    const { page } = launcher;
    await page.locator('[data-screen="signedOut"]').waitFor();
    for (const name of ['Minimise', 'Close']) {
      await page.getByRole('button', { name }).click();
      expect(await noRing(launcher), name).toEqual([]);
    }
    await page.getByRole('button', { name: 'Sign in' }).click();
    expect(await focused(launcher)).toBe('button Sign in');
    expect(await noRing(launcher)).toEqual([]);
    await launcher.emit('signin', snapshot(2, signInScreens.waiting));
    expect(await focused(launcher)).toBe('button Open the page again');
    expect(await noRing(launcher)).toEqual([]);

    await launcher.emit('signin', snapshot(3, signInScreens.signedIn));
    await page.locator('[data-play]').waitFor();
    for (const selector of ['[data-server="tarrow-sorrel"]', '[data-server="tarrow-merrow"]']) {
      await page.locator(selector).click();
      expect(await noRing(launcher), selector).toEqual([]);
    }
    for (const name of ['Open folder', 'Repair', 'Play']) {
      await page.getByRole('button', { name }).click();
      expect(await noRing(launcher), name).toEqual([]);
    }

    await page.getByRole('button', { name: 'Account' }).click();
    await launcher.settle();
    expect(await focused(launcher)).toBe('menuitem Sign out');
    expect(await noRing(launcher)).toEqual([]);
    await page.getByRole('menuitem', { name: 'Sign out' }).click();
    await launcher.waitForInvocation('sign_out');
    await launcher.emit('signin', snapshot(4, signInScreens.signedOut));
    expect(await focused(launcher)).toBe('button Sign in');
    expect(await noRing(launcher)).toEqual([]);
  });
});
