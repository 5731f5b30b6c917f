// Starting a batch and the pause, resume and cancel buttons.

import { byId, setStatus } from './dom.js';
import { errorText, invoke } from './bridge.js';
import { buildSettings } from './settings.js';
import { state } from './state.js';
import { hideCurrentFile } from './current-file.js';
import { resetProgressView, revealProgress } from './progress.js';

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

// Called by the "finished" event; a rejected start call does the same.
export function endBatch() {
  state.running = false;
  state.paused = false;
  showIdleLayout();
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
  try {
    // The reply needs no handling: "finished" has already updated the page.
    await invoke('optimize_paths', { inputs: [...state.inputs], settings });
  } catch (error) {
    console.error('実行失敗', error);
    if (serial !== state.batchSerial) return;
    endBatch();
    setStatus(`エラー: ${errorText(error)}`);
  }
}

// Calls a flag command; the page changes only when the call succeeded and
// the batch is still running.
async function flagCommand(name) {
  try {
    await invoke(name);
  } catch (error) {
    console.error(error);
    return false;
  }
  return state.running;
}

async function pauseBatch() {
  if (!(await flagCommand('pause_optimization'))) return;
  // No file is started while paused: the box would name one that is not
  // being worked on.
  state.paused = true;
  hideCurrentFile();
  byId('pauseBtn').hidden = true;
  byId('resumeBtn').hidden = false;
  setStatus('一時停止中... (再開ボタンで継続)');
}

async function resumeBatch() {
  if (!(await flagCommand('resume_optimization'))) return;
  state.paused = false;
  byId('resumeBtn').hidden = true;
  byId('pauseBtn').hidden = false;
  setStatus('再開しました');
}

async function cancelBatch() {
  if (!(await flagCommand('cancel_optimization'))) return;
  byId('cancelBtn').disabled = true;
  setStatus('中止中... (進行中のファイルが終わるまで数秒待機)');
}

export function registerBatchHandlers() {
  byId('runBtn').addEventListener('click', startBatch);
  byId('pauseBtn').addEventListener('click', pauseBatch);
  byId('resumeBtn').addEventListener('click', resumeBatch);
  byId('cancelBtn').addEventListener('click', cancelBatch);
}
