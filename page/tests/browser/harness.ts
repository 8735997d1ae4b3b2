// Serves the built page under the launcher's security policy and plays the
// native side's bridge inside Debian's Chromium.
import { createHash } from 'node:crypto';
import { accessSync, constants, mkdirSync, readFileSync, statSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { delimiter, dirname, extname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, expect } from 'vitest';
import { BEAT_MS } from '../../src/beat';

const pageRoot = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const distDir = resolve(process.env.TARROW_PAGE_DIST ?? join(pageRoot, 'dist'));
export const screenshotDir = resolve(process.env.TARROW_PAGE_SCREENSHOTS ?? join(pageRoot, 'test-results/screenshots'));

export const BASE_POLICY =
  "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; font-src 'self'; " +
  "connect-src ipc: http://ipc.localhost; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

const CONTENT_TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
};

export function findChromium(): string {
  const configured = process.env.TARROW_PAGE_CHROMIUM;
  if (configured) return configured;
  for (const dir of (process.env.PATH ?? '').split(delimiter).filter(Boolean)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = join(dir, name);
      try {
        accessSync(candidate, constants.X_OK);
        if (statSync(candidate).isFile()) return candidate;
      } catch {
        // not here
      }
    }
  }
  throw new Error('chromium was not found on PATH; run tools/setup.sh or set TARROW_PAGE_CHROMIUM');
}

export function builtScriptPath(): string {
  const html = readFileSync(join(distDir, 'index.html'), 'utf8');
  const src = /<script type="module" crossorigin src="([^"]+)"/.exec(html)?.[1];
  if (!src) throw new Error(`no module script in ${distDir}/index.html; build the page first`);
  return join(distDir, src);
}

/** The policy the shell sends with an HTML document: the base policy plus the script's hash. */
export function pagePolicy(): string {
  const hash = createHash('sha256').update(readFileSync(builtScriptPath())).digest('base64');
  return BASE_POLICY.replace("script-src 'self'", `script-src 'self' 'sha256-${hash}'`);
}

export interface PageServer {
  origin: string;
  close(): Promise<void>;
}

/** Serves dist the way the shell does: unknown paths fall back to the document. */
export async function servePage(): Promise<PageServer> {
  const policy = pagePolicy();
  const read = (path: string): Buffer | undefined => {
    const file = join(distDir, path);
    if (!file.startsWith(distDir + '/')) return undefined;
    try {
      return statSync(file).isFile() ? readFileSync(file) : undefined;
    } catch {
      return undefined;
    }
  };
  const server: Server = createServer((request, response) => {
    let path = decodeURIComponent(new URL(request.url ?? '/', 'http://page').pathname).replace(/\/$/, '');
    if (path === '') path = '/index.html';
    const candidates = [path, `${path}.html`, `${path}/index.html`, '/index.html'];
    const key = candidates.find((candidate) => read(candidate) !== undefined) ?? '/index.html';
    const body = read(key) ?? Buffer.alloc(0);
    const headers: Record<string, string> = { 'Content-Type': CONTENT_TYPES[extname(key)] ?? 'application/octet-stream' };
    if (key.endsWith('.html')) headers['Content-Security-Policy'] = policy;
    response.writeHead(200, headers);
    response.end(body);
  });
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise<void>((done) => server.close(() => done())),
  };
}

export async function launchChromium(): Promise<Browser> {
  return chromium.launch({
    executablePath: findChromium(),
    headless: true,
    args: [
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

export interface BridgeOptions {
  /** Commands whose replies wait until the test gives them. */
  hold?: string[];
  /** Commands that answer at once with these values. */
  replies?: Record<string, unknown>;
  /** Commands whose promises reject with this text. */
  failures?: Record<string, string>;
  /** The screen's device-pixel ratio; 1 unless given. */
  pixelRatio?: number;
  /** Whether the desktop asks for reduced motion; it does not unless given. */
  reducedMotion?: boolean;
  /** Scripts the shell adds to every document after its bridge, in order. */
  scripts?: string[];
}

export interface Invocation {
  command: string;
  args: Record<string, unknown>;
}

/**
 * The shell's injected bridge, as the page sees it. Listen and unlisten keep a
 * listener table; events are delivered through runCallback as the native side does.
 */
function installBridge(options: BridgeOptions): void {
  const hold = new Set(options.hold ?? []);
  const replies = options.replies ?? {};
  const failures = options.failures ?? {};
  const callbacks = new Map<number, { fn: (value: unknown) => void; once: boolean }>();
  const listeners: { event: string; eventId: number; handler: number; dropped: boolean }[] = [];
  const waiting = new Map<string, { resolve: (value: unknown) => void; reject: (reason: unknown) => void }[]>();
  const invocations: { command: string; args: Record<string, unknown> }[] = [];
  const violations: string[] = [];
  let nextCallback = 1;
  let nextEventId = 1;
  const copy = <T,>(value: T): T => (value === undefined ? value : JSON.parse(JSON.stringify(value)));

  document.addEventListener(
    'securitypolicyviolation',
    (event) => violations.push(`${event.violatedDirective} ${event.blockedURI}`),
    true,
  );

  const bridge = {
    invoke(command: string, args: Record<string, unknown>): Promise<unknown> {
      invocations.push({ command, args: copy(args) });
      if (Object.hasOwn(failures, command)) return Promise.reject(failures[command]);
      let answer: () => unknown = () => (Object.hasOwn(replies, command) ? copy(replies[command]) : null);
      if (command === 'plugin:event|listen') {
        const eventId = nextEventId++;
        listeners.push({ event: String(args.event), eventId, handler: Number(args.handler), dropped: false });
        answer = () => eventId;
      } else if (command === 'plugin:event|unlisten') {
        const at = listeners.findIndex((l) => l.event === args.event && l.eventId === args.eventId);
        if (at >= 0) listeners.splice(at, 1);
      }
      if (!hold.has(command)) return Promise.resolve(answer());
      // A held listen call still answers with its own event id, whatever the test replies.
      const held = command === 'plugin:event|listen';
      return new Promise((resolve, reject) => {
        const queue = waiting.get(command) ?? [];
        queue.push({ resolve: (value) => resolve(held ? answer() : value), reject });
        waiting.set(command, queue);
      });
    },
    registerCallback(fn: (value: unknown) => void, once = false): number {
      const id = nextCallback++;
      callbacks.set(id, { fn, once });
      return id;
    },
    unregisterCallback(id: number): void {
      callbacks.delete(id);
    },
    runCallback(id: number, value: unknown): void {
      const callback = callbacks.get(id);
      if (!callback) return;
      if (callback.once) callbacks.delete(id);
      callback.fn(value);
    },
    unregisterListener(event: string, eventId: number): void {
      for (const l of listeners) if (l.event === event && l.eventId === eventId) l.dropped = true;
    },
  };
  Object.defineProperty(window, '__LAUNCHER__', { value: bridge });

  Object.defineProperty(window, '__nativeSide', {
    value: {
      invocations,
      violations,
      emit(event: string, payload: unknown): number {
        let delivered = 0;
        for (const l of listeners.filter((x) => x.event === event && !x.dropped)) {
          bridge.runCallback(l.handler, { event, id: l.eventId, payload: copy(payload) });
          delivered++;
        }
        return delivered;
      },
      reply(command: string, value: unknown): boolean {
        const next = waiting.get(command)?.shift();
        next?.resolve(copy(value));
        return next !== undefined;
      },
      refuse(command: string, reason: string): boolean {
        const next = waiting.get(command)?.shift();
        next?.reject(reason);
        return next !== undefined;
      },
      listening(event: string): number {
        return listeners.filter((l) => l.event === event && !l.dropped).length;
      },
    },
  });
}

interface NativeSide {
  invocations: Invocation[];
  violations: string[];
  emit(event: string, payload: unknown): number;
  reply(command: string, value: unknown): boolean;
  refuse(command: string, reason: string): boolean;
  listening(event: string): number;
}

declare global {
  interface Window {
    __nativeSide: NativeSide;
  }
}

/** One page load with its bridge, its console and its policy violations. */
export class LauncherPage {
  readonly consoleErrors: string[] = [];
  errorsExpected = false;

  private constructor(
    readonly context: BrowserContext,
    readonly page: Page,
  ) {
    page.on('console', (message) => {
      if (message.type() === 'error') this.consoleErrors.push(message.text());
    });
    page.on('pageerror', (error) => this.consoleErrors.push(`page error: ${error.message}`));
  }

  static async open(browser: Browser, origin: string, options: BridgeOptions = {}): Promise<LauncherPage> {
    const context = await browser.newContext({
      viewport: { width: 1060, height: 640 },
      deviceScaleFactor: options.pixelRatio ?? 1,
      reducedMotion: options.reducedMotion ? 'reduce' : 'no-preference',
    });
    // Well inside the test's own time limit, so that a missing element says which.
    context.setDefaultTimeout(10_000);
    await context.addInitScript(installBridge, options);
    for (const content of options.scripts ?? []) await context.addInitScript({ content });
    const launcher = new LauncherPage(context, await context.newPage());
    await launcher.page.goto(`${origin}/index.html`);
    return launcher;
  }

  async close(): Promise<void> {
    await this.context.close();
  }

  /** Waits until the page has registered its listener for the event. */
  async waitForListener(event: string): Promise<void> {
    await this.page.waitForFunction((name) => window.__nativeSide.listening(name) > 0, event);
  }

  async emit(event: string, payload: unknown): Promise<void> {
    await this.waitForListener(event);
    await this.page.evaluate(([name, value]) => window.__nativeSide.emit(name as string, value), [event, payload] as const);
    await this.settle();
  }

  /** Answers the oldest held call of the command, once the page has made it. */
  async reply(command: string, value: unknown): Promise<void> {
    await this.waitForInvocation(command);
    const answered = await this.page.evaluate(
      ([name, reply]) => window.__nativeSide.reply(name as string, reply),
      [command, value] as const,
    );
    if (!answered) throw new Error(`no held call of ${command} to answer`);
    await this.settle();
  }

  async invocations(command?: string): Promise<Invocation[]> {
    const all = await this.page.evaluate(() => window.__nativeSide.invocations);
    return command === undefined ? all : all.filter((i) => i.command === command);
  }

  async waitForInvocation(command: string, count = 1): Promise<void> {
    await this.page.waitForFunction(
      ([name, n]) => window.__nativeSide.invocations.filter((i) => i.command === name).length >= (n as number),
      [command, count] as const,
    );
  }

  async violations(): Promise<string[]> {
    return this.page.evaluate(() => window.__nativeSide.violations);
  }

  /** Lets every pending reply, event handler and render run: two frames go by. */
  /**
   * Waits until what was handed to the page is drawn: the installs view waits
   * for the page's next beat, which can be a little more than a beat away.
   */
  async settle(): Promise<void> {
    await this.page.evaluate(
      (beatMs) =>
        new Promise<void>((done) =>
          setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(() => done())), beatMs),
        ),
      2 * BEAT_MS,
    );
  }

  async screenshot(name: string): Promise<void> {
    mkdirSync(screenshotDir, { recursive: true });
    await this.page.evaluate(() => document.fonts.ready.then(() => undefined));
    await this.settle();
    await this.page.screenshot({ path: join(screenshotDir, `${name}.png`) });
  }
}

export interface LauncherSuite {
  open(options?: BridgeOptions): Promise<LauncherPage>;
  readonly origin: string;
}

/**
 * One Chromium and one page server per test file. Every page a test opens is
 * checked afterwards for console errors and policy violations, unless the test
 * says it expects errors.
 */
export function launcherSuite(defaults: () => BridgeOptions): LauncherSuite {
  let browser: Browser | undefined;
  let server: PageServer | undefined;
  const opened: LauncherPage[] = [];

  beforeAll(async () => {
    server = await servePage();
    browser = await launchChromium();
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });
  afterEach(async () => {
    for (const launcher of opened.splice(0)) {
      try {
        if (!launcher.errorsExpected) {
          expect(launcher.consoleErrors, 'console errors').toEqual([]);
          expect(await launcher.violations(), 'policy violations').toEqual([]);
        }
      } finally {
        await launcher.close();
      }
    }
  });

  return {
    get origin() {
      if (!server) throw new Error('the page server has not started');
      return server.origin;
    },
    async open(options: BridgeOptions = {}) {
      if (!browser || !server) throw new Error('the browser has not started');
      const base = defaults();
      const launcher = await LauncherPage.open(browser, server.origin, {
        hold: options.hold ?? base.hold,
        replies: { ...base.replies, ...options.replies },
        failures: { ...base.failures, ...options.failures },
        pixelRatio: options.pixelRatio,
        reducedMotion: options.reducedMotion,
        scripts: options.scripts ?? base.scripts,
      });
      opened.push(launcher);
      return launcher;
    },
  };
}
