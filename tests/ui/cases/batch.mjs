// Starting a batch, the pause, resume and cancel buttons, maintenance mode
// and the toast.

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { fileResult, finished, openPage } from '../harness.mjs';

// Which of the four action buttons are shown, and which shown ones are enabled.
async function layout(p) {
  return p.page.evaluate(() => {
    const out = {};
    for (const id of ['runBtn', 'pauseBtn', 'resumeBtn', 'cancelBtn']) {
      const b = document.getElementById(id);
      out[id] = b.hidden ? 'hidden' : b.disabled ? 'disabled' : 'enabled';
    }
    return out;
  });
}

const kIdle = { runBtn: 'enabled', pauseBtn: 'hidden', resumeBtn: 'hidden', cancelBtn: 'hidden' };
const kRunning = { runBtn: 'hidden', pauseBtn: 'enabled', resumeBtn: 'hidden', cancelBtn: 'enabled' };

function commandNames(p) {
  return p.calls().then((calls) => calls.map((c) => c.name).filter((n) => !['supported_formats', 'system_info', 'batch_status'].includes(n)));
}

describe('batch buttons', () => {
  it('start, pause, resume, cancel and finish switch buttons and status', async () => {
    const p = await openPage();
    try {
      const run = p.page.locator('#runBtn');
      await run.click({ force: true });
      assert.deepEqual(await commandNames(p), [], 'no start without inputs');

      await p.drop(['/photos']);
      assert.deepEqual(await layout(p), kIdle);
      await run.click();
      assert.deepEqual(await layout(p), kRunning);
      await run.evaluate((b) => b.click()); // a hidden button's click while running
      assert.deepEqual(await commandNames(p), ['optimize_paths'], 'no second batch while one runs');

      await p.page.locator('#pauseBtn').click();
      await p.settled();
      assert.deepEqual(await layout(p), { ...kRunning, pauseBtn: 'hidden', resumeBtn: 'enabled' });
      assert.equal(await p.status(), '一時停止中... (再開ボタンで継続)');

      await p.page.locator('#resumeBtn').click();
      await p.settled();
      assert.deepEqual(await layout(p), kRunning);
      assert.equal(await p.status(), '再開しました');

      await p.page.locator('#cancelBtn').click();
      await p.settled();
      assert.deepEqual(await layout(p), { ...kRunning, cancelBtn: 'disabled' });
      assert.equal(await p.status(), '中止中... (進行中のファイルが終わるまで数秒待機)');
      assert.deepEqual(await commandNames(p),
        ['optimize_paths', 'pause_optimization', 'resume_optimization', 'cancel_optimization']);
      for (const call of (await p.calls()).slice(-3)) assert.deepEqual(call.args, {});

      await p.progress(finished({ total: 1, success_count: 1, total_before: 100, total_after: 50 }));
      assert.deepEqual(await layout(p), kIdle, 'finished re-enables 中止 and shows the idle layout');
      await p.settle('optimize_paths', { value: [] });
      await p.settled();
      assert.deepEqual(await layout(p), kIdle);

      // The inputs survive the batch: the next start runs them again.
      await run.click();
      assert.deepEqual((await p.calls('optimize_paths')).map((c) => c.args.inputs), [['/photos'], ['/photos']]);
      assert.deepEqual(await layout(p), kRunning);
    } finally {
      await p.close();
    }
  });

  it('while paused, the current-file box names no file', async () => {
    const p = await openPage();
    try {
      // A start is drawn with the progress view, within a quarter second.
      const started = async (name) => {
        await p.progress({ type: 'file_started', path: `/photos/${name}`, size: 20 * 1024 * 1024 });
        await p.page.waitForTimeout(300);
      };
      await p.drop(['/photos']);
      await p.page.locator('#runBtn').click();
      await p.progress({ type: 'started', total: 9, threads: 1, skipped_large: 0 });
      await started('a.png');
      assert.ok(await p.visible('#currentFile'));
      await p.page.locator('#pauseBtn').click();
      await p.settled();
      assert.equal(await p.visible('#currentFile'), false);
      // A start reported before the pause took effect arrives late.
      await started('b.png');
      assert.equal(await p.visible('#currentFile'), false);
      await p.page.locator('#resumeBtn').click();
      await p.settled();
      await started('c.png');
      assert.equal(await p.text('#currentFileName'), 'c.png');
      assert.ok(await p.visible('#currentFile'));
    } finally {
      await p.close();
    }
  });

  it('failed pause, resume and cancel calls change nothing', async () => {
    const p = await openPage();
    try {
      await p.drop(['/photos']);
      await p.page.locator('#runBtn').click();
      await p.page.locator('#pauseBtn').click();
      await p.settled();
      const paused = await layout(p);
      for (const name of ['pause_optimization', 'resume_optimization', 'cancel_optimization']) {
        await p.setReply(name, { error: `${name} failed` });
      }
      await p.page.locator('#resumeBtn').click();
      await p.page.locator('#cancelBtn').click();
      await p.settled();
      assert.deepEqual(await layout(p), paused);
      assert.equal(await p.status(), '一時停止中... (再開ボタンで継続)');
      assert.ok(p.seen.console.includes('resume_optimization failed'), p.seen.console.join('|'));
      assert.ok(p.seen.console.includes('cancel_optimization failed'), p.seen.console.join('|'));
    } finally {
      await p.close();
    }
  });

  it('a rejected start shows the error and returns to idle', async () => {
    const p = await openPage();
    try {
      await p.drop(['/photos']);
      await p.page.locator('#runBtn').click();
      await p.settle('optimize_paths', { error: 'バックグラウンド処理失敗: task panicked' });
      await p.settled();
      assert.equal(await p.status(), 'エラー: バックグラウンド処理失敗: task panicked');
      assert.deepEqual(await layout(p), kIdle);
      assert.ok(p.seen.console.includes('実行失敗 バックグラウンド処理失敗: task panicked'), p.seen.console.join('|'));

      // Once cleared, the start button is disabled again and a start does nothing.
      await p.page.locator('#clearQueue').click();
      assert.deepEqual(await layout(p), { ...kIdle, runBtn: 'disabled' });
    } finally {
      await p.close();
    }
  });

  it('a late rejection of a finished batch does not touch the next one', async () => {
    const p = await openPage();
    try {
      await p.drop(['/photos']);
      await p.page.locator('#runBtn').click();
      await p.progress(finished());
      await p.page.locator('#runBtn').click();
      // The first batch's call rejects after the second batch has started.
      await p.settle('optimize_paths', { error: 'late' });
      await p.settled();
      assert.deepEqual(await layout(p), kRunning);
    } finally {
      await p.close();
    }
  });
});

describe('pause with files in progress', () => {
  const pausedDone = (index, inProgress, paused = true) => ({ type: 'file_done', index, total: 50,
    done_bytes: index, saved_bytes: 0, in_progress: inProgress, paused, result: fileResult(`/p/${index}.png`) });
  const waiting = (n) => `一時停止待ち: 処理中の ${n} ファイルが終わるまで待機中...`;

  it('says how many files it waits for until the last one ends', async () => {
    const p = await openPage({ replies: { pause_optimization: { value: { in_progress: 3 } } } });
    try {
      await p.drop(['/photos']);
      await p.page.locator('#runBtn').click();
      await p.progress({ type: 'started', total: 50, threads: 3, skipped_large: 0, total_bytes: 50 });
      await p.page.locator('#pauseBtn').click();
      await p.settled();
      assert.equal(await p.status(), waiting(3));
      assert.deepEqual(await layout(p), { ...kRunning, pauseBtn: 'hidden', resumeBtn: 'enabled' });
      await p.progress(pausedDone(10, 2));
      assert.equal(await p.status(), waiting(2));
      await p.progress(pausedDone(9, 5, false)); // reported before the pause, arriving late
      assert.equal(await p.status(), waiting(2));
      await p.progress(pausedDone(11, 0));
      assert.equal(await p.status(), '一時停止中... (再開ボタンで継続)');
      await p.page.locator('#resumeBtn').click();
      await p.settled();
      assert.equal(await p.status(), '再開しました');

      // A completion reported before the pause call's answer counts too.
      await p.setReply('pause_optimization', 'pending');
      await p.page.locator('#pauseBtn').click();
      await p.progress(pausedDone(20, 1));
      await p.settle('pause_optimization', { value: { in_progress: 2 } });
      await p.settled();
      assert.equal(await p.status(), waiting(1));
    } finally {
      await p.close();
    }
  });
});

describe('a page loaded while the window runs', () => {
  const started = { type: 'started', total: 100, threads: 4, skipped_large: 0, total_bytes: 1000 };
  const done = { type: 'file_done', index: 40, total: 100, done_bytes: 600, saved_bytes: 2048, in_progress: 2,
    paused: true, result: fileResult('/photos/a.png', { before_size: 10, after_size: 5 }) };
  const status = (fields) => ({ running: true, paused: false, in_progress: 0, elapsed_ms: 0, inputs: ['/photos'],
    events: [{ type: 'collecting', scanned: 100, collected: 100 }, started, done], reply: null, ...fields });

  it('draws the running batch with its counts, clock and working buttons, then its end', async () => {
    const p = await openPage({ replies: {
      batch_status: { value: status({ paused: true, in_progress: 2, elapsed_ms: 125_000 }) } } });
    try {
      assert.equal(await p.text('#queueCount'), '1 ファイル/フォルダ 登録済');
      assert.equal(await p.text('#progressText'), '圧縮中: 40 / 100 (60.0%)');
      assert.deepEqual(await layout(p), { ...kRunning, pauseBtn: 'hidden', resumeBtn: 'enabled' });
      assert.equal(await p.status(), '一時停止待ち: 処理中の 2 ファイルが終わるまで待機中...');
      // The clock goes on from the window's: 125 s and the moments since.
      await p.page.waitForFunction(() => /^経過 2分0[56]秒 ・ 残り 約1分2[34]秒 ・ 節約 2\.0 KB$/
        .test(document.getElementById('progressStats').textContent));

      await p.page.locator('#resumeBtn').click();
      await p.settled();
      assert.deepEqual(await layout(p), kRunning);
      assert.deepEqual((await p.calls('resume_optimization')).length, 1);

      // Its end: the answer is asked for, as no start call of this page waits for it.
      const summary = finished({ total: 100, success_count: 99, failed_count: 1, total_before: 1000,
        total_after: 500, elapsed_ms: 130_000 });
      const failures = [fileResult('/photos/bad.png', { success: false, error: '画像読込失敗: bad.png', ending: 'failed' })];
      await p.setReply('batch_status', { value: status({ running: false, events: [started, done, summary],
        reply: { summary, failures } }) });
      await p.progress(summary);
      await p.settled();
      await p.settled();
      assert.deepEqual(await layout(p), kIdle);
      assert.equal(await p.text('#progressText'), '完了: 100 ファイル / 2分10秒');
      assert.equal(await p.text('.failure-line'), '✗ 失敗 1 件 理由とファイルの一覧: 一覧を表示');
    } finally {
      await p.close();
    }
  });

  it('draws an ended batch with its summary and failures', async () => {
    const summary = finished({ total: 100, success_count: 98, failed_count: 2, total_before: 1000,
      total_after: 500, elapsed_ms: 4000 });
    const failures = [fileResult('/photos/x.png', { success: false, error: 'x', ending: 'failed' }),
      fileResult('/photos/y.png', { success: false, error: 'y', ending: 'failed' })];
    const p = await openPage({ replies: { batch_status: { value: status({ running: false,
      events: [started, done, summary], reply: { summary, failures } }) } } });
    try {
      assert.deepEqual(await layout(p), kIdle);
      assert.equal(await p.text('#progressText'), '完了: 100 ファイル / 4.0秒');
      assert.equal(await p.status(), '完了: 50.0% 削減 / 500 B 節約');
      assert.equal(await p.text('.failure-line'), '✗ 失敗 2 件 理由とファイルの一覧: 一覧を表示');
      assert.equal((await p.calls('batch_status')).length, 1, 'asked once');
    } finally {
      await p.close();
    }
  });
});

describe('maintenance mode and toast', () => {
  it('Ctrl/Cmd+Shift+M toggles badge, body state, toast and diagnostic mode', async () => {
    const p = await openPage({ clock: true });
    try {
      const badge = () => p.visible('#maintenanceBadge');
      const on = () => p.hasClass('body', 'maintenance-on');
      // Registered after the page's own handler, so it sees whether that one
      // suppressed the key's default action.
      await p.page.evaluate(() => {
        window.__prevented = [];
        document.addEventListener('keydown', (e) => {
          if (e.key.toLowerCase() === 'm') window.__prevented.push(e.defaultPrevented);
        });
      });

      await p.page.keyboard.press('Control+M');
      await p.page.keyboard.press('Shift+M');
      assert.equal(await badge(), false, 'needs Ctrl or Cmd together with Shift');

      await p.page.keyboard.press('Control+Shift+M');
      assert.ok(await badge());
      assert.ok(await on());
      assert.equal(await p.text('#toast'), '🔧 メンテナンスモード ON — 診断ログ・CPU推移CSV を出力します');
      assert.ok(await p.visible('#toast'));
      await p.page.clock.runFor(50);
      assert.ok(await p.hasClass('#toast', 'show'), 'shown on the next frame');

      await p.page.clock.runFor(1000);
      await p.page.keyboard.press('Meta+Shift+m');
      assert.equal(await badge(), false);
      assert.equal(await on(), false);
      assert.equal(await p.text('#toast'), 'メンテナンスモード OFF');
      assert.deepEqual(await p.page.evaluate(() => window.__prevented), [false, false, true, true]);

      // The first toast's hide steps were cancelled: the second stays its full 2400 ms.
      await p.page.clock.runFor(2300);
      assert.ok(await p.hasClass('#toast', 'show'));
      assert.ok(await p.visible('#toast'));
      await p.page.clock.runFor(150);
      assert.equal(await p.hasClass('#toast', 'show'), false, 'fades after 2400 ms');
      assert.ok(await p.visible('#toast'), 'still there while fading');
      await p.page.clock.runFor(250);
      assert.equal(await p.visible('#toast'), false, 'hidden 220 ms later');

      // The mode is read when a batch starts, and only then.
      await p.drop(['/a']);
      await p.page.keyboard.press('Control+Shift+M');
      await p.page.locator('#runBtn').click();
      await p.page.keyboard.press('Control+Shift+M');
      const [call] = await p.calls('optimize_paths');
      assert.equal(call.args.settings.diagnostic_mode, true);
    } finally {
      await p.close();
    }
  });
});
