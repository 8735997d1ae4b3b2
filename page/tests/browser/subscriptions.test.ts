import { describe, expect, test } from 'vitest';
import { launcherSuite, type BridgeOptions } from './harness';
import {
  merrow,
  serverRow,
  serversView,
  shellView,
  signInScreens,
  snapshot,
  startReplies,
} from './views';

const defaults = (): BridgeOptions => ({ replies: startReplies(signInScreens.signedIn, [merrow]) });

const suite = launcherSuite(defaults);

const VIEW_COMMANDS = [
  ['signin', 'sign_in_view'],
  ['servers', 'servers_view'],
  ['play', 'play_view'],
  ['installs', 'installs_view'],
  ['shell', 'shell'],
] as const;

describe('start-up', () => {
  test('listens to all five views and asks for each view once its listener is registered', async () => {
    const launcher = await suite.open({ hold: ['plugin:event|listen'] });
    await launcher.waitForInvocation('plugin:event|listen', 5);
    const listens = await launcher.invocations('plugin:event|listen');
    expect(listens.map((i) => i.args.event).sort()).toEqual(['installs', 'play', 'servers', 'shell', 'signin']);
    for (const listen of listens) {
      expect(listen.args.target).toEqual({ kind: 'Any' });
      expect(typeof listen.args.handler).toBe('number');
    }
    // No view command goes out before its listen call has answered.
    for (const [, command] of VIEW_COMMANDS) expect(await launcher.invocations(command)).toEqual([]);

    await launcher.page.evaluate(() => {
      for (let n = 0; n < 5; n++) window.__nativeSide.reply('plugin:event|listen', null);
    });
    for (const [, command] of VIEW_COMMANDS) await launcher.waitForInvocation(command);
    for (const [, command] of VIEW_COMMANDS) {
      expect((await launcher.invocations(command)).map((i) => i.args)).toEqual([{}]);
    }
  });

  test('before any view arrives only the title-bar glyph is drawn', async () => {
    const launcher = await suite.open({ hold: ['shell', 'sign_in_view', 'servers_view', 'play_view', 'installs_view'] });
    await launcher.waitForInvocation('installs_view');
    await launcher.settle();
    const page = launcher.page;
    expect(await page.locator('.titlebar .glyph').count()).toBe(1);
    expect(await page.locator('button').count()).toBe(0);
    expect(await page.locator('main').innerText()).toBe('');
    expect(await page.locator('footer').count()).toBe(0);
    expect(await page.title()).toBe('');
  });

  test('signed in without a servers view: empty body, title bar with the account button, footer', async () => {
    const launcher = await suite.open({ hold: ['servers_view'] });
    await launcher.page.getByRole('button', { name: 'Account' }).waitFor();
    expect(await launcher.page.locator('main').innerText()).toBe('');
    expect(await launcher.page.locator('footer').innerText()).toContain('Tarrow Launcher v0.1.437');
  });

  test('a failed listen call is logged with its tag and that view is never asked for', async () => {
    const launcher = await suite.open({ failures: { 'plugin:event|listen': 'refused' } });
    launcher.errorsExpected = true;
    await expect.poll(() => launcher.consoleErrors.length).toBe(5);
    const tags = launcher.consoleErrors.map((text) => text.split(' ')[0]).sort();
    expect(tags).toEqual(['installs', 'play', 'servers', 'shell', 'signin']);
    await launcher.settle();
    for (const [, command] of VIEW_COMMANDS) expect(await launcher.invocations(command)).toEqual([]);
  });
});

describe('failed view commands', () => {
  interface Case {
    name: string;
    command: string;
    event: string;
    payload: unknown;
    drawn: string;
    consoleError: RegExp;
  }
  const cases: Case[] = [
    {
      name: 'a failed shell command is logged; the first "shell" event draws the frame',
      command: 'shell',
      event: 'shell',
      payload: shellView(),
      drawn: 'footer',
      consoleError: /^shell refused/,
    },
    {
      name: 'a failed servers_view leaves the servers absent until their first event',
      command: 'servers_view',
      event: 'servers',
      payload: snapshot(1, serversView([merrow])),
      drawn: '[data-server="tarrow-merrow"]',
      consoleError: /refused/,
    },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const launcher = await suite.open({ failures: { [c.command]: 'refused' } });
      launcher.errorsExpected = true;
      await expect.poll(() => launcher.consoleErrors.length).toBe(1);
      expect(launcher.consoleErrors[0]).toMatch(c.consoleError);
      expect(await launcher.page.locator(c.drawn).count()).toBe(0);
      await launcher.emit(c.event, c.payload);
      await launcher.page.locator(c.drawn).waitFor();
      expect(await launcher.violations()).toEqual([]);
    });
  }
});

describe('revision rule', () => {
  const eventView = serversView([serverRow('tarrow-event', 'Eventful')]);
  const replyView = serversView([serverRow('tarrow-reply', 'Replied')]);

  interface Case {
    name: string;
    event: string;
    command: string;
    eventPayload: unknown;
    replyPayload: unknown;
    shown: string;
    hidden: string;
  }
  const cases: Case[] = [
    {
      name: 'servers reply of revision 6 after an event of revision 7',
      event: 'servers',
      command: 'servers_view',
      eventPayload: snapshot(7, eventView),
      replyPayload: snapshot(6, replyView),
      shown: '[data-server="tarrow-event"]',
      hidden: '[data-server="tarrow-reply"]',
    },
    {
      name: 'servers reply of the same revision 7',
      event: 'servers',
      command: 'servers_view',
      eventPayload: snapshot(7, eventView),
      replyPayload: snapshot(7, replyView),
      shown: '[data-server="tarrow-event"]',
      hidden: '[data-server="tarrow-reply"]',
    },
    {
      name: 'sign-in reply of revision 6 after an event of revision 7',
      event: 'signin',
      command: 'sign_in_view',
      eventPayload: snapshot(7, signInScreens.waiting),
      replyPayload: snapshot(6, signInScreens.signedOut),
      shown: '[data-screen="waiting"]',
      hidden: '[data-screen="signedOut"]',
    },
  ];

  for (const c of cases) {
    test(`the event's view stays: ${c.name}`, async () => {
      const launcher = await suite.open({ hold: [c.command] });
      await launcher.waitForInvocation(c.command);
      await launcher.emit(c.event, c.eventPayload);
      await launcher.page.locator(c.shown).waitFor();
      await launcher.reply(c.command, c.replyPayload);
      expect(await launcher.page.locator(c.shown).count()).toBe(1);
      expect(await launcher.page.locator(c.hidden).count()).toBe(0);
    });
  }

  test('only a strictly greater revision replaces the held view, whichever way it comes', async () => {
    const launcher = await suite.open({ hold: ['servers_view'] });
    await launcher.waitForInvocation('servers_view');
    await launcher.reply('servers_view', snapshot(3, replyView));
    await launcher.page.locator('[data-server="tarrow-reply"]').waitFor();
    await launcher.emit('servers', snapshot(3, eventView));
    expect(await launcher.page.locator('[data-server="tarrow-event"]').count()).toBe(0);
    await launcher.emit('servers', snapshot(4, eventView));
    await launcher.page.locator('[data-server="tarrow-event"]').waitFor();
    await launcher.emit('servers', snapshot(2, replyView));
    expect(await launcher.page.locator('[data-server="tarrow-reply"]').count()).toBe(0);
  });
});

describe('window-frame view', () => {
  const version = (text: string) => ({ ...shellView(), version: text, title: `${text} title` });

  test('a "shell" event before the shell reply wins over the reply', async () => {
    const launcher = await suite.open({ hold: ['shell'] });
    await launcher.waitForInvocation('shell');
    await launcher.emit('shell', version('from the event'));
    await launcher.page.getByText('from the event', { exact: true }).waitFor();
    await launcher.reply('shell', version('from the reply'));
    expect(await launcher.page.locator('.version').innerText()).toBe('from the event');
    expect(await launcher.page.title()).toBe('from the event title');
  });

  test('the shell reply is drawn when no event came first', async () => {
    const launcher = await suite.open({ hold: ['shell'] });
    await launcher.reply('shell', version('from the reply'));
    await launcher.page.getByText('from the reply', { exact: true }).waitFor();
    expect(await launcher.page.title()).toBe('from the reply title');
  });

  test('of two "shell" events the last one wins', async () => {
    const launcher = await suite.open();
    await launcher.page.locator('.version').waitFor();
    await launcher.emit('shell', version('first'));
    await launcher.emit('shell', version('second'));
    expect(await launcher.page.locator('.version').innerText()).toBe('second');
    expect(await launcher.page.title()).toBe('second title');
    await launcher.emit('shell', version('first'));
    expect(await launcher.page.locator('.version').innerText()).toBe('first');
  });
});
