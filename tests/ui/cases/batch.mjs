// Starting a batch, the pause, resume and cancel buttons, maintenance mode
// and the toast.

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { finished, openPage } from '../harness.mjs';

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
  return p.calls().then((calls) => calls.map((c) => c.name).filter((n) => !['supported_formats', 'system_info'].includes(n)));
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
      const started = (name) => p.progress({ type: 'file_started', path: `/photos/${name}`, size: 20 * 1024 * 1024 });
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
