import { describe, expect, test } from 'vitest';
import type { ShellUpdateView } from '../../src/views';
import { BASE_POLICY, launcherSuite, pagePolicy, type BridgeOptions } from './harness';
import { decodePng, filledShare } from './pixels';
import {
  ember,
  installsView,
  merrow,
  quillon,
  serversView,
  shellView,
  signInScreens,
  snapshot,
  sorrel,
  workingInstall,
  startReplies,
} from './views';

const defaults = (): BridgeOptions => ({ replies: startReplies(signInScreens.signedOut, [merrow, sorrel]) });

const suite = launcherSuite(defaults);

describe('footer', () => {
  test('maker logo with the maker as its alternative text, then the version', async () => {
    const launcher = await suite.open();
    const footer = launcher.page.locator('footer');
    await footer.waitFor();
    const logo = footer.getByRole('img', { name: 'Greywick' });
    await expect.poll(() => logo.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth)).toBe(256);
    expect(await logo.evaluate((img: HTMLImageElement) => [img.width, img.height])).toEqual([64, 16]);
    expect(await footer.innerText()).toContain('Tarrow Launcher v0.1.437');
  });

  interface BadgeCase {
    kind: string;
    text: string;
    icon: string | null;
    tone: string | null;
  }
  const badgeCases: BadgeCase[] = [
    { kind: 'upToDate', text: 'Up to date', icon: 'lucide-check', tone: 'success' },
    { kind: 'checking', text: 'Checking for updates', icon: 'spinner', tone: 'dim' },
    { kind: 'downloading', text: 'Downloading update · 40%', icon: 'lucide-download', tone: 'dim' },
    { kind: 'ready', text: 'Update ready · restarts after sign-in', icon: 'lucide-rotate-cw', tone: 'accent' },
    { kind: 'readyAfterInstall', text: "Update ready · restarts when the game's install ends", icon: 'lucide-rotate-cw', tone: 'accent' },
    { kind: 'readyAfterGame', text: 'Update ready · restarts when the game closes', icon: 'lucide-rotate-cw', tone: 'accent' },
    { kind: 'installing', text: 'Restarting to update', icon: 'spinner', tone: 'accent' },
    { kind: 'failed', text: "Couldn't check for updates", icon: 'lucide-triangle-exclamation-point', tone: 'warning' },
    { kind: 'downloadFailed', text: "Couldn't download the update", icon: 'lucide-triangle-exclamation-point', tone: 'warning' },
    { kind: 'installFailed', text: "Couldn't install the update", icon: 'lucide-triangle-exclamation-point', tone: 'warning' },
    { kind: 'refused', text: 'Refused an update that failed its signature check', icon: 'lucide-shield-exclamation-point', tone: 'warning' },
    { kind: 'somethingNew', text: 'Not for this page', icon: null, tone: null },
    { kind: 'toString', text: 'Not for this page either', icon: null, tone: null },
  ];

  test('update badges by kind: icon, colour and text', async () => {
    const launcher = await suite.open();
    await launcher.page.locator('footer').waitFor();
    const badge = launcher.page.locator('footer .badge');
    for (const c of badgeCases) {
      const update: ShellUpdateView = { kind: c.kind, text: c.text, progress: c.kind === 'downloading' ? 0.4 : null };
      await launcher.emit('shell', shellView(update));
      if (c.icon === null) {
        expect(await badge.count(), c.kind).toBe(0);
        continue;
      }
      expect(await badge.innerText(), c.kind).toBe(c.text);
      expect(await badge.getAttribute('class'), c.kind).toBe(`badge tone-${c.tone}`);
      const marks = await badge.locator(':scope > svg, :scope > .spinner').evaluateAll((els) =>
        els.map((el) => (el.classList.contains('spinner') ? 'spinner' : [...el.classList].find((n) => n !== 'lucide'))),
      );
      expect(marks, c.kind).toEqual([c.icon]);
      expect(await badge.getByRole('progressbar').count(), c.kind).toBe(c.kind === 'downloading' ? 1 : 0);
    }
    await launcher.emit('shell', shellView(null));
    expect(await badge.count()).toBe(0);
  });

  interface ProgressCase {
    progress: number | null;
    percent: string;
  }
  const progressCases: ProgressCase[] = [
    { progress: null, percent: '0' },
    { progress: -0.2, percent: '0' },
    { progress: 0.4, percent: '40' },
    { progress: 1.5, percent: '100' },
  ];
  test('the download badge bar: absent progress is 0%, values are clamped to 0..100%', async () => {
    const launcher = await suite.open();
    await launcher.page.locator('footer').waitFor();
    const bar = launcher.page.locator('footer').getByRole('progressbar');
    for (const c of progressCases) {
      await launcher.emit('shell', shellView({ kind: 'downloading', text: 'Downloading update · 0%', progress: c.progress }));
      expect(await bar.getAttribute('aria-valuenow'), String(c.progress)).toBe(c.percent);
      expect(filledShare(decodePng(await bar.screenshot())), String(c.progress)).toBeCloseTo(Number(c.percent) / 100, 1);
      // The window column is zoomed by 1.1.
      const box = await bar.evaluate((b) => [b.getBoundingClientRect().width, b.getBoundingClientRect().height]);
      expect(box.map((side) => Math.round(side / 1.1))).toEqual([64, 3]);
    }
  });
});

describe('security policy', () => {
  test('the document is served with the launcher policy plus the script hash', async () => {
    const response = await fetch(`${suite.origin}/`);
    const policy = response.headers.get('content-security-policy') ?? '';
    expect(BASE_POLICY.length).toBe(207);
    expect(policy).toBe(pagePolicy());
    expect(policy).toMatch(/^default-src 'none'; script-src 'self' 'sha256-[A-Za-z0-9+/]{43}='; style-src 'self';/);
  });

  test('every screen draws without a console error or a policy violation, and violations would be seen', async () => {
    const launcher = await suite.open({ replies: { sign_in_view: snapshot(1, signInScreens.busy) } });
    const page = launcher.page;
    await page.locator('[data-screen="busy"]').waitFor();
    let revision = 1;
    for (const screen of [signInScreens.signedOut, signInScreens.waiting, signInScreens.unreachable]) {
      await launcher.emit('signin', snapshot(++revision, screen));
      await page.locator(`[data-screen="${screen.screen}"]`).waitFor();
    }
    await launcher.emit('signin', snapshot(++revision, signInScreens.signedIn));
    await launcher.emit('servers', snapshot(2, serversView([merrow, sorrel, quillon, ember])));
    await launcher.emit('installs', snapshot(1, installsView({ 'tarrow-merrow': workingInstall(0.5) })));
    await launcher.emit('shell', shellView({ kind: 'downloading', text: 'Downloading update · 50%', progress: 0.5 }));
    await page.locator('[data-play="installing"]').waitFor();
    await page.getByRole('button', { name: 'Account' }).click();
    await page.evaluate(() => document.fonts.ready.then(() => undefined));
    await expect.poll(() => page.evaluate(() => document.fonts.check('13px "Inter Variable"'))).toBe(true);
    await launcher.settle();
    expect(launcher.consoleErrors).toEqual([]);
    expect(await launcher.violations()).toEqual([]);

    // The policy is really in force: a style attribute written as markup is refused.
    await page.evaluate(() => document.body.insertAdjacentHTML('beforeend', '<div style="color: red"></div>'));
    await expect.poll(() => launcher.violations()).toEqual([expect.stringMatching(/^style-src/)]);
    launcher.errorsExpected = true;
  });
});

describe('screenshots', () => {
  test('signed out, waiting, servers and installing', async () => {
    const launcher = await suite.open({
      replies: {
        shell: shellView({ kind: 'upToDate', text: 'Up to date', progress: null }),
        servers_view: snapshot(1, serversView([merrow, sorrel, quillon, ember], 'tarrow-merrow')),
      },
    });
    const page = launcher.page;
    await page.locator('[data-screen="signedOut"]').waitFor();
    await launcher.screenshot('signed-out');

    await launcher.emit('signin', snapshot(2, signInScreens.waiting));
    await page.locator('[data-screen="waiting"]').waitFor();
    await launcher.screenshot('waiting');

    await launcher.emit('signin', snapshot(3, signInScreens.signedIn));
    await page.locator('[data-play="open"]').waitFor();
    await launcher.screenshot('servers');

    await launcher.emit('installs', snapshot(1, installsView({ 'tarrow-merrow': workingInstall(0.25) })));
    await launcher.emit('shell', shellView({ kind: 'downloading', text: 'Downloading update · 40%', progress: 0.4 }));
    await page.locator('[data-play="installing"]').waitFor();
    await launcher.screenshot('installing');
  });
});
