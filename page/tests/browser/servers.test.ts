import { describe, expect, test } from 'vitest';
import type { InstallRow, ServerRow, ServersView } from '../../src/views';
import { launcherSuite, type BridgeOptions, type LauncherPage } from './harness';
import { decodePng, filledShare } from './pixels';
import {
  ember,
  failedInstall,
  installsView,
  merrow,
  playView,
  quillon,
  serverRow,
  serversView,
  signInScreens,
  snapshot,
  sorrel,
  workingInstall,
  startReplies,
} from './views';

const defaults = (): BridgeOptions => ({ replies: startReplies(signInScreens.signedIn, [merrow, sorrel]) });

const suite = launcherSuite(defaults);

async function openServers(view: ServersView, extra: BridgeOptions['replies'] = {}): Promise<LauncherPage> {
  const launcher = await suite.open({ replies: { servers_view: snapshot(1, view), ...extra } });
  await launcher.page.locator('[data-play]').waitFor();
  // The installs view is drawn on the page's beat.
  await launcher.settle();
  return launcher;
}

async function selectedName(launcher: LauncherPage): Promise<string | null> {
  return launcher.page.locator('section.server-section').getAttribute('aria-label');
}

async function pressedCards(launcher: LauncherPage): Promise<string[]> {
  return launcher.page
    .locator('[data-server][aria-pressed="true"]')
    .evaluateAll((cards) => cards.map((card) => card.getAttribute('data-server') ?? ''));
}

describe('selection rule', () => {
  const alpha = serverRow('tarrow-alpha', 'Alpha');
  const zeta = serverRow('tarrow-zeta', 'Zeta');

  test('the suggested server is selected, else the first when the suggestion names no row', async () => {
    const suggested = await openServers(serversView([merrow, sorrel, alpha], 'tarrow-sorrel'));
    expect(await selectedName(suggested)).toBe('Sorrel');
    expect(await pressedCards(suggested)).toEqual(['tarrow-sorrel']);

    const unknown = await openServers(serversView([merrow, sorrel, alpha], 'tarrow-gone'));
    expect(await selectedName(unknown)).toBe('Merrow');
  });

  test('a pick wins over the suggestion, falls back while its row is gone and holds again when it returns', async () => {
    const launcher = await openServers(serversView([merrow, sorrel, alpha, zeta], 'tarrow-sorrel'));
    await launcher.page.locator('[data-server="tarrow-zeta"]').click();
    await launcher.settle();
    expect(await selectedName(launcher)).toBe('Zeta');

    await launcher.emit('servers', snapshot(2, serversView([merrow, sorrel, alpha, zeta], 'tarrow-merrow')));
    expect(await selectedName(launcher)).toBe('Zeta');

    await launcher.emit('servers', snapshot(3, serversView([merrow, sorrel, alpha], 'tarrow-alpha')));
    expect(await selectedName(launcher)).toBe('Alpha');

    await launcher.emit('servers', snapshot(4, serversView([merrow, sorrel, alpha], 'tarrow-nowhere')));
    expect(await selectedName(launcher)).toBe('Merrow');

    await launcher.emit('servers', snapshot(5, serversView([merrow, sorrel, alpha, zeta], 'tarrow-alpha')));
    expect(await selectedName(launcher)).toBe('Zeta');
  });

  test('signing out forgets the pick: the next servers screen starts from the suggestion', async () => {
    const launcher = await openServers(serversView([merrow, sorrel, alpha], 'tarrow-merrow'));
    await launcher.page.locator('[data-server="tarrow-alpha"]').click();
    await launcher.settle();
    expect(await selectedName(launcher)).toBe('Alpha');

    await launcher.emit('signin', snapshot(2, signInScreens.signedOut));
    expect(await launcher.page.locator('[data-server]').count()).toBe(0);
    await launcher.emit('signin', snapshot(3, signInScreens.signedIn));
    await launcher.page.locator('[data-play]').waitFor();
    expect(await selectedName(launcher)).toBe('Merrow');
  });

  test('an empty server list draws the rail alone', async () => {
    const launcher = await suite.open({ replies: { servers_view: snapshot(1, serversView([], '')) } });
    await launcher.page.getByText('Servers', { exact: true }).waitFor();
    expect(await launcher.page.locator('[data-play]').count()).toBe(0);
  });
});

describe('rail', () => {
  test('cards show glyph, name, kind with the lock of a hidden server, and dim unreachable ones', async () => {
    const launcher = await openServers(serversView([merrow, sorrel, quillon, ember]));
    const card = (id: string) => launcher.page.locator(`[data-server="${id}"]`);
    expect(await card('tarrow-sorrel').innerText()).toContain('Staging Server');
    expect(await card('tarrow-merrow').locator('.hex').innerText()).toBe('M');
    const lock = card('tarrow-quillon').getByRole('img', { name: 'Hidden: only its testers see it' });
    expect(await lock.count()).toBe(1);
    expect(await card('tarrow-sorrel').getByRole('img').count()).toBe(0);
    expect(await card('tarrow-quillon').locator('.status-dot').getAttribute('title')).toBe('Offline');

    const dimmed = await launcher.page
      .locator('[data-server].is-dimmed')
      .evaluateAll((cards) => cards.map((c) => c.getAttribute('data-server')));
    expect(dimmed).toEqual(['tarrow-quillon', 'tarrow-ember']);
  });

  test('fetching shows its text; a problem shows with a retry button that refreshes the servers', async () => {
    const view = serversView([merrow], 'tarrow-merrow', {
      fetching: 'Fetching the server list',
      problem: "Couldn't reach the server list. The launcher tries again every few minutes.",
    });
    const launcher = await openServers(view);
    const rail = launcher.page.locator('nav');
    expect(await rail.innerText()).toContain('Fetching the server list');
    expect(await rail.getByRole('alert').innerText()).toBe(view.problem);
    await rail.getByRole('button', { name: 'Try again' }).click();
    await launcher.waitForInvocation('refresh_servers');
    expect((await launcher.invocations('refresh_servers')).map((i) => i.args)).toEqual([{}]);

    await launcher.emit('servers', snapshot(2, serversView([merrow])));
    expect(await rail.getByRole('alert').count()).toBe(0);
    expect(await rail.innerText()).not.toContain('Fetching the server list');
  });
});

describe('selected server', () => {
  test('heading, facts with the status marker, client row and play bar come from the row', async () => {
    const launcher = await openServers(serversView([sorrel, merrow], 'tarrow-sorrel'));
    const section = launcher.page.getByRole('region', { name: 'Sorrel' });
    expect(await section.locator('h1').innerText()).toBe('TARROW');
    expect(await section.locator('h2').innerText()).toContain('Sorrel');
    expect(await section.locator('.kicker').innerText()).toBe('STAGING SERVER');
    expect(await section.locator('[data-status]').getAttribute('data-status')).toBe('downtime');
    const facts = await section.locator('.fact').allInnerTexts();
    expect(facts.map((f) => f.replace(/\s+/g, ' ').trim())).toEqual(['STATUS Downtime', 'BUILD 57', 'NEXT BUILD 58']);
    expect(await section.locator('[data-client]').innerText()).toBe('No client installed');
    expect(await section.locator('[data-client] button').count()).toBe(0);
  });

  test('open folder, repair and play invoke their commands with the server id', async () => {
    const launcher = await openServers(serversView([merrow]));
    const section = launcher.page.getByRole('region', { name: 'Merrow' });
    await section.getByRole('button', { name: 'Open folder' }).click();
    await section.getByRole('button', { name: 'Repair' }).click();
    await section.getByRole('button', { name: 'Play' }).click();
    await launcher.waitForInvocation('play');
    const sent = (await launcher.invocations()).filter((i) => ['open_folder', 'repair', 'play'].includes(i.command));
    expect(sent).toEqual([
      { command: 'open_folder', args: { server: 'tarrow-merrow' } },
      { command: 'repair', args: { server: 'tarrow-merrow' } },
      { command: 'play', args: { server: 'tarrow-merrow' } },
    ]);
  });

  interface PlayCase {
    name: string;
    row: ServerRow;
    marker: string;
    playIcon: boolean;
    warningIcon: boolean;
    enabled: boolean;
  }
  const playCases: PlayCase[] = [
    { name: 'open', row: merrow, marker: 'open', playIcon: true, warningIcon: false, enabled: true },
    { name: 'waiting', row: sorrel, marker: 'waiting', playIcon: false, warningIcon: false, enabled: false },
    { name: 'offline', row: quillon, marker: 'offline', playIcon: false, warningIcon: false, enabled: false },
    { name: 'unusable', row: ember, marker: 'unusable', playIcon: false, warningIcon: true, enabled: false },
    {
      name: 'waiting but enabled',
      row: { ...sorrel, play: { ...sorrel.play, enabled: true } },
      marker: 'waiting',
      playIcon: false,
      warningIcon: false,
      enabled: true,
    },
    {
      name: 'a kind this page does not know',
      row: { ...merrow, play: { ...merrow.play, kind: 'somethingNew' } },
      marker: 'somethingNew',
      playIcon: false,
      warningIcon: false,
      enabled: true,
    },
  ];
  for (const c of playCases) {
    test(`play bar of kind ${c.name}`, async () => {
      const launcher = await openServers(serversView([c.row]));
      const bar = launcher.page.locator('[data-play]');
      expect(await bar.getAttribute('data-play')).toBe(c.marker);
      expect(await bar.innerText()).toContain(c.row.play.title);
      expect(await bar.innerText()).toContain(c.row.play.note);
      const button = bar.getByRole('button', { name: c.row.play.button });
      expect(await button.isEnabled()).toBe(c.enabled);
      expect(await button.locator('.lucide-play').count()).toBe(c.playIcon ? 1 : 0);
      expect(await bar.locator('.play-warning').count()).toBe(c.warningIcon ? 1 : 0);
    });
  }

  test('the play view adds its running text and its problem', async () => {
    const launcher = await openServers(serversView([merrow]), {
      play_view: snapshot(1, playView("The game couldn't be started.", 2)),
    });
    const bar = launcher.page.locator('[data-play]');
    expect(await bar.innerText()).toContain('2 games are running');
    expect(await bar.getByRole('alert').innerText()).toBe("The game couldn't be started.");
  });
});

describe('install state', () => {
  async function openWithInstall(install: InstallRow, play = playView("The game couldn't be started.")): Promise<LauncherPage> {
    return openServers(serversView([merrow, sorrel]), {
      installs_view: snapshot(1, installsView({ 'tarrow-merrow': install })),
      play_view: snapshot(1, play),
    });
  }

  test('a working install disables repair and shows its texts, progress and busy button', async () => {
    const launcher = await openWithInstall(workingInstall(0.25));
    const bar = launcher.page.locator('[data-play]');
    expect(await bar.getAttribute('data-play')).toBe('installing');
    const text = await bar.innerText();
    expect(text).toContain('Updating to build 57');
    expect(text).toContain('150 MB of 600 MB · 5.0 MB/s · 2 min left');
    expect(text).not.toContain('Ready to play');
    expect(text).not.toContain("The game couldn't be started.");
    expect(await bar.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('25');
    const busy = bar.getByRole('button', { name: 'Updating' });
    expect(await busy.isDisabled()).toBe(true);
    expect(await busy.locator('.spinner').count()).toBe(1);
    const repair = launcher.page.locator('[data-client]').getByRole('button', { name: 'Repair' });
    expect(await repair.isDisabled()).toBe(true);
    expect(await launcher.page.locator('[data-client]').getByRole('button', { name: 'Open folder' }).isEnabled()).toBe(true);
  });

  test('the install state belongs to its own server only', async () => {
    const launcher = await openWithInstall(workingInstall(0.25));
    await launcher.page.locator('[data-server="tarrow-sorrel"]').click();
    await launcher.settle();
    expect(await launcher.page.locator('[data-play]').getAttribute('data-play')).toBe('waiting');
  });

  test("a failed install's problem replaces the play view's problem", async () => {
    const launcher = await openWithInstall(failedInstall());
    const bar = launcher.page.locator('[data-play]');
    expect(await bar.getAttribute('data-play')).toBe('open');
    expect(await bar.getByRole('alert').innerText()).toBe(
      "Couldn't reach the download. Check your connection, then press Play again.",
    );
    expect(await launcher.page.locator('[data-client]').getByRole('button', { name: 'Repair' }).isEnabled()).toBe(true);

    await launcher.emit('installs', snapshot(2, installsView()));
    expect(await bar.getByRole('alert').innerText()).toBe("The game couldn't be started.");
  });

  test("a working install's note: a new phase shows its note at once", async () => {
    const checking = (note: string) => ({ ...workingInstall(0.1, note), title: 'Checking build 57' });
    const launcher = await openWithInstall(checking('1.0 MB of 600 MB'));
    const note = launcher.page.locator('[data-play] .play-text > .dim');
    // Past half a second since the note was drawn, a new figure is drawn at once.
    await launcher.page.waitForTimeout(600);
    await launcher.emit('installs', snapshot(2, installsView({ 'tarrow-merrow': checking('2.0 MB of 600 MB') })));
    expect(await note.innerText()).toBe('2.0 MB of 600 MB');
    // Right after a figure, the next phase's title and note still come together.
    await launcher.emit('installs', snapshot(3, installsView({ 'tarrow-merrow': workingInstall(0.2, '0 B of 600 MB') })));
    expect(await launcher.page.locator('[data-play] .play-text > .strong').innerText()).toBe('Updating to build 57');
    expect(await note.innerText()).toBe('0 B of 600 MB');
  });

  test("a working install's figures are redrawn at most twice a second, ending on the newest, while the bar follows each", async () => {
    const launcher = await openWithInstall(workingInstall(0, '0 MB of 600 MB'));
    const burst = Array.from({ length: 30 }, (_, i) =>
      snapshot(2 + i, installsView({ 'tarrow-merrow': workingInstall((i + 1) / 100, `${i + 1} MB of 600 MB`) })),
    );
    // Thirty figures, one every 30 ms, sent from inside the page so that their spacing holds.
    const shown = await launcher.page.evaluate(async (snapshots) => {
      const note = document.querySelector('[data-play] .play-text > .dim')!;
      const changes: [number, string][] = [];
      new MutationObserver(() => changes.push([performance.now(), note.textContent ?? ''])).observe(note, {
        characterData: true,
        childList: true,
        subtree: true,
      });
      for (const next of snapshots) {
        window.__nativeSide.emit('installs', next);
        await new Promise((done) => setTimeout(done, 30));
      }
      await new Promise((done) => setTimeout(done, 800));
      return changes;
    }, burst);
    expect(shown.length).toBeGreaterThan(0);
    expect(shown.at(-1)![1]).toBe('30 MB of 600 MB');
    for (let i = 1; i < shown.length; i++) expect(shown[i][0] - shown[i - 1][0]).toBeGreaterThan(400);
    expect(await launcher.page.locator('[data-play]').getByRole('progressbar').getAttribute('aria-valuenow')).toBe('30');
  });

  interface ProgressCase {
    progress: number | null;
    percent: string;
    width: string;
  }
  const progressCases: ProgressCase[] = [
    { progress: -0.5, percent: '0', width: '0%' },
    { progress: 1.7, percent: '100', width: '100%' },
    { progress: null, percent: '0', width: '0%' },
    { progress: 0.333, percent: '33', width: '33.3%' },
  ];
  for (const c of progressCases) {
    test(`install progress ${c.progress} is drawn as ${c.width}`, async () => {
      const launcher = await openWithInstall(workingInstall(c.progress));
      const bar = launcher.page.locator('[data-play]').getByRole('progressbar');
      expect(await bar.getAttribute('aria-valuemin')).toBe('0');
      expect(await bar.getAttribute('aria-valuemax')).toBe('100');
      expect(await bar.getAttribute('aria-valuenow')).toBe(c.percent);
      expect(filledShare(decodePng(await bar.screenshot()))).toBeCloseTo(parseFloat(c.width) / 100, 2);
    });
  }
});
