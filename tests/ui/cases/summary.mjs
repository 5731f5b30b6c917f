// The "finished" event: summary box, size line, diagnostic buttons, status.

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { fileResult, finished, openPage } from '../harness.mjs';

const kMiB = 1024 * 1024;

function summary(p) {
  return p.page.locator('#progressSummary').evaluate((box) => ({
    shown: box.classList.contains('show') && getComputedStyle(box).display !== 'none',
    text: box.innerText.replace(/\n+/g, '\n').trim(),
    coloured: [...box.querySelectorAll('.ok, .ng, .warn')].map((n) => `${n.className}:${n.textContent}`),
    bold: [...box.querySelectorAll('b')].map((b) => b.textContent),
    buttons: [...box.querySelectorAll('button')].map((b) => b.textContent),
  }));
}

function button(p, label) {
  return p.page.locator('#progressSummary').getByRole('button', { name: label, exact: true });
}

async function runningBatch(p) {
  await p.drop(['/photos']);
  await p.page.locator('#runBtn').click();
  await p.progress({ type: 'collecting', scanned: 3 });
  await p.progress({ type: 'started', total: 3, threads: 2, skipped_large: 0 });
  await p.progress({ type: 'file_started', path: '/photos/a.png', size: 5 });
}

describe('batch summary', () => {
  it('reduced total: counts, size line, status, bar and elapsed time', async () => {
    const p = await openPage();
    try {
      await runningBatch(p);
      await p.progress(finished({
        total: 12345, success_count: 12000, failed_count: 300, skipped_count: 45, cancelled_count: 0,
        total_before: 3 * 1024 * kMiB, total_after: 1024 * kMiB, elapsed_ms: 83_549,
      }));
      assert.equal(await p.text('#progressText'), '完了: 12,345 ファイル / 1分23秒');
      assert.equal(await p.page.locator('#progressBar').evaluate((b) => b.style.width), '100%');
      assert.equal(await p.visible('#currentFile'), false);
      assert.equal(await p.status(), '完了: 66.7% 削減 / 2.00 GB 節約');
      const s = await summary(p);
      assert.equal(s.shown, true);
      assert.equal(s.text, '成功 12,000 / 失敗 300 / 元保持 45 / 合計 12,345 ファイル\n'
        + '合計サイズ: 3.00 GB → 1.00 GB (66.7% 削減・2.00 GB 節約)');
      assert.deepEqual(s.coloured, ['ok:成功 12,000', 'ng:失敗 300', 'warn:元保持 45', 'ok:66.7% 削減']);
      assert.deepEqual(s.bold, ['66.7% 削減', '2.00 GB']);
      assert.deepEqual(s.buttons, [], 'no diagnostic line outside diagnostic mode');
    } finally {
      await p.close();
    }
  });

  it('increased total shows the increase line and status', async () => {
    const p = await openPage();
    try {
      await runningBatch(p);
      await p.progress(finished({ total: 2, success_count: 2, total_before: 2000, total_after: 2500, elapsed_ms: 40 }));
      const s = await summary(p);
      assert.equal(s.text, '成功 2 / 失敗 0 / 合計 2 ファイル\n'
        + '合計サイズ: 2.0 KB → 2.4 KB (25.0% 増加・500 B 増加 / 元ファイルが既に高圧縮の可能性。Mid〜Lowで再試行を)');
      assert.deepEqual(s.coloured, ['ok:成功 2', 'ng:失敗 0', 'warn:25.0% 増加']);
      assert.deepEqual(s.bold, ['25.0% 増加', '500 B']);
      assert.equal(await p.status(), '完了: 25.0% 増加(元が高圧縮)');
      assert.equal(await p.text('#progressText'), '完了: 2 ファイル / 0.0秒');
    } finally {
      await p.close();
    }
  });

  it('all-failed batch never reports a reduction', async () => {
    const p = await openPage();
    try {
      await runningBatch(p);
      await p.progress(finished({ total: 1500, success_count: 0, failed_count: 1500, elapsed_ms: 1000 }));
      const s = await summary(p);
      assert.equal(s.text, '成功 0 / 失敗 1,500 / 合計 1,500 ファイル\n'
        + '全 1,500 件で圧縮失敗・元ファイルは保持しとります。下の処理ログでエラー内容を確認してください');
      assert.deepEqual(s.coloured.at(-1).split(':')[0], 'size-line warn');
      assert.deepEqual(s.bold, ['全 1,500 件で圧縮失敗']);
      assert.equal(await p.status(), '完了: 全 1,500 件失敗');
    } finally {
      await p.close();
    }
  });

  it('cancelled batch: 中止 with the true counts, the bar where the work stopped, idle buttons', async () => {
    const p = await openPage();
    try {
      await runningBatch(p);
      await p.progress({ type: 'started', total: 10, threads: 2, skipped_large: 0, total_bytes: 8000 });
      await p.progress({ type: 'file_done', index: 3, total: 10, done_bytes: 2000, saved_bytes: 0, in_progress: 0,
        paused: false, result: fileResult('/p/c.jpg', { before_size: 1000, after_size: 1000 }) });
      await p.page.locator('#cancelBtn').click();
      await p.progress(finished({
        total: 10, success_count: 3, failed_count: 0, skipped_count: 1, cancelled_count: 7,
        was_cancelled: true, total_before: 3000, total_after: 3000, elapsed_ms: 2500,
      }));
      const s = await summary(p);
      assert.equal(s.text, '⏸ ユーザーが中止しました\n'
        + '成功 3 / 失敗 0 / 元保持 1 / 中止スキップ 7 / 合計 10 ファイル\n'
        + '合計サイズ: 2.9 KB → 2.9 KB (0.0% 削減・0 B 節約)');
      assert.deepEqual(s.coloured.slice(0, 5), ['cancelled-line warn:⏸ ユーザーが中止しました', 'ok:成功 3',
        'ng:失敗 0', 'warn:元保持 1', 'warn:中止スキップ 7']);
      const weight = await p.page.locator('.cancelled-line').evaluate((n) => getComputedStyle(n).fontWeight);
      assert.equal(weight, '600');
      assert.equal(await p.status(), '中止: 成功 3 / 失敗 0 / 未処理 7');
      assert.equal(await p.text('#progressText'), '中止: 3 / 10 ファイル処理 / 2.5秒');
      assert.equal(await p.page.locator('#progressBar').evaluate((b) => b.style.width), '25%', 'not a full bar');
      assert.deepEqual(await p.page.locator('#phaseIndicator [data-phase]').evaluateAll((all) =>
        all.map((pill) => `${pill.textContent}:${pill.className}`)),
      ['📂 収集中:phase done', '⚙ 圧縮中:phase done', '✕ 中止:phase cancelled active']);
      assert.ok(await p.page.locator('#runBtn').isEnabled());
      assert.equal(await p.visible('#cancelBtn'), false);
      assert.equal(await p.page.locator('#cancelBtn').isEnabled(), true, '中止 is re-enabled for the next batch');
    } finally {
      await p.close();
    }
  });

  it('total 0: "対象ファイルなし" and no summary box', async () => {
    const p = await openPage();
    try {
      await runningBatch(p);
      await p.progress(finished({ total: 5, success_count: 5, total_before: 10, total_after: 1 }));
      assert.equal((await summary(p)).shown, true);
      // The next batch finds nothing: no "started" comes, and the old summary goes.
      await p.page.locator('#runBtn').click();
      await p.progress({ type: 'collecting', scanned: 0 });
      await p.progress(finished());
      assert.equal(await p.text('#progressText'), '対象ファイルなし');
      assert.equal(await p.status(), '対象0件 / 待機中');
      assert.equal((await summary(p)).shown, false);
      assert.ok(await p.page.locator('#runBtn').isVisible());
      assert.equal(await p.page.locator('#phaseIndicator [data-phase="finished"]').getAttribute('class'), 'phase active');
    } finally {
      await p.close();
    }
  });

  it('diagnostic buttons, with and without the activity path', async () => {
    const p = await openPage();
    try {
      const paths = {
        diagnostic_csv_path: 'C:\\Users\\me\\AppData\\Roaming\\Pixlane\\diagnostic-20261214-153000.csv',
        diagnostic_summary_path: 'C:\\Users\\me\\AppData\\Roaming\\Pixlane\\summary-20261214-153000.txt',
        diagnostic_activity_path: 'C:\\Users\\me\\AppData\\Roaming\\Pixlane\\activity-20261214-153000.csv',
      };
      const stats = { total: 1, success_count: 1, total_before: 100, total_after: 60 };
      await runningBatch(p);
      await p.progress(finished({ ...stats, ...paths }));
      let s = await summary(p);
      assert.deepEqual(s.buttons, ['サマリ(.txt)', 'CSV', 'CPU推移CSV', 'フォルダを開く']);
      assert.equal(await p.text('#progressSummary .diagnostic-line'), '📊 診断ログ:サマリ(.txt)CSVCPU推移CSVフォルダを開く');
      for (const label of ['サマリ(.txt)', 'CSV', 'CPU推移CSV', 'フォルダを開く']) {
        await button(p, label).click();
      }
      await p.settled();
      const opened = (await p.calls()).filter((c) => c.name.startsWith('open_'));
      assert.deepEqual(opened, [
        { name: 'open_path_external', args: { path: paths.diagnostic_summary_path } },
        { name: 'open_path_external', args: { path: paths.diagnostic_csv_path } },
        { name: 'open_path_external', args: { path: paths.diagnostic_activity_path } },
        { name: 'open_diagnostic_dir', args: {} },
      ]);

      // No activity path: no CPU button. An empty path's button does nothing.
      await p.setReply('open_path_external', { error: 'ファイルが存在しない: x' });
      await p.progress(finished({ ...stats, ...paths, diagnostic_activity_path: '', diagnostic_csv_path: '' }));
      s = await summary(p);
      assert.deepEqual(s.buttons, ['サマリ(.txt)', 'CSV', 'フォルダを開く']);
      await button(p, 'CSV').click();
      await button(p, 'サマリ(.txt)').click();
      await p.settled();
      const later = (await p.calls()).filter((c) => c.name.startsWith('open_')).slice(4);
      assert.deepEqual(later, [{ name: 'open_path_external', args: { path: paths.diagnostic_summary_path } }]);
      assert.ok(p.seen.console.includes('診断ログ開く失敗 ファイルが存在しない: x'), p.seen.console.join('|'));

      // Only the activity path: no line at all.
      await p.progress(finished({ ...stats, diagnostic_activity_path: paths.diagnostic_activity_path }));
      assert.deepEqual((await summary(p)).buttons, []);
    } finally {
      await p.close();
    }
  });
});

describe('failures after a batch', () => {
  const failure = (path, error) => fileResult(path, { success: false, after_size: 0, error, ending: 'failed' });

  it('every failure listed with its reason, folder buttons, the list copied; the log scrolled into view', async () => {
    const p = await openPage();
    try {
      await runningBatch(p);
      const failures = Array.from({ length: 120 }, (_, i) =>
        failure(`C:\\写真\\day${i % 3}\\bad${i}.jpg`, `画像読込失敗: bad${i}.jpg`));
      failures.push(failure('/root-file.png', null));
      const summaryEvent = finished({ total: 500, success_count: 379, failed_count: 121, total_before: 1000,
        total_after: 500, elapsed_ms: 1000 });
      await p.progress(summaryEvent);
      assert.equal(await p.visible('#showFailuresBtn'), false, 'nothing offered before the answer');
      await p.settle('optimize_paths', { value: { summary: summaryEvent, failures } });
      await p.settled();
      assert.equal(await p.text('.failure-line'), '✗ 失敗 121 件 理由とファイルの一覧: 一覧を表示');

      await p.page.locator('#showFailuresBtn').click();
      assert.ok(await p.visible('#failureSection'));
      assert.equal(await p.text('#failureCount'), '失敗したファイル 121 件');
      const lines = p.page.locator('#failureList li');
      assert.equal(await lines.count(), 121, 'not capped like the log');
      assert.equal(await lines.nth(0).textContent(), 'bad0.jpg画像読込失敗: bad0.jpgフォルダを開く');
      assert.equal(await lines.nth(0).getAttribute('title'), 'C:\\写真\\day0\\bad0.jpg');
      assert.equal(await lines.nth(120).textContent(), 'root-file.png失敗フォルダを開く');

      await lines.nth(119).locator('button').click();
      await lines.nth(120).locator('button').click();
      await p.settled();
      assert.deepEqual((await p.calls('open_path_external')).map((c) => c.args),
        [{ path: 'C:\\写真\\day2' }, { path: '/' }]);

      await p.page.evaluate(() => {
        window.__copied = [];
        Object.defineProperty(navigator, 'clipboard', { configurable: true,
          value: { writeText: (text) => { window.__copied.push(text); return Promise.resolve(); } } });
      });
      await p.page.locator('#copyFailuresBtn').click();
      await p.settled();
      const copied = (await p.page.evaluate(() => window.__copied))[0].split('\n');
      assert.equal(copied.length, 121);
      assert.equal(copied[0], 'C:\\写真\\day0\\bad0.jpg\t画像読込失敗: bad0.jpg');
      assert.equal(copied[120], '/root-file.png\t失敗');
      assert.equal(await p.status(), '失敗一覧 121 件をコピーしました');

      await p.page.evaluate(() => {
        window.__scrolled = [];
        const own = Element.prototype.scrollIntoView;
        Element.prototype.scrollIntoView = function spy(options) {
          window.__scrolled.push(this.id);
          return own.call(this, options);
        };
      });
      await p.page.locator('#logDetails > summary').click();
      await p.page.waitForFunction(() => window.__scrolled.includes('logDetails'));

      // The next start forgets them.
      await p.page.locator('#closeFailuresBtn').click();
      assert.equal(await p.visible('#failureSection'), false);
      await p.page.locator('#runBtn').click();
      assert.equal(await p.page.locator('#failureList li').count(), 0);
      assert.equal(await p.page.locator('.failure-line').count(), 0);
    } finally {
      await p.close();
    }
  });

  it('a batch without failures offers no list', async () => {
    const p = await openPage();
    try {
      await runningBatch(p);
      const summaryEvent = finished({ total: 3, success_count: 3, total_before: 30, total_after: 20 });
      await p.progress(summaryEvent);
      await p.settle('optimize_paths', { value: { summary: summaryEvent, failures: [] } });
      await p.settled();
      assert.equal(await p.page.locator('.failure-line').count(), 0);
    } finally {
      await p.close();
    }
  });
});
