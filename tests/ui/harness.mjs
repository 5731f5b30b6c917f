// Test harness: one headless Chromium for the whole run, and a fresh context
// per test showing the page with an in-page double of window.pixlane.
//
// The page is served from the ui/ folder through request routing on a local
// origin (module scripts do not load from file://); every other request is
// aborted, so nothing goes over the network.

import { readFile } from 'node:fs/promises';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const uiDir = path.resolve(here, '../../ui');
export const outDir = path.join(here, 'out');

const kOrigin = 'http://pixlane.localhost';
export const kPageUrl = `${kOrigin}/index.html`;
export const kViewport = { width: 960, height: 900 };

const kContentTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
};

let browserPromise = null;
let sharedTab = null;
let loads = 0;

// Playwright starts the browser with a fresh temporary profile and removes it on close.
function launch() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

export function browser() {
  browserPromise ??= launch();
  return browserPromise;
}

export async function closeBrowser() {
  if (browserPromise) await (await browserPromise).close();
  browserPromise = null;
  sharedTab = null;
}

export async function serveUi(route) {
  const url = new URL(route.request().url());
  if (url.origin !== kOrigin) return route.abort('blockedbyclient');
  const file = path.join(uiDir, path.normalize(decodeURIComponent(url.pathname)));
  if (!file.startsWith(uiDir + path.sep)) return route.fulfill({ status: 404, body: '' });
  try {
    const body = await readFile(file);
    const type = kContentTypes[path.extname(file)] ?? 'application/octet-stream';
    return route.fulfill({ status: 200, contentType: type, body });
  } catch {
    return route.fulfill({ status: 404, body: '' });
  }
}

// The double of the shell's script interface. Runs in the page before its
// script and takes its configuration from the page address's "double"
// parameter: `replies` maps a command name to { value }, { error } or
// "pending" (settled later by the test); unnamed commands answer null, except
// optimize_paths, which stays pending like a running batch. `dialogReply` is
// what the file dialog returns; `noBridge` leaves window.pixlane undefined.
function installDouble() {
  const config = JSON.parse(new URLSearchParams(location.search).get('double') ?? '{}');
  const calls = [];
  const dialogs = [];
  const listeners = new Map();
  const pending = new Map();
  const replies = {
    supported_formats: { value: ['jpg', 'jpeg', 'jpe', 'jfif', 'png', 'gif', 'webp'] },
    system_info: { value: { total_cpus: 8, version: '0.1.0' } },
    optimize_paths: 'pending',
    ...config.replies,
  };
  const double = {
    calls,
    dialogs,
    dialogReply: config.dialogReply ?? null,
    setReply(name, reply) {
      replies[name] = reply;
    },
    listenerCount(name) {
      return (listeners.get(name) ?? []).length;
    },
    emit(name, payload) {
      for (const callback of [...(listeners.get(name) ?? [])]) callback(payload);
    },
    // Settles the oldest pending call of `name`.
    settle(name, outcome) {
      const waiting = pending.get(name).shift();
      if ('error' in outcome) waiting.reject(outcome.error);
      else waiting.resolve(outcome.value);
    },
  };
  window.__double = double;
  if (config.noBridge) return;

  window.pixlane = {
    invoke(name, args = {}) {
      calls.push({ name, args: JSON.parse(JSON.stringify(args)) });
      const reply = replies[name] ?? { value: null };
      if (reply === 'pending') {
        if (!pending.has(name)) pending.set(name, []);
        return new Promise((resolve, reject) => pending.get(name).push({ resolve, reject }));
      }
      return 'error' in reply ? Promise.reject(reply.error) : Promise.resolve(reply.value);
    },
    listen(eventName, callback) {
      if (!listeners.has(eventName)) listeners.set(eventName, []);
      listeners.get(eventName).push(callback);
      return Promise.resolve(() => {
        const list = listeners.get(eventName);
        list.splice(list.indexOf(callback), 1);
      });
    },
    openDialog(options) {
      dialogs.push(JSON.parse(JSON.stringify(options)));
      const reply = double.dialogReply;
      if (reply && typeof reply === 'object' && 'error' in reply) return Promise.reject(reply.error);
      return Promise.resolve(reply);
    },
  };
}

// A browser tab with the route and the double installed. Opening a new tab
// costs far more than a navigation, so tests share one tab unless they need
// a fake clock or a locale of their own.
async function newTab({ locale = 'ja-JP', clock = false } = {}) {
  const context = await (await browser()).newContext({ viewport: kViewport, locale, timezoneId: 'Asia/Tokyo' });
  await context.route('**/*', serveUi);
  const page = await context.newPage();
  const tab = { context, page, seen: null };
  page.on('console', (message) => tab.seen?.console.push(message.text()));
  page.on('pageerror', (error) => tab.seen?.errors.push(String(error)));
  page.on('dialog', (dialog) => {
    tab.seen?.dialogs.push(dialog.message());
    dialog.dismiss().catch(() => {});
  });
  if (clock) await page.clock.install({ time: 1_000_000 });
  await page.addInitScript(installDouble);
  return tab;
}

// Shows the page in a tab. Options: replies, dialogReply, noBridge (no
// window.pixlane), viewport, and, each in a tab of its own, clock (fake
// timers, paused once the page is ready) and locale.
export async function openPage(options = {}) {
  const own = Boolean(options.clock || options.locale);
  let tab;
  if (own) {
    tab = await newTab(options);
  } else {
    sharedTab ??= await newTab();
    tab = sharedTab;
  }
  tab.seen = { console: [], errors: [], dialogs: [] };
  await tab.page.setViewportSize(options.viewport ?? kViewport);
  const config = {
    replies: options.replies ?? {},
    dialogReply: options.dialogReply ?? null,
    noBridge: options.noBridge ?? false,
  };
  loads += 1;
  const query = new URLSearchParams({ load: String(loads), double: JSON.stringify(config) });
  await tab.page.goto(`${kPageUrl}?${query}`);
  if (!config.noBridge) {
    // The page listens, then asks for the window's latest batch; events
    // come after it drew that.
    await tab.page.waitForFunction(() => window.__double.listenerCount('pixlane://progress') > 0 &&
      window.__double.calls.some((call) => call.name === 'batch_status'));
    await new PageUnderTest(tab, own).settled();
  }
  if (options.clock) await tab.page.clock.pauseAt(1_100_000);
  return new PageUnderTest(tab, own);
}

// A tab showing a page served by a real server at `origin` (the loopback
// test server); requests to any other origin are aborted.
export async function openServedPage(origin, pathName) {
  const context = await (await browser()).newContext({ viewport: kViewport, locale: 'ja-JP', timezoneId: 'Asia/Tokyo' });
  await context.route('**/*', (route) =>
    new URL(route.request().url()).origin === origin ? route.continue() : route.abort('blockedbyclient'));
  const page = await context.newPage();
  const seen = { console: [], errors: [], dialogs: [] };
  page.on('console', (message) => seen.console.push(message.text()));
  page.on('pageerror', (error) => seen.errors.push(String(error)));
  page.on('dialog', (dialog) => {
    seen.dialogs.push(dialog.message());
    dialog.dismiss().catch(() => {});
  });
  await page.goto(`${origin}${pathName}`);
  return new PageUnderTest({ context, page, seen }, true);
}

export class PageUnderTest {
  constructor(tab, own) {
    this.tab = tab;
    this.own = own;
    this.page = tab.page;
    this.seen = tab.seen;
  }

  // Closes a tab of its own; the shared tab stays for the next test.
  async close() {
    if (this.own) await this.tab.context.close();
  }

  emit(eventName, payload = {}) {
    return this.page.evaluate(([name, data]) => window.__double.emit(name, data), [eventName, payload]);
  }

  progress(event) {
    return this.emit('pixlane://progress', event);
  }

  async progressAll(events) {
    for (const event of events) await this.progress(event);
  }

  drop(paths) {
    return this.emit('pixlane://drag-drop', { paths });
  }

  calls(name) {
    return this.page.evaluate(
      (wanted) => window.__double.calls.filter((call) => !wanted || call.name === wanted),
      name ?? null,
    );
  }

  dialogs() {
    return this.page.evaluate(() => window.__double.dialogs);
  }

  setReply(name, reply) {
    return this.page.evaluate(([n, r]) => window.__double.setReply(n, r), [name, reply]);
  }

  setDialogReply(reply) {
    return this.page.evaluate((r) => {
      window.__double.dialogReply = r;
    }, reply);
  }

  settle(name, outcome) {
    return this.page.evaluate(([n, o]) => window.__double.settle(n, o), [name, outcome]);
  }

  text(selector) {
    return this.page.locator(selector).textContent();
  }

  status() {
    return this.text('#statusBar');
  }

  visible(selector) {
    return this.page.locator(selector).isVisible();
  }

  classes(selector) {
    return this.page.locator(selector).evaluate((node) => [...node.classList]);
  }

  hasClass(selector, name) {
    return this.page.locator(selector).evaluate((node, n) => node.classList.contains(n), name);
  }

  // Waits one task of the page, so callbacks of settled promises have run
  // (a message, not a timer: timers may be paused by the fake clock).
  settled() {
    return this.page.evaluate(
      () =>
        new Promise((resolve) => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => resolve();
          channel.port2.postMessage(0);
        }),
    );
  }

  async screenshot(name) {
    mkdirSync(outDir, { recursive: true });
    await this.page.screenshot({ path: path.join(outDir, name) });
  }
}

// A FileResult as the program sends it: by default a file replaced by its
// smaller version; `fields` give the others their ending and flags.
export function fileResult(inputPath, fields = {}) {
  return {
    input_path: inputPath,
    output_path: inputPath,
    before_size: 0,
    after_size: 0,
    success: true,
    skipped_no_benefit: false,
    cancelled: false,
    error: null,
    elapsed_ms: 10,
    ending: 'replaced',
    ...fields,
  };
}

// A "finished" event with every member; `fields` override the zero defaults.
export function finished(fields = {}) {
  return {
    type: 'finished',
    total: 0,
    success_count: 0,
    failed_count: 0,
    skipped_count: 0,
    cancelled_count: 0,
    was_cancelled: false,
    total_before: 0,
    total_after: 0,
    elapsed_ms: 0,
    diagnostic_csv_path: '',
    diagnostic_summary_path: '',
    diagnostic_activity_path: '',
    ...fields,
  };
}
