// Renders the batch's progress events ("pixlane://progress").

import { byId, setStatus } from './dom.js';
import { grouped, oneDecimal } from './format.js';
import { setBar, setPhase, setProgressText } from './progress-bar.js';
import { hideCurrentFile, showFileStarted } from './current-file.js';
import { addLogEntry, clearLog } from './log.js';
import { resetSummary, showFinished } from './summary.js';

// Room kept below the progress section for the current-file box, which
// appears with the first file.
const kCurrentFileRoom = 48;

// A new start forgets the previous batch: its log, pills, bar, texts and
// summary go at once, whether or not the new batch collects anything.
export function resetProgressView() {
  byId('progressSection').hidden = false;
  setPhase(null);
  setBar(0);
  setProgressText('準備中...');
  hideCurrentFile();
  resetSummary();
  clearLog();
}

// Brings the buttons and the progress section into view, smoothly and once
// per start, unless they are in view already (with room for the current
// file). The buttons go to the top, so pause and cancel stay at hand.
export function revealProgress() {
  const main = document.querySelector('main');
  const actions = byId('runBtn').parentElement;
  const view = main.getBoundingClientRect();
  const top = actions.getBoundingClientRect().top;
  const bottom = byId('progressSection').getBoundingClientRect().bottom + kCurrentFileRoom;
  if (top >= view.top && bottom <= view.bottom) return;
  actions.scrollIntoView({ behavior: 'smooth', block: 'start' });
}

// What the collection left out for a path too long to open; the last
// collecting report of a batch tells it.
let tooLongPaths = 0;

function onCollecting({ scanned, too_long_paths: tooLong }) {
  tooLongPaths = Number(tooLong) || 0;
  byId('progressSection').hidden = false;
  setPhase('collecting');
  setBar(0);
  setProgressText(`ファイル収集中... ${grouped(scanned)} ファイル走査`);
  setStatus(`収集中 (${grouped(scanned)})`);
}

function onStarted({ total, threads, skipped_large: skippedLarge }) {
  setPhase('compressing');
  setBar(0);
  let text = `圧縮開始: 0 / ${grouped(total)} (${threads}並列)`;
  if (Number(skippedLarge) > 0) text += ` ※サイズ超過${grouped(skippedLarge)}件除外`;
  if (tooLongPaths > 0) text += ` ※パス長超過${grouped(tooLongPaths)}件除外`;
  setProgressText(text);
  resetSummary();
  clearLog();
  setStatus(`処理中 ${grouped(total)}件 / ${threads}並列`);
}

function onFileDone({ index, total, result }) {
  const pct = Number(total) > 0 ? (100 * Number(index)) / Number(total) : 0;
  setBar(pct);
  setProgressText(`圧縮中: ${grouped(index)} / ${grouped(total)} (${oneDecimal(pct)}%)`);
  addLogEntry(result);
}

const kHandlers = {
  collecting: onCollecting,
  started: onStarted,
  file_started: showFileStarted,
  file_done: onFileDone,
  finished: showFinished,
};

export function handleProgress(payload) {
  const event = typeof payload === 'string' ? JSON.parse(payload) : payload;
  const handler = kHandlers[event?.type];
  if (!handler) return;
  try {
    handler(event);
  } catch (error) {
    console.error(`${event.type} 表示失敗`, error);
  }
}
