// Texts from the disk stay text, and the page survives a missing shell.

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { fileResult, finished, openPage } from '../harness.mjs';

const kHostileName = '<img src=x onerror=alert(1)>.png';
const kHostileDir = 'C:\\<b id=injected>dir</b>';
const kHostilePath = `${kHostileDir}\\${kHostileName}`;
const kHostileError = '画像読込失敗: <img src=y onerror=alert(2)><script>alert(3)</script>';

// Elements that would exist if any of the texts had been parsed as markup.
function injectedElements(p) {
  return p.page.evaluate(() => document.querySelectorAll('img, script:not([src]), #injected').length);
}

describe('texts from the disk', () => {
  it('a file named like an HTML tag stays a name everywhere it is shown', async () => {
    const p = await openPage();
    try {
      await p.drop([kHostilePath, kHostileDir]);
      await p.page.locator('#runBtn').click();
      await p.progress({ type: 'collecting', scanned: 2 });
      await p.progress({ type: 'started', total: 3, threads: 1, skipped_large: 0 });
      await p.progress({ type: 'file_started', path: kHostilePath, size: 20 * 1024 * 1024 });
      await p.progress({ type: 'file_done', index: 1, total: 3,
        result: fileResult(kHostilePath, { success: false, error: kHostileError, ending: 'failed' }) });
      await p.progress({ type: 'file_done', index: 2, total: 3,
        result: fileResult(kHostilePath, { before_size: 10, after_size: 5 }) });
      await p.progress(finished({
        total: 3, success_count: 1, failed_count: 2, total_before: 10, total_after: 5,
        diagnostic_csv_path: kHostilePath, diagnostic_summary_path: `${kHostileDir}\\"'&<>.txt`,
        diagnostic_activity_path: kHostilePath,
      }));

      assert.equal(await p.text('#queueList li:first-child'), kHostilePath);
      assert.equal(await p.page.locator('#queueList li:first-child').getAttribute('title'), kHostilePath);
      assert.equal(await p.text('#currentFileName'), kHostileName);
      assert.equal(await p.page.locator('#currentFileName').getAttribute('title'), kHostilePath);
      assert.deepEqual(await p.page.locator('#logList li').allTextContents(), [
        `✓ ${kHostileName}  10 B→5 B  (-50.0%)`,
        `✗ ${kHostileName}  ${kHostileError}`,
      ]);

      // The diagnostic buttons hand the exact path text to the program.
      const summaryButton = p.page.locator('#progressSummary').getByRole('button', { name: 'サマリ(.txt)', exact: true });
      assert.equal(await summaryButton.getAttribute('title'), `${kHostileDir}\\"'&<>.txt`);
      await summaryButton.click();
      await p.page.locator('#progressSummary').getByRole('button', { name: 'CSV', exact: true }).click();
      await p.settled();
      const opened = (await p.calls('open_path_external')).map((c) => c.args.path);
      assert.deepEqual(opened, [`${kHostileDir}\\"'&<>.txt`, kHostilePath]);

      // An error text of the start command is shown as text too.
      await p.page.locator('#runBtn').click();
      await p.settle('optimize_paths', { value: [] });
      await p.settle('optimize_paths', { error: kHostileError });
      await p.settled();
      assert.equal(await p.status(), `エラー: ${kHostileError}`);

      assert.equal(await injectedElements(p), 0);
      assert.deepEqual(p.seen.dialogs, [], 'no script from a name or an error ran');
      assert.deepEqual(p.seen.errors, []);
    } finally {
      await p.close();
    }
  });
});

describe('control characters in texts from the disk', () => {
  it('show as the same escapes as on the console, and never break a line', async () => {
    const name = 'a\n✓ fake.png\t\u001b[2J\u007f\u009b\u202e.png';
    const shownName = 'a\\n✓ fake.png\\t\\x1b[2J\\x7f\\u009b\\u202e.png';
    const dir = 'C:\\写真\\r\u2066';
    const shownDir = 'C:\\写真\\r\\u2066';
    const error = `画像読込失敗: ${dir}\\${name}`;
    const shownError = `画像読込失敗: ${shownDir}\\${shownName}`;
    const p = await openPage();
    try {
      await p.drop([`${dir}\\${name}`]);
      await p.page.locator('#runBtn').click();
      await p.progress({ type: 'collecting', scanned: 1 });
      await p.progress({ type: 'started', total: 3, threads: 1, skipped_large: 0 });
      await p.progress({ type: 'file_started', path: `${dir}\\${name}`, size: 20 * 1024 * 1024 });
      await p.progress({ type: 'file_done', index: 1, total: 3,
        result: fileResult('C:\\写真\\plain.png', { before_size: 10, after_size: 5 }) });
      await p.progress({ type: 'file_done', index: 2, total: 3,
        result: fileResult(`${dir}\\${name}`, { success: false, error, ending: 'failed' }) });
      await p.progress({ type: 'file_done', index: 3, total: 3,
        result: fileResult(`${dir}\\${name}`, { before_size: 10, after_size: 5 }) });

      assert.equal(await p.text('#queueList li:first-child'), `${shownDir}\\${shownName}`);
      assert.equal(await p.page.locator('#queueList li:first-child').getAttribute('title'), `${shownDir}\\${shownName}`);
      assert.equal(await p.text('#currentFileName'), shownName);
      assert.equal(await p.page.locator('#currentFileName').getAttribute('title'), `${shownDir}\\${shownName}`);
      assert.deepEqual(await p.page.locator('#logList li').allTextContents(), [
        `✓ ${shownName}  10 B→5 B  (-50.0%)`,
        `✗ ${shownName}  ${shownError}`,
        '✓ plain.png  10 B→5 B  (-50.0%)',
      ]);
      // Each entry is drawn on one line, about as tall as the one without
      // controls (the arrow's font makes a success entry a little taller).
      await p.page.locator('#logDetails > summary').click();
      const heights = await p.page.locator('#logList li').evaluateAll((items) => items.map((li) => li.offsetHeight));
      assert.ok(heights[2] > 0, `drawn: ${heights}`);
      assert.ok(heights.every((h) => h < heights[2] * 1.5), `one line each: ${heights}`);
      assert.deepEqual(p.seen.errors, []);
    } finally {
      await p.close();
    }
  });
});

describe('without the shell', () => {
  it('loads, logs the missing interface and keeps working locally', async () => {
    const p = await openPage({ noBridge: true });
    try {
      await p.page.waitForFunction(() => document.readyState === 'complete');
      await p.page.locator('#pickFiles').click();
      await p.page.locator('#pickFolder').click();
      await p.settled();
      assert.deepEqual(p.seen.errors, []);
      const logged = p.seen.console.join('|');
      for (const text of ['window.pixlane', 'supported_formats取得失敗', 'system_info取得失敗',
        'ファイル選択失敗', 'フォルダ選択失敗']) {
        assert.ok(logged.includes(text), `${text} in ${logged}`);
      }
      assert.equal(await p.status(), '待機中');
      assert.equal(await p.text('#cpuPercentHint'), '');
      await p.page.locator('.cpu-preset[data-cpu="50"]').click();
      assert.equal(await p.text('#cpuPercentHint'), '2 / 4 スレッド使用');
      await p.page.keyboard.press('Control+Shift+M');
      assert.ok(await p.visible('#maintenanceBadge'));
    } finally {
      await p.close();
    }
  });
});
