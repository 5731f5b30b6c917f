// The batch: starting it, its start, pause, resume and cancel buttons, its
// progress events handed on to the views that draw them, and its end. This
// module owns whether a batch runs and is paused; the views it calls never
// import it.

import {byId, setStatus} from './dom.js';
import {errorText, invoke} from './bridge.js';
import {Command, ProgressType} from './wire.js';
import {buildSettings} from './settings.js';
import {grouped} from './format.js';
import {inputCount, inputPaths, onInputsChanged} from './inputs.js';
import {isMaintenanceOn} from './toast.js';
import {hideCurrentFile, queueFileStarted} from './current-file.js';
import {requestDraw, resetProgressView, revealProgress, setBatchElapsed, showCollecting, showFileDone, showFinishedProgress, showStarted} from './progress.js';
import {resetSummary, showFinished} from './summary.js';
import {resetFailures, showBatchReply} from './failures.js';
import {clearLog} from './log.js';

const current = {
    running: false,
    // The running batch was paused from this page; no file is started meanwhile.
    paused: false,
    // Counts the batches started from this page, so a late reply of an older
    // batch cannot touch a newer one.
    serial: 0,
    // The start call of the running batch is waiting for its answer here; a
    // page loaded while a batch ran has none and asks the window at the end.
    startPending: false,
};

function refreshRunButton() {
    if (!current.running) byId('runBtn').disabled = inputCount() === 0;
}

function showIdleLayout() {
    byId('runBtn').hidden = false;
    refreshRunButton();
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
function notePausedProgress(inProgress) {
    const n = Number(inProgress);
    if (!Number.isFinite(n)) return;
    pause.fewestSeen = Math.min(pause.fewestSeen, n);
    if (current.paused && pause.waiting !== null) showPauseState(n);
}

// Called by the "finished" event; a rejected start call does the same.
function endBatch() {
    current.running = false;
    current.paused = false;
    pause.waiting = null;
    showIdleLayout();
}

// A page loaded while a batch runs: the clock and the buttons as that batch
// needs them.
export function showRestoredBatch({paused, inProgress, elapsedMs}) {
    setBatchElapsed(elapsedMs);
    current.running = true;
    showRunningLayout();
    if (!paused) return;
    current.paused = true;
    pause.fewestSeen = Infinity;
    showPausedLayout();
    showPauseState(Number(inProgress) || 0);
}

// A batch this page did not start (the page was loaded while it ran) has
// its answer kept by the window.
async function showEndedBatchReply() {
    if (current.startPending) return;
    try {
        const status = await invoke(Command.batchStatus);
        if (status?.reply) showBatchReply(status.reply);
    } catch (error) {
        console.error('batch_status取得失敗', error);
    }
}

// What the previous batch left in the views (its log, summary and
// failures) goes when a new one starts.
function clearViews() {
    resetSummary();
    resetFailures();
    clearLog();
}

async function startBatch() {
    if (inputCount() === 0 || current.running) return;
    current.running = true;
    current.paused = false;
    const serial = ++current.serial;
    showRunningLayout();
    resetProgressView();
    hideCurrentFile();
    clearViews();
    revealProgress();
    const settings = buildSettings(isMaintenanceOn());
    current.startPending = true;
    try {
        // "finished" has already updated the page; the answer adds the failures.
        const reply = await invoke(Command.optimizePaths, {inputs: inputPaths(), settings});
        if (serial === current.serial) showBatchReply(reply);
    } catch (error) {
        console.error('実行失敗', error);
        if (serial !== current.serial) return;
        endBatch();
        setStatus(`エラー: ${errorText(error)}`);
    } finally {
        if (serial === current.serial) current.startPending = false;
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
    return current.running ? {reply} : undefined;
}

async function pauseBatch() {
    pause.fewestSeen = Infinity;
    const done = await flagCommand(Command.pauseOptimization);
    if (!done) return;
    // No file is started while paused: the box would name one that is not
    // being worked on.
    current.paused = true;
    hideCurrentFile();
    showPausedLayout();
    const reported = Number(done.reply?.in_progress);
    showPauseState(Number.isFinite(reported) ? reported : 0);
}

async function resumeBatch() {
    if (!(await flagCommand(Command.resumeOptimization))) return;
    current.paused = false;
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

function onStarted(event) {
    clearViews();
    showStarted(event);
}

function onFileStarted(event) {
    // A start reported late, from before the pause, is not shown.
    if (current.paused) return;
    queueFileStarted(event);
    requestDraw();
}

function onFileDone(event) {
    showFileDone(event);
    if (event.paused === true) notePausedProgress(event.in_progress);
}

// `fromRecord`: the event is one of the window's record of its latest
// batch, drawn by a page loaded anew, which shows that batch's answer itself.
function onFinished(summary, {fromRecord}) {
    showFinishedProgress(summary);
    endBatch();
    hideCurrentFile();
    showFinished(summary);
    if (!fromRecord) showEndedBatchReply();
}

const kHandlers = {
    [ProgressType.collecting]: showCollecting,
    [ProgressType.started]: onStarted,
    [ProgressType.fileStarted]: onFileStarted,
    [ProgressType.fileDone]: onFileDone,
    [ProgressType.finished]: onFinished,
};

// One progress event, as the window sends it or as its record holds it.
export function handleProgress(payload, {fromRecord = false} = {}) {
    const event = typeof payload === 'string' ? JSON.parse(payload) : payload;
    const handler = kHandlers[event?.type];
    if (!handler) return;
    try {
        handler(event, {fromRecord});
    } catch (error) {
        console.error(`${event.type} 表示失敗`, error);
    }
}

export function registerBatchHandlers() {
    onInputsChanged(refreshRunButton);
    byId('runBtn').addEventListener('click', startBatch);
    byId('pauseBtn').addEventListener('click', pauseBatch);
    byId('resumeBtn').addEventListener('click', resumeBatch);
    byId('cancelBtn').addEventListener('click', cancelBatch);
}
