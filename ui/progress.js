// The progress section: the phase pills, the bar, the progress text and
// figures, and the log lines, drawn from the batch's progress events
// ("pixlane://progress"). Events come tens of times a second during a large
// batch; what they change is kept here and drawn at most four times a
// second, and the clock once a second, so the page costs little while the
// batch runs.

import {byId, setStatus, setText} from './dom.js';
import {formatDuration, formatSize, grouped, oneDecimal} from './format.js';
import { setBar, setPhase, setProgressText } from './progress-bar.js';
import {addLogEntries} from './log.js';
import {drawQueuedFile} from './current-file.js';
import {EmptyReason} from './wire.js';

// Room kept below the progress section for the current-file box, which
// appears with the first file.
const kCurrentFileRoom = 48;
const kDrawIntervalMs = 250;
const kClockIntervalMs = 1000;
const kLogLinesPerDraw = 50;
// The time left is shown once this share of the work is done and this long
// has passed; before that the estimate swings too widely to be of use.
const kEstimateMinShare = 0.02;
const kEstimateMinMs = 5000;

function freshBatch() {
    return {running: false, total: 0, totalBytes: 0, index: 0, doneBytes: 0, saved: 0, startedAt: 0, log: []};
}

let batch = freshBatch();
let drawTimer = null;
let lastDraw = -Infinity;
let clockTimer = null;

function stopTimers() {
    if (drawTimer !== null) clearTimeout(drawTimer);
    if (clockTimer !== null) clearInterval(clockTimer);
    drawTimer = null;
    clockTimer = null;
}

// The share of the batch's work done: its bytes, since files go largest
// first and their count runs far behind the time spent.
function workShare() {
    if (batch.totalBytes > 0) return Math.min(1, batch.doneBytes / batch.totalBytes);
    return batch.total > 0 ? Math.min(1, batch.index / batch.total) : 0;
}

function elapsedMs() { return batch.startedAt ? performance.now() - batch.startedAt : 0; }

// A page loaded while a batch runs takes the batch's clock from the window.
export function setBatchElapsed(ms) {
    batch.startedAt = performance.now() - (Number(ms) || 0);
    requestDraw();
}

function statsText() {
    const elapsed = elapsedMs();
    const share = workShare();
    const parts = [`経過 ${formatDuration(elapsed, {wholeSeconds: true})}`];
    if (share >= kEstimateMinShare && elapsed >= kEstimateMinMs) {
        parts.push(`残り 約${formatDuration((elapsed * (1 - share)) / share, {wholeSeconds: true})}`);
    } else {
        parts.push('残り 計算中');
    }
    parts.push(batch.saved >= 0 ? `節約 ${formatSize(batch.saved)}` : `増加 ${formatSize(-batch.saved)}`);
    return parts.join(' ・ ');
}

function draw() {
    drawTimer = null;
    lastDraw = performance.now();
    if (!batch.running) return;
    drawQueuedFile();
    if (batch.index > 0) {
        const pct = 100 * workShare();
        setBar(pct);
        setProgressText(`圧縮中: ${grouped(batch.index)} / ${grouped(batch.total)} (${oneDecimal(pct)}%)`);
    }
    setText('progressStats', statsText());
    if (batch.log.length > 0) {
        addLogEntries(batch.log);
        batch.log = [];
    }
}

// Draws now when the last draw is long enough ago, else once it is.
export function requestDraw() {
    if (drawTimer !== null) return;
    const wait = lastDraw + kDrawIntervalMs - performance.now();
    if (wait <= 0) {
        draw();
    } else {
        drawTimer = setTimeout(draw, wait);
    }
}

// A new start forgets the previous batch: its pills, bar and texts go at
// once, whether or not the new batch collects anything.
export function resetProgressView() {
    stopTimers();
    batch = freshBatch();
    byId('progressSection').hidden = false;
    setPhase(null);
    setBar(0);
    setProgressText('準備中...');
    setText('progressStats', '');
}

// Brings the buttons and the progress section into view, smoothly and once
// per start, unless they are in view already (with room for the current
// file). The buttons go to the top, so pause and cancel stay at hand.
export function revealProgress() {
  const main = document.querySelector('main');
  const actions = document.querySelector('.actions');
  const view = main.getBoundingClientRect();
  const top = actions.getBoundingClientRect().top;
  const bottom = byId('progressSection').getBoundingClientRect().bottom + kCurrentFileRoom;
  if (top >= view.top && bottom <= view.bottom) return;
  actions.scrollIntoView({ behavior: 'smooth', block: 'start' });
}

// What the collection left out for a path too long to open; the last
// collecting report of a batch tells it.
let tooLongPaths = 0;

export function showCollecting({scanned, too_long_paths: tooLong}) {
    tooLongPaths = Number(tooLong) || 0;
    byId('progressSection').hidden = false;
    setPhase('collecting');
    setBar(0);
    setProgressText(`ファイル収集中... ${grouped(scanned)} ファイル走査`);
    setStatus(`収集中 (${grouped(scanned)})`);
}

export function showStarted({total, threads, skipped_large: skippedLarge, total_bytes: totalBytes}) {
    stopTimers();
    batch = freshBatch();
    batch.running = true;
    batch.total = Number(total) || 0;
    batch.totalBytes = Number(totalBytes) || 0;
    batch.startedAt = performance.now();
    setPhase('compressing');
    setBar(0);
    let text = `圧縮開始: 0 / ${grouped(total)} (${threads}並列)`;
    if (Number(skippedLarge) > 0) text += ` ※サイズ超過${grouped(skippedLarge)}件除外`;
    if (tooLongPaths > 0) text += ` ※パス長超過${grouped(tooLongPaths)}件除外`;
    setProgressText(text);
    setText('progressStats', statsText());
    setStatus(`処理中 ${grouped(total)}件 / ${threads}並列`);
    clockTimer = setInterval(requestDraw, kClockIntervalMs);
}

export function showFileDone(event) {
    const index = Number(event.index) || 0;
    // Two workers' events may come in the opposite order: the higher index
    // holds the later tally.
    if (index >= batch.index) {
        batch.index = index;
        if (Number(event.total) > 0) batch.total = Number(event.total);
        if (event.done_bytes !== undefined) batch.doneBytes = Number(event.done_bytes) || 0;
        if (event.saved_bytes !== undefined) batch.saved = Number(event.saved_bytes) || 0;
    }
    batch.log.push(event.result);
    if (batch.log.length > kLogLinesPerDraw) batch.log.shift();
    // The last file is drawn at once: the batch ends with it.
    if (index === batch.total)
        draw();
    else
        requestDraw();
}

// Why a batch had nothing to process, as the window tells it.
const kEmptyReasons = {
    [EmptyReason.noSuchPath]: '指定したパスが見つからない',
    [EmptyReason.noImage]: '画像ファイルが見つからない',
    [EmptyReason.formatFilter]: '処理対象の形式に合う画像なし',
    [EmptyReason.sizeLimit]: 'サイズ上限で全て除外',
};

// The end of the batch ("finished"): the pending log lines are drawn, and
// the pills, the bar and the text say how it ended. A batch with nothing to
// compress does not show that phase as done; the bar of a cancelled one
// stays at the part of the work that was done, and its text counts the
// files that ran and those never started.
export function showFinishedProgress(summary) {
    const share = workShare();
    const pendingLog = batch.log;
    stopTimers();
    batch = freshBatch();
    if (pendingLog.length > 0) addLogEntries(pendingLog);
    setText('progressStats', '');

    const total = Number(summary.total) || 0;
    const elapsed = formatDuration(Number(summary.elapsed_ms) || 0);
    if (total === 0) {
        setPhase('finished', ['compressing']);
        const reason = Object.hasOwn(kEmptyReasons, summary.empty_reason) ? kEmptyReasons[summary.empty_reason] : '';
        setProgressText(reason ? `対象ファイルなし ※${reason}` : '対象ファイルなし');
    } else if (summary.was_cancelled === true) {
        const cancelled = Number(summary.cancelled_count) || 0;
        setPhase('finished', [], {cancelled: true});
        setBar(100 * share);
        setProgressText(`中止: ${grouped(total - cancelled)} / ${grouped(total)} ファイル処理 / ${elapsed}`);
    } else {
        setPhase('finished');
        setBar(100);
        setProgressText(`完了: ${grouped(total)} ファイル / ${elapsed}`);
    }
}
