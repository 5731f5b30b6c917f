// Rendering of the progress events: phases, bar, texts, current file, log.

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { fileResult, finished, openPage } from '../harness.mjs';

const kMiB = 1024 * 1024;

async function phases(p) {
  return p.page.locator('#phaseIndicator [data-phase]').evaluateAll((all) =>
    all.map((pill) => [...pill.classList].filter((c) => c === 'active' || c === 'done').join('') || '-'));
}

function barWidth(p) {
  return p.page.locator('#progressBar').evaluate((bar) => bar.style.width);
}

function logLines(p) {
  return p.page.locator('#logList li').evaluateAll((all) => all.map((li) => [li.className, li.textContent]));
}

async function startedBatch(p, total = 60, threads = 4, totalBytes = undefined) {
  await p.drop(['C:\\photos']);
  await p.page.locator('#runBtn').click();
  await p.progress({ type: 'collecting', scanned: 0 });
  await p.progress({ type: 'started', total, threads, skipped_large: 0, total_bytes: totalBytes });
}

describe('progress events', () => {
  it('collecting and started: phases, grouped counts, size-limit and path-length notes', async () => {
    const p = await openPage();
    try {
      await p.progress({ type: 'collecting', scanned: 12345 });
      assert.ok(await p.visible('#progressSection'));
      assert.deepEqual(await phases(p), ['active', '-', '-']);
      assert.equal(await barWidth(p), '0%');
      assert.equal(await p.text('#progressText'), 'ファイル収集中... 12,345 ファイル走査');
      assert.equal(await p.status(), '収集中 (12,345)');

      await p.progress({ type: 'started', total: 23456, threads: 12, skipped_large: 0 });
      assert.deepEqual(await phases(p), ['done', 'active', '-']);
      assert.equal(await p.text('#progressText'), '圧縮開始: 0 / 23,456 (12並列)');
      assert.equal(await p.status(), '処理中 23,456件 / 12並列');

      await p.progress({ type: 'started', total: 1000, threads: 3, skipped_large: 4321 });
      assert.equal(await p.text('#progressText'), '圧縮開始: 0 / 1,000 (3並列) ※サイズ超過4,321件除外');

      // The last collecting report tells what a too long path kept out.
      await p.progress({ type: 'collecting', scanned: 1000, collected: 1000, too_long_paths: 1234 });
      await p.progress({ type: 'started', total: 1000, threads: 3, skipped_large: 2 });
      assert.equal(await p.text('#progressText'),
        '圧縮開始: 0 / 1,000 (3並列) ※サイズ超過2件除外 ※パス長超過1,234件除外');
      await p.progress({ type: 'collecting', scanned: 1, collected: 1 });
      await p.progress({ type: 'started', total: 1, threads: 3, skipped_large: 0 });
      assert.equal(await p.text('#progressText'), '圧縮開始: 0 / 1 (3並列)');

      await p.progress({ type: 'unknown', total: 5 });
      await p.progress(finished({ total: 1, success_count: 1, total_before: 10, total_after: 5 }));
      assert.deepEqual(await phases(p), ['done', 'done', 'active']);
      assert.equal(await p.visible('#progressSection'), true, 'stays shown after the batch');
      assert.deepEqual(p.seen.errors, []);
    } finally {
      await p.close();
    }
  });

  it('groups digits the same way whatever the locale', async () => {
    const p = await openPage({ locale: 'de-DE' });
    try {
      await p.progress({ type: 'collecting', scanned: 1234567 });
      assert.equal(await p.status(), '収集中 (1,234,567)');
      await p.progress({ type: 'started', total: 23456, threads: 12, skipped_large: 0 });
      assert.equal(await p.status(), '処理中 23,456件 / 12並列');
    } finally {
      await p.close();
    }
  });

  it('file_done: the bar follows the bytes done, late lower indexes change nothing', async () => {
    const p = await openPage({ clock: true });
    try {
      await startedBatch(p, 60, 4, 6000);
      const done = (index, doneBytes, total = 60) => p.progress({ type: 'file_done', index, total,
        done_bytes: doneBytes, saved_bytes: 512 * index, in_progress: 4, paused: false,
        result: fileResult(`C:\\photos\\${index}.jpg`, { before_size: 2048, after_size: 1024 }) });
      // Files go largest first: 6 of 60 files hold half the bytes.
      await done(6, 3000);
      assert.equal(await barWidth(p), '50%');
      assert.equal(await p.text('#progressText'), '圧縮中: 6 / 60 (50.0%)');
      await p.page.clock.runFor(300);
      await done(50, 5700);
      await done(48, 5600); // an earlier index arriving late
      await p.page.clock.runFor(300);
      assert.equal(await barWidth(p), '95%');
      assert.equal(await p.text('#progressText'), '圧縮中: 50 / 60 (95.0%)');
      await done(60, 6000);
      assert.equal(await barWidth(p), '100%', 'the last file is drawn at once');
      assert.equal(await p.text('#progressText'), '圧縮中: 60 / 60 (100.0%)');
      assert.deepEqual((await logLines(p)).map(([, text]) => text.split('  ')[0]),
        ['✓ 60.jpg', '✓ 48.jpg', '✓ 50.jpg', '✓ 6.jpg']);
      // Without a byte count (an older event form) the files count.
      await p.progress({ type: 'started', total: 12345, threads: 4, skipped_large: 0 });
      await p.page.clock.runFor(300);
      await p.progress({ type: 'file_done', index: 1234, total: 12345, result: fileResult('/a.png') });
      assert.equal(await p.text('#progressText'), '圧縮中: 1,234 / 12,345 (10.0%)');
    } finally {
      await p.close();
    }
  });

  it('log entries by ending: saved, kept, timeout, failure; newest first, at most 50, clear', async () => {
    const p = await openPage({ clock: true });
    try {
      await startedBatch(p, 100);
      const results = [
        fileResult('C:\\a\\ok.jpg', { before_size: 2 * kMiB, after_size: 1536 * 1024 }),
        fileResult('/b/kept.png', { before_size: 1000, after_size: 1000, skipped_no_benefit: true, ending: 'kept' }),
        fileResult('/b/guess.webp', { before_size: 500, after_size: 500, skipped_no_benefit: true,
          ending: 'estimate_kept' }),
        fileResult('C:\\c/timeout.png', { success: false, error: 'TIMEOUT: encode took > 60s', ending: 'timed_out' }),
        fileResult('bad.gif', { success: false, error: '画像読込失敗: bad.gif', ending: 'failed' }),
        fileResult('/c/fault.png', { success: false, error: 'PANIC: boom', ending: 'faulted' }),
        // The ending decides, not the text.
        fileResult('/c/text.png', { success: false, error: 'TIMEOUT: only in the text', ending: 'failed' }),
        fileResult('/d/none.webp', { success: false, error: null, ending: 'failed' }),
        fileResult('/d/empty.webp', { success: false, error: '', ending: 'failed' }),
        fileResult('/e/zero.jpg', { before_size: 0, after_size: 0 }),
      ];
      let index = 0;
      for (const result of results) {
        index += 1;
        await p.progress({ type: 'file_done', index, total: 100, result });
      }
      await p.page.clock.runFor(300);
      assert.deepEqual(await logLines(p), [
        ['ok', '✓ zero.jpg  0 B→0 B  (-0%)'],
        ['error', '✗ empty.webp  失敗'],
        ['error', '✗ none.webp  失敗'],
        ['error', '✗ text.png  TIMEOUT: only in the text'],
        ['error', '✗ fault.png  PANIC: boom'],
        ['error', '✗ bad.gif  画像読込失敗: bad.gif'],
        ['error', '⏱ timeout.png  TIMEOUT: encode took > 60s'],
        ['skipped', '\u2212 guess.webp  500 B (圧縮で大きくなるため元のまま)'],
        ['skipped', '\u2212 kept.png  1000 B (圧縮で大きくなるため元のまま)'],
        ['ok', '✓ ok.jpg  2.00 MB→1.50 MB  (-25.0%)'],
      ]);

      for (let i = 0; i < 60; i++) {
        index += 1;
        await p.page.evaluate((n) => window.__double.emit('pixlane://progress', {
          type: 'file_done', index: n, total: 100,
          result: { input_path: `/f/${n}.png`, output_path: `/f/${n}.png`, before_size: 3, after_size: 1,
            success: true, skipped_no_benefit: false, cancelled: false, error: null, elapsed_ms: 1,
            ending: 'replaced' },
        }), index);
      }
      await p.page.clock.runFor(300);
      const lines = await logLines(p);
      assert.equal(lines.length, 50);
      assert.equal(lines[0][1], '✓ 70.png  3 B→1 B  (-66.7%)');
      assert.equal(lines[49][1], '✓ 21.png  3 B→1 B  (-66.7%)');

      await p.page.locator('#logDetails > summary').click();
      await p.page.locator('#clearLogBtn').click();
      assert.equal(await p.page.locator('#logList li').count(), 0);
      assert.equal(await p.page.locator('#logDetails').evaluate((d) => d.open), true, 'stays open');

      await p.progress({ type: 'file_done', index: 99, total: 100, result: results[0] });
      await p.progress({ type: 'started', total: 5, threads: 1, skipped_large: 0 });
      assert.equal(await p.page.locator('#logList li').count(), 0, 'a new batch empties the log');
    } finally {
      await p.close();
    }
  });

  it('current file: size format, large-file timer and warning, next file restarts', async () => {
    const p = await openPage({ clock: true });
    try {
      await startedBatch(p, 10);
      // A start is drawn with the progress view, within a quarter second.
      const started = async (path, size) => {
        await p.progress({ type: 'file_started', path, size });
        await p.page.clock.runFor(250);
      };
      const box = async () => [await p.text('#currentFileName'),
        await p.page.locator('#currentFileName').getAttribute('title'),
        await p.text('#currentFileSize'), await p.text('#currentFileElapsed'),
        (await p.classes('#currentFile')).filter((c) => c !== 'current-file').join(' ')];

      // Sizes below 10 MiB: no timer, no elapsed text.
      const sizes = [[0, '0 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1536, '1.5 KB'],
        [kMiB - 1, '1024.0 KB'], [kMiB, '1.00 MB'], [10 * kMiB - 1, '10.00 MB']];
      for (const [size, text] of sizes) {
        await started('C:\\dir\\sub/small.png', size);
        assert.deepEqual(await box(), ['small.png', 'C:\\dir\\sub/small.png', text, '', ''], String(size));
      }
      assert.ok(await p.visible('#currentFile'));

      await started('/big/first.png', 10 * kMiB);
      assert.deepEqual(await box(), ['first.png', '/big/first.png', '10.00 MB', '経過 0.0秒', 'large']);
      await p.page.clock.runFor(500);
      assert.equal(await p.text('#currentFileElapsed'), '経過 0.5秒');
      await p.page.clock.runFor(29_000);
      assert.equal(await p.text('#currentFileElapsed'), '経過 29.5秒');
      await p.page.clock.runFor(500);
      assert.deepEqual(await box(), ['first.png', '/big/first.png', '10.00 MB',
        '⚠ 大きなファイル処理中... 経過 30秒(待機してください)', 'large warning']);
      await p.page.clock.runFor(11_500);
      assert.equal(await p.text('#currentFileElapsed'), '⚠ 大きなファイル処理中... 経過 42秒(待機してください)');
      await p.screenshot('large-file.png');

      await started('/big/second.png', 3 * 1024 * kMiB);
      assert.deepEqual(await box(), ['second.png', '/big/second.png', '3.00 GB', '経過 0.0秒', 'large']);
      await p.page.clock.runFor(1000);
      assert.equal(await p.text('#currentFileElapsed'), '経過 1.0秒');

      await started('/small/after.jpg', 5000);
      await p.page.clock.runFor(2000);
      assert.deepEqual(await box(), ['after.jpg', '/small/after.jpg', '4.9 KB', '', ''], 'the timer stopped');

      await started('/big/last.png', 20 * kMiB);
      await p.progress(finished({ total: 10, success_count: 10, total_before: 10, total_after: 5 }));
      assert.equal(await p.visible('#currentFile'), false);
      await p.page.clock.runFor(1000);
      assert.equal(await p.text('#currentFileElapsed'), '経過 0.0秒', 'finished stops the timer');
    } finally {
      await p.close();
    }
  });

  it('mid-batch look', async () => {
    const p = await openPage();
    try {
      await p.drop(Array.from({ length: 25 }, (_, i) => `C:\\Users\\me\\Pictures\\DCIM\\IMG_${1000 + i}.JPG`));
      await p.page.locator('#runBtn').click();
      await p.progress({ type: 'collecting', scanned: 4210 });
      await p.progress({ type: 'started', total: 4096, threads: 6, skipped_large: 3 });
      for (let index = 1; index <= 8; index++) {
        await p.progress({ type: 'file_done', index: index * 25, total: 4096,
          result: fileResult(`C:\\Users\\me\\Pictures\\DCIM\\IMG_${index}.JPG`,
            index === 3 ? { success: false, after_size: 0, error: 'TIMEOUT: encode took > 60s', ending: 'timed_out' }
              : { before_size: 3_500_000 + index * 1000, after_size: 1_900_000 }) });
      }
      await p.progress({ type: 'file_started', path: 'C:\\Users\\me\\Pictures\\DCIM\\PANORAMA_0001.PNG', size: 48 * kMiB });
      // Drawn with the progress view, within a quarter second.
      await p.page.waitForFunction(() => !document.getElementById('currentFile').hidden);
      await p.page.locator('#logDetails > summary').click();
      await p.page.locator('#progressSection').scrollIntoViewIfNeeded();
      assert.equal(await p.visible('#runBtn'), false);
      assert.ok(await p.visible('#pauseBtn'));
      await p.screenshot('mid-batch.png');
    } finally {
      await p.close();
    }
  });
});

describe('a new start and a batch that finds nothing', () => {
  // A start, its events, and what the page shows then.
  async function runEmpty(p, events) {
    await p.page.locator('#runBtn').click();
    await p.progressAll(events);
    return { phases: await phases(p), text: await p.text('#progressText'), status: await p.status(),
      log: (await logLines(p)).length };
  }

  it('a start forgets the previous batch at once; an empty batch says why, compression not done', async () => {
    const p = await openPage();
    try {
      await startedBatch(p, 2, 1);
      await p.progress({ type: 'file_done', index: 1, total: 2,
        result: fileResult('/a/bad.jpg', { success: false, error: '画像読込失敗: /a/bad.jpg', ending: 'failed' }) });
      await p.progress(finished({ total: 2, success_count: 1, failed_count: 1, total_before: 10, total_after: 5 }));
      assert.equal((await logLines(p)).length, 1);
      assert.deepEqual(await phases(p), ['done', 'done', 'active']);

      // Before any event of the new batch: nothing of the old one is left.
      await p.page.locator('#runBtn').click();
      assert.deepEqual(await logLines(p), []);
      assert.deepEqual(await phases(p), ['-', '-', '-']);
      assert.equal(await barWidth(p), '0%');
      assert.equal(await p.text('#progressText'), '準備中...');
      assert.equal(await p.visible('#progressSummary'), false);
      assert.equal(await p.visible('#currentFile'), false);
      await p.progress(finished({ empty_reason: 'no_such_path' }));

      const collected = { type: 'collecting', scanned: 3, collected: 0 };
      const cases = [
        ['no_such_path', [{ type: 'collecting', scanned: 0, collected: 0 }], '指定したパスが見つからない'],
        ['no_image', [collected], '画像ファイルが見つからない'],
        ['format_filter', [collected], '処理対象の形式に合う画像なし'],
        ['size_limit', [{ type: 'collecting', scanned: 3, collected: 3 },
          { type: 'started', total: 0, threads: 1, skipped_large: 3 }], 'サイズ上限で全て除外'],
      ];
      for (const [reason, events, why] of cases) {
        assert.deepEqual(await runEmpty(p, [...events, finished({ empty_reason: reason })]),
          { phases: ['done', '-', 'active'], text: `対象ファイルなし ※${why}`, status: '対象0件 / 待機中', log: 0 },
          reason);
      }
      // A reason this page does not know is left out.
      assert.equal((await runEmpty(p, [collected, finished({ empty_reason: 'later' })])).text, '対象ファイルなし');
      assert.deepEqual(p.seen.errors, []);
    } finally {
      await p.close();
    }
  });
});

describe('progress in view', () => {
  const geometry = (p) => p.page.evaluate(() => {
    const box = (id) => document.getElementById(id).getBoundingClientRect();
    const main = document.querySelector('main');
    return { scroll: main.scrollTop, bottom: main.getBoundingClientRect().bottom,
      actions: box('pauseBtn').top, bar: box('progressBar').bottom, file: box('currentFile').bottom };
  });
  const inputs = Array.from({ length: 25 }, (_, i) => `/home/me/Pictures/trip-${i}/IMG_${1000 + i}.JPG`);
  // A click as the user makes it on a visible button, without the test
  // scrolling it into view first.
  const start = (p) => p.page.evaluate(() => document.getElementById('runBtn').click());
  const fileStarted = { type: 'file_started', path: '/home/me/big.png', size: 20 * kMiB };

  it('options closed, full input list: buttons, bar and current file fit at 960x900 without scrolling', async () => {
    const p = await openPage();
    try {
      await p.drop(inputs);
      await start(p);
      await p.progressAll([{ type: 'collecting', scanned: 25 }, { type: 'started', total: 25, threads: 3,
        skipped_large: 0 }, fileStarted]);
      const g = await geometry(p);
      assert.equal(g.scroll, 0);
      assert.ok(g.actions > 0 && g.bar <= g.bottom && g.file <= g.bottom, JSON.stringify(g));
    } finally {
      await p.close();
    }
  });

  it('options open: a start scrolls the progress into view smoothly, once', async () => {
    const p = await openPage();
    try {
      await p.drop(inputs);
      await p.page.locator('#advancedOptions').evaluate((d) => { d.open = true; });
      const atStart = await p.page.evaluate(() => {
        window.__scrolls = [];
        const own = Element.prototype.scrollIntoView;
        Element.prototype.scrollIntoView = function spy(options) {
          window.__scrolls.push(options);
          return own.call(this, options);
        };
        document.getElementById('runBtn').click();
        const main = document.querySelector('main');
        return { scroll: main.scrollTop, bar: document.getElementById('progressBar').getBoundingClientRect().bottom,
          bottom: main.getBoundingClientRect().bottom };
      });
      assert.ok(atStart.scroll === 0 && atStart.bar > atStart.bottom, `starts out of view: ${JSON.stringify(atStart)}`);
      // The scroll has ended once two looks a moment apart agree.
      await p.page.waitForFunction(() => {
        const main = document.querySelector('main');
        const was = main.dataset.lastScroll;
        main.dataset.lastScroll = String(main.scrollTop);
        return main.scrollTop > 0 && was === main.dataset.lastScroll;
      }, null, { polling: 250 });
      await p.progressAll([{ type: 'collecting', scanned: 25 }, fileStarted]);
      const after = await geometry(p);
      assert.ok(after.actions >= 0 && after.file <= after.bottom, JSON.stringify(after));

      // Once: the user scrolls back up, and later events leave the view alone.
      await p.page.locator('main').evaluate((main) => { main.scrollTop = 0; });
      await p.progressAll([{ type: 'started', total: 25, threads: 3, skipped_large: 0 }, fileStarted,
        { type: 'file_done', index: 1, total: 25, result: fileResult('/home/me/a.jpg') }]);
      assert.equal((await geometry(p)).scroll, 0);
      assert.deepEqual(await p.page.evaluate(() => window.__scrolls), [{ behavior: 'smooth', block: 'start' }]);
    } finally {
      await p.close();
    }
  });
});

describe('work, time and redraws', () => {
  const doneEvent = (index, total, doneBytes, savedBytes, extra = {}) => ({ type: 'file_done', index, total,
    done_bytes: doneBytes, saved_bytes: savedBytes, in_progress: 3, paused: false,
    result: fileResult(`/p/${index}.jpg`, { before_size: 10, after_size: 5 }), ...extra });

  it('elapsed time, time left once meaningful, bytes saved; minutes past 60 s', async () => {
    const p = await openPage({ clock: true });
    try {
      await startedBatch(p, 30321, 12, 40 * 1024 * kMiB);
      assert.equal(await p.text('#progressStats'), '経過 0秒 ・ 残り 計算中 ・ 節約 0 B');
      await p.page.clock.runFor(2000);
      // 25 % of the bytes after 2 s: too early for an estimate.
      await p.progress(doneEvent(400, 30321, 10 * 1024 * kMiB, 3 * kMiB));
      await p.page.clock.runFor(250);
      assert.equal(await p.text('#progressStats'), '経過 2秒 ・ 残り 計算中 ・ 節約 3.00 MB');
      assert.equal(await p.text('#progressText'), '圧縮中: 400 / 30,321 (25.0%)');
      // The clock runs on between events.
      await p.page.clock.runFor(185_000);
      assert.equal(await p.text('#progressStats'), '経過 3分07秒 ・ 残り 約9分21秒 ・ 節約 3.00 MB');
      await p.progress(doneEvent(20000, 30321, 20 * 1024 * kMiB, 1536 * kMiB));
      await p.page.clock.runFor(250);
      assert.equal(await p.text('#progressStats'), '経過 3分07秒 ・ 残り 約3分07秒 ・ 節約 1.50 GB');
      await p.page.clock.runFor(3_600_000);
      assert.match(await p.text('#progressStats'), /^経過 1時間03分07秒 ・ /);
      await p.progress(finished({ total: 30321, success_count: 30321, total_before: 2000, total_after: 1000,
        elapsed_ms: 3_787_400 }));
      assert.equal(await p.text('#progressText'), '完了: 30,321 ファイル / 1時間03分07秒');
      assert.equal(await p.text('#progressStats'), '', 'the clock stops with the batch');
    } finally {
      await p.close();
    }
  });

  it('draws at most four times a second however many events come, the bar without a transition', async () => {
    const p = await openPage({ clock: true });
    try {
      await startedBatch(p, 100000, 12, 100000 * 1000);
      await p.page.evaluate(() => {
        window.__draws = 0;
        new MutationObserver(() => { window.__draws += 1; })
          .observe(document.getElementById('progressText'), { childList: true, characterData: true, subtree: true });
      });
      // 2 s of a batch sending 50 events a second.
      for (let tick = 1; tick <= 100; tick += 1) {
        await p.page.evaluate((i) => window.__double.emit('pixlane://progress', {
          type: 'file_done', index: i * 25, total: 100000, done_bytes: i * 25000, saved_bytes: i, in_progress: 12,
          paused: false, result: { input_path: `/p/${i}.jpg`, output_path: `/p/${i}.jpg`, before_size: 9,
            after_size: 5, success: true, skipped_no_benefit: false, cancelled: false, error: null, elapsed_ms: 1,
            ending: 'replaced' },
        }), tick);
        await p.page.clock.runFor(20);
      }
      await p.page.clock.runFor(300);
      const draws = await p.page.evaluate(() => window.__draws);
      assert.ok(draws >= 4 && draws <= 12, `${draws} redraws of the count in 2.3 s`);
      assert.equal(await p.text('#progressText'), '圧縮中: 2,500 / 100,000 (2.5%)', 'the latest state is drawn');
      assert.equal(await p.page.locator('#logList li').count(), 50);
      assert.equal(await p.page.locator('#logList li').first().textContent(), '✓ 100.jpg  9 B→5 B  (-44.4%)');
      const transition = await p.page.locator('#progressBar').evaluate((bar) => getComputedStyle(bar).transitionDuration);
      assert.equal(transition, '0s');
    } finally {
      await p.close();
    }
  });
});
