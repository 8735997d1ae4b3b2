import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { describe, expect, test } from 'vitest';
import type { ShellUpdateView, SignInView } from '../../src/views';
import { launcherSuite, type BridgeOptions, type LauncherPage } from './harness';
import {
  ember,
  failedInstall,
  installsView,
  merrow,
  playView,
  quillon,
  serversView,
  shellView,
  signInScreens,
  snapshot,
  sorrel,
  startReplies,
  workingInstall,
} from './views';

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

const defaults = (): BridgeOptions => ({ replies: startReplies(signInScreens.signedIn, [merrow, sorrel, quillon, ember]) });

const suite = launcherSuite(defaults);

interface Finding {
  rule: string;
  impact: string;
  nodes: string[];
}

interface Audit {
  /** Serious and critical findings. */
  findings: Finding[];
  /** The wanted findings, left out of `findings`. */
  excused: string[];
}

/**
 * Runs axe-core over the whole document, experimental rules included. The
 * account button is named "Account" while it shows the address: that mismatch
 * is wanted, the name says what the button opens.
 */
async function audit(launcher: LauncherPage): Promise<Audit> {
  // Through the debugging protocol, which the page's script policy does not govern.
  await launcher.page.evaluate(axeSource);
  return launcher.page.evaluate(async () => {
    const axe = (window as unknown as { axe: typeof import('axe-core') }).axe;
    const experimental = axe.getRules(['experimental']).map((rule) => rule.ruleId);
    const results = await axe.run(document, {
      rules: Object.fromEntries(experimental.map((id) => [id, { enabled: true }])),
      resultTypes: ['violations'],
      elementRef: true,
    });
    const wanted = (rule: string, element: Element | undefined) =>
      rule === 'label-content-name-mismatch' && element?.classList.contains('account-button') === true;
    const serious = results.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
    return {
      findings: serious
        .map((v) => ({
          rule: v.id,
          impact: v.impact ?? '',
          nodes: v.nodes.filter((n) => !wanted(v.id, n.element)).map((n) => n.html.slice(0, 120)),
        }))
        .filter((f) => f.nodes.length > 0),
      excused: serious.flatMap((v) => v.nodes.filter((n) => wanted(v.id, n.element)).map(() => v.id)),
    };
  });
}

interface State {
  name: string;
  replies: BridgeOptions['replies'];
  hold?: string[];
  ready: string;
  /** What the user does before the check. */
  act?: (launcher: LauncherPage) => Promise<void>;
}

const signInState = (name: string, view: SignInView): State => ({
  name,
  replies: { sign_in_view: snapshot(1, view) },
  ready: `[data-screen="${view.screen}"]`,
});

const badgeState = (update: ShellUpdateView): State => ({
  name: `footer badge ${update.kind}`,
  replies: { shell: shellView(update) },
  ready: 'footer .badge',
});

const states: State[] = [
  signInState('busy', signInScreens.busy),
  signInState('signed out', signInScreens.signedOut),
  signInState('signed out with a problem', { ...signInScreens.signedOut, problem: "Couldn't sign you in." }),
  signInState('waiting', signInScreens.waiting),
  signInState('unreachable', signInScreens.unreachable),
  signInState('an unknown screen', { screen: 'somethingNew' }),
  {
    name: 'signed in before the servers view',
    replies: {},
    hold: ['servers_view'],
    ready: '.account-button',
  },
  { name: 'servers', replies: {}, ready: '[data-play="open"]' },
  ...[sorrel, quillon, ember].map(
    (row): State => ({
      name: `servers with ${row.name} selected`,
      replies: {},
      ready: '[data-play]',
      act: async (launcher) => {
        await launcher.page.locator(`[data-server="${row.id}"]`).click();
        await launcher.page.locator(`[data-play="${row.play.kind}"]`).waitFor();
      },
    }),
  ),
  {
    name: 'rail fetching with a problem, games running with a problem',
    replies: {
      servers_view: snapshot(1, serversView([merrow, sorrel], 'tarrow-merrow', {
        fetching: 'Fetching the server list',
        problem: "Couldn't reach the server list. The launcher tries again every few minutes.",
      })),
      play_view: snapshot(1, playView("The game couldn't be started.", 2)),
    },
    ready: '.rail-fetching',
  },
  {
    name: 'install working',
    replies: { installs_view: snapshot(1, installsView({ 'tarrow-merrow': workingInstall(0.4) })) },
    ready: '[data-play="installing"]',
  },
  {
    name: 'install failed',
    replies: { installs_view: snapshot(1, installsView({ 'tarrow-merrow': failedInstall() })) },
    ready: '[data-play="open"] [role="alert"]',
  },
  { name: 'empty server list', replies: { servers_view: snapshot(1, serversView([], '')) }, ready: '.rail-title' },
  {
    name: 'account menu open',
    replies: {},
    ready: '[data-play]',
    act: async (launcher) => {
      await launcher.page.getByRole('button', { name: 'Account' }).click();
      await launcher.page.getByRole('menu').waitFor();
    },
  },
  badgeState({ kind: 'checking', text: 'Checking for updates', progress: null }),
  badgeState({ kind: 'downloading', text: 'Downloading update · 40%', progress: 0.4 }),
  badgeState({ kind: 'refused', text: 'Refused an update that failed its signature check', progress: null }),
];

describe('axe-core', () => {
  for (const state of states) {
    test(`${state.name}: no serious or critical findings`, async () => {
      const launcher = await suite.open({ replies: state.replies, hold: state.hold });
      await launcher.page.locator(state.ready).first().waitFor();
      await state.act?.(launcher);
      await launcher.settle();
      expect((await audit(launcher)).findings).toEqual([]);
    });
  }

  test('the one wanted finding is still found: the account button named "Account" beside the address', async () => {
    const launcher = await suite.open();
    await launcher.page.locator('.account-button').waitFor();
    expect((await audit(launcher)).excused).toEqual(['label-content-name-mismatch']);
  });

  test('the progress bars are named by the texts beside them', async () => {
    const launcher = await suite.open({
      replies: {
        shell: shellView({ kind: 'downloading', text: 'Downloading update · 40%', progress: 0.4 }),
        installs_view: snapshot(1, installsView({ 'tarrow-merrow': workingInstall(0.25) })),
      },
    });
    await launcher.page.locator('[data-play="installing"]').waitFor();
    const bars = launcher.page.getByRole('progressbar');
    expect(await launcher.page.getByRole('progressbar', { name: 'Updating to build 57' }).count()).toBe(1);
    expect(await launcher.page.getByRole('progressbar', { name: 'Downloading update · 40%' }).count()).toBe(1);
    expect(await bars.count()).toBe(2);
  });

  test('status texts are live regions, and a server card is read by its name', async () => {
    const launcher = await suite.open({
      replies: {
        servers_view: snapshot(1, serversView([merrow, quillon], 'tarrow-merrow', { fetching: 'Fetching the server list' })),
        play_view: snapshot(1, playView(null, 1)),
      },
    });
    const { page } = launcher;
    await page.locator('[data-play]').waitFor();
    const statuses = await page.getByRole('status').allInnerTexts();
    expect(statuses).toEqual(['Fetching the server list', 'A game is running', 'Up to date']);
    expect(await page.getByRole('button', { name: 'Merrow Online', exact: true }).count()).toBe(1);
    expect(await page.getByRole('button', { name: 'Quillon Internal Test Server Hidden: only its testers see it Offline', exact: true }).count()).toBe(1);
  });
});
