// The Windows shell's window.pixlane (the script the shell injects, taken
// from the program through the loopback test server) on the real page, over
// a double of WebView2's window.chrome.webview that behaves as documented:
// postMessage(object) hands the host the object as JSON; the host's
// PostWebMessageAsJson reaches 'message' listeners as event.data, parsed.
// The host's side is played by the test, in the message forms the shell
// writes (tests/window/shared_webview2_test.cpp checks those).

import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { browser, kPageUrl, kViewport, serveUi } from '../harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const kServer = process.env.PIXLANE_TEST_SERVER ?? path.resolve(here, '../../../build/release/tests/pixlane_test_server');

async function shellScript() {
  assert.ok(fs.existsSync(kServer), `test server missing: ${kServer} (./scripts/build.sh release builds it)`);
  const server = spawn(kServer, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  try {
    let text = '';
    for await (const chunk of server.stdout) {
      text += chunk;
      if (text.includes('\n')) break;
    }
    const port = Number.parseInt(text, 10);
    const response = await fetch(`http://127.0.0.1:${port}/__pixlane/webview.js`);
    assert.equal(response.status, 200);
    return await response.text();
  } finally {
    server.kill();
  }
}

function installWebViewDouble() {
  const listeners = [];
  const posted = [];
  window.__webview = {
    posted,
    // What the host's PostWebMessageAsJson(json) delivers.
    deliver(json) {
      const event = { data: JSON.parse(json), source: null };
      for (const listener of [...listeners]) listener(event);
    },
  };
  window.chrome = {
    webview: {
      postMessage(message) {
        // The host reads the message as JSON; what JSON cannot carry fails here.
        posted.push(JSON.stringify(message));
      },
      addEventListener(type, listener) {
        if (type === 'message') listeners.push(listener);
      },
      removeEventListener(type, listener) {
        const at = listeners.indexOf(listener);
        if (type === 'message' && at >= 0) listeners.splice(at, 1);
      },
    },
  };
}

describe('the Windows shell script over chrome.webview', () => {
  let script = '';
  let context = null;
  before(async () => {
    script = await shellScript();
  });
  after(async () => {
    await context?.close();
  });

  async function open() {
    context = await (await browser()).newContext({ viewport: kViewport, locale: 'ja-JP', timezoneId: 'Asia/Tokyo' });
    await context.route('**/*', serveUi);
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(String(error)));
    await page.addInitScript(installWebViewDouble);
    await page.addInitScript({ content: script });
    await page.goto(kPageUrl);
    return { page, errors };
  }

  const posted = (page) => page.evaluate(() => window.__webview.posted.map((m) => JSON.parse(m)));
  const deliver = (page, message) => page.evaluate((json) => window.__webview.deliver(json), JSON.stringify(message));

  it('answers the page by id, delivers event batches in order and carries drops to the input list', async () => {
    const { page, errors } = await open();
    // The page's start-up calls, one after the other, each with an id of its own.
    await page.waitForFunction(() => window.__webview.posted.length >= 1);
    const [formats] = await posted(page);
    assert.equal(formats.name, 'supported_formats');
    assert.equal(formats.kind, 'invoke');
    assert.ok(Number.isInteger(formats.id) && formats.id > 0);
    // An answer for nobody is dropped; the call waits for its own.
    await deliver(page, { id: formats.id + 100, reply: { ok: true, value: [] } });
    await deliver(page, { id: formats.id, reply: { ok: true, value: ['jpg', 'png'] } });
    await page.waitForFunction(() => window.__webview.posted.length >= 2);
    const startup = await posted(page);
    const info = startup[1];
    assert.equal(info.name, 'system_info');
    assert.deepEqual(info.args, {});
    assert.notEqual(info.id, formats.id);
    await deliver(page, { id: info.id, reply: { ok: true, value: { total_cpus: 6, version: '0.1.0' } } });

    const answers = page.evaluate(() => Promise.allSettled([
      window.pixlane.invoke('open_diagnostic_dir'),
      window.pixlane.invoke('no_such_command', { a: 1 }),
      window.pixlane.openDialog({ multiple: true, directory: true }),
    ]).then((all) => all.map((r) => (r.status === 'fulfilled' ? { value: r.value } : { error: r.reason }))));
    // Told apart by name: the page makes start-up calls of its own meanwhile.
    await page.waitForFunction((n) => window.__webview.posted.length >= n, startup.length + 3);
    await page.waitForFunction(() => window.__webview.posted.some((m) => JSON.parse(m).kind === 'openDialog'));
    const calls = await posted(page);
    const diag = calls.find((m) => m.name === 'open_diagnostic_dir');
    const unknown = calls.find((m) => m.name === 'no_such_command');
    const dialog = calls.find((m) => m.kind === 'openDialog');
    assert.ok(diag && unknown && dialog, JSON.stringify(calls));
    assert.deepEqual(unknown, { kind: 'invoke', name: 'no_such_command', args: { a: 1 }, id: unknown.id });
    assert.deepEqual(dialog, { kind: 'openDialog', options: { multiple: true, directory: true }, id: dialog.id });
    await deliver(page, { id: dialog.id, reply: { ok: true, value: ['C:\\写真', 'D:\\images'] } });
    await deliver(page, { id: unknown.id, reply: { ok: false, error: 'command no_such_command not found' } });
    await deliver(page, { id: 999, reply: { ok: true, value: 'nobody asked' } });
    await deliver(page, { id: diag.id, reply: { ok: true, value: null } });
    assert.deepEqual(await answers, [
      { value: null },
      { error: 'command no_such_command not found' },
      { value: ['C:\\写真', 'D:\\images'] },
    ]);

    // One message with several events: listeners see them in order.
    await page.evaluate(() => {
      window.__seen = [];
      window.pixlane.listen('pixlane://progress', (payload) => window.__seen.push(payload.scanned));
    });
    await deliver(page, { events: [
      ['pixlane://drag-enter', {}],
      ['pixlane://drag-drop', { paths: ['C:\\Users\\ユーザー\\写真 1.jpg', 'C:\\Users\\ユーザー\\フォルダ'] }],
    ] });
    await deliver(page, { events: [
      ['pixlane://progress', { type: 'collecting', scanned: 1, collected: 0 }],
      ['pixlane://progress', { type: 'collecting', scanned: 2, collected: 1 }],
    ] });
    assert.deepEqual(await page.evaluate(() => window.__seen), [1, 2]);
    // The real page put the dropped paths into its input list.
    await page.waitForFunction(() => document.querySelectorAll('#queueList li').length === 2);
    const items = await page.locator('#queueList li').allTextContents();
    assert.ok(items.some((t) => t.includes('写真 1.jpg')), JSON.stringify(items));
    assert.ok(items.some((t) => t.includes('フォルダ')), JSON.stringify(items));
    assert.deepEqual(errors, []);
  });

  it('defines nothing without chrome.webview, and leaves an existing window.pixlane alone', async () => {
    context = await (await browser()).newContext({ viewport: kViewport });
    await context.route('**/*', serveUi);
    const page = await context.newPage();
    await page.addInitScript({ content: script });
    await page.goto(kPageUrl);
    assert.equal(await page.evaluate(() => typeof window.pixlane), 'undefined');
    await page.evaluate((text) => {
      window.pixlane = 'mine';
      window.chrome = { webview: { postMessage() {}, addEventListener() {} } };
      // eslint-disable-next-line no-eval
      (0, eval)(text);
    }, script);
    assert.equal(await page.evaluate(() => window.pixlane), 'mine');
  });
});
