// The current-file box: the file being processed, and for large files the
// time spent on it so far.

import { byId } from './dom.js';
import {baseName, escapeControls, formatSize} from './format.js';

const kLargeFileMiB = 10;
const kElapsedUpdateMs = 500;
const kWarningSeconds = 30;

let startedAt = 0;
let timer = null;
// The latest start reported and not drawn yet: starts are drawn with the
// progress view, a few times a second, as each draw repaints the window.
let queued = null;

function stopFileTimer() {
    if (timer !== null) clearInterval(timer);
    timer = null;
}

function updateElapsed() {
  const seconds = (performance.now() - startedAt) / 1000;
  const text = byId('currentFileElapsed');
  if (seconds >= kWarningSeconds) {
    byId('currentFile').classList.add('warning');
    text.textContent = `⚠ 大きなファイル処理中... 経過 ${Math.round(seconds)}秒(待機してください)`;
  } else {
    text.textContent = `経過 ${seconds.toFixed(1)}秒`;
  }
}

function showFileStarted({path, size}) {
    const box = byId('currentFile');
    const name = byId('currentFileName');
    box.hidden = false;
    name.textContent = escapeControls(baseName(path));
    name.title = escapeControls(path);
    byId('currentFileSize').textContent = formatSize(size);

    startedAt = performance.now();
    stopFileTimer();
    box.classList.remove('warning');

    const large = Number(size) / 1024 / 1024 >= kLargeFileMiB;
    box.classList.toggle('large', large);
    if (large) {
        updateElapsed();
        timer = setInterval(updateElapsed, kElapsedUpdateMs);
    } else {
        byId('currentFileElapsed').textContent = '';
    }
}

export function queueFileStarted(event) { queued = event; }

export function drawQueuedFile() {
    if (queued === null) return;
    const event = queued;
    queued = null;
    showFileStarted(event);
}

export function hideCurrentFile() {
    queued = null;
    stopFileTimer();
    byId('currentFile').hidden = true;
}
