// Starting a batch and the pause, resume and cancel buttons.

import { byId, setStatus } from './dom.js';
import { errorText, invoke } from './bridge.js';
import { buildSettings } from './settings.js';
import { state } from './state.js';
import {grouped} from './format.js';
import { hideCurrentFile } from './current-file.js';
import { resetProgressView, revealProgress } from './progress.js';
import {showBatchReply} from './failures.js';
import {Command} from './wire.js';

export function showIdleLayout() {
  byId('runBtn').hidden = false;
  byId('runBtn').disabled = state.inputs.size === 0;
  byId('pauseBtn').hidden = true;
  byId('resumeBtn').hidden = true;
  byId('cancelBtn').hidden = true;
  byId('cancelBtn').disabled = false;
}

function showRunningLayout() {
  byId('runBtn').hidden = true;
  byId('pauseBtn').hidden = false;
  byId('resumeBtn').hidden = true;
  byId('cancelBtn').hidden = false;
  byId('cancelBtn').disabled = false;
}

function showPausedLayout() {
    byId('pauseBtn').hidden = true;
    byId('resumeBtn').hidden = false;
}

// The pause holds back new files only: those already running are written
// to their end. Until the last one ends the status says how many are left.
// `fewestSeen` is the lowest count reported since the pause was asked for
// (from then on the count only falls); `waiting` is null once none is left.
const pause = {
    fewestSeen: Infinity,
    waiting: null
};

function showPauseState(inProgress) {
    const n = Math.max(0, Math.min(inProgress, pause.fewestSeen));
    if (n > 0) {
        pause.waiting = n;
        setStatus(`一時停止待ち: 処理中の ${grouped(n)} ファイルが終わるまで待機中...`);
    } else {
        pause.waiting = null;
        setStatus('一時停止中... (再開ボタンで継続)');
    }
}

// A completion reported while the batch is paused, with the files still
// in progress.
export function notePausedProgress(inProgress) {
    const n = Number(inProgress);
    if (!Number.isFinite(n)) return;
    pause.fewestSeen = Math.min(pause.fewestSeen, n);
    if (state.paused && pause.waiting !== null) showPauseState(n);
}

// Called by the "finished" event; a rejected start call does the same.
export function endBatch() {
  state.running = false;
  state.paused = false;
  pause.waiting = null;
  showIdleLayout();
}

// A page loaded while a batch runs: the buttons as that batch needs them.
export function showRestoredBatch({paused, inProgress}) {
    state.running = true;
    showRunningLayout();
    if (!paused) return;
    state.paused = true;
    pause.fewestSeen = Infinity;
    showPausedLayout();
    showPauseState(Number(inProgress) || 0);
}

// A batch this page did not start (the page was loaded while it ran) has
// its answer kept by the window.
export async function showEndedBatchReply() {
    if (state.startPending || state.restoring) return;
    try {
        const status = await invoke(Command.batchStatus);
        if (status?.reply) showBatchReply(status.reply);
    } catch (error) {
        console.error('batch_status取得失敗', error);
    }
}

async function startBatch() {
  if (state.inputs.size === 0 || state.running) return;
  state.running = true;
  state.paused = false;
  const serial = ++state.batchSerial;
  showRunningLayout();
  resetProgressView();
  revealProgress();
  const settings = buildSettings(state.maintenance);
  state.startPending = true;
  try {
      // "finished" has already updated the page; the answer adds the failures.
      const reply = await invoke(Command.optimizePaths, {inputs: [...state.inputs], settings});
      if (serial === state.batchSerial) showBatchReply(reply);
  } catch (error) {
    console.error('実行失敗', error);
    if (serial !== state.batchSerial) return;
    endBatch();
    setStatus(`エラー: ${errorText(error)}`);
  } finally {
      if (serial === state.batchSerial) state.startPending = false;
  }
}

// Calls a flag command; the page changes only when the call succeeded and
// the batch is still running. Resolves to the call's answer, or to
// undefined when nothing is to change.
async function flagCommand(name) {
    let reply;
    try {
        reply = await invoke(name);
    } catch (error) {
        console.error(error);
        return undefined;
    }
    return state.running ? {reply} : undefined;
}

async function pauseBatch() {
    pause.fewestSeen = Infinity;
    const done = await flagCommand(Command.pauseOptimization);
    if (!done) return;
    // No file is started while paused: the box would name one that is not
    // being worked on.
    state.paused = true;
    hideCurrentFile();
    showPausedLayout();
    const reported = Number(done.reply?.in_progress);
    showPauseState(Number.isFinite(reported) ? reported : 0);
}

async function resumeBatch() {
    if (!(await flagCommand(Command.resumeOptimization))) return;
    state.paused = false;
    pause.waiting = null;
    byId('resumeBtn').hidden = true;
    byId('pauseBtn').hidden = false;
    setStatus('再開しました');
}

async function cancelBatch() {
    if (!(await flagCommand(Command.cancelOptimization))) return;
    byId('cancelBtn').disabled = true;
    setStatus('中止中... (進行中のファイルが終わるまで数秒待機)');
}

export function registerBatchHandlers() {
  byId('runBtn').addEventListener('click', startBatch);
  byId('pauseBtn').addEventListener('click', pauseBatch);
  byId('resumeBtn').addEventListener('click', resumeBatch);
  byId('cancelBtn').addEventListener('click', cancelBatch);
}
