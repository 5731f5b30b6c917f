// The toast and maintenance mode (Ctrl/Cmd+Shift+M), which runs the next
// batches in diagnostic mode.

import { byId } from './dom.js';
import {escapeControls} from './format.js';

const kToastShownMs = 2400;
const kToastFadeMs = 220;

let pending = { frame: 0, fade: 0, hide: 0 };
// Maintenance mode is on: the next batches write the diagnostic files.
let maintenance = false;

function cancelPendingToast() {
  cancelAnimationFrame(pending.frame);
  clearTimeout(pending.fade);
  clearTimeout(pending.hide);
}

function startFadeCountdown(toast) {
  pending.fade = setTimeout(() => {
    toast.classList.remove('show');
    pending.hide = setTimeout(() => {
      toast.hidden = true;
    }, kToastFadeMs);
  }, kToastShownMs);
}

// The toast's 2400 ms count from the first frame that drew it, not from the
// key press: the frames after a toggle can be late by a second or more (the
// whole page restyled for the maintenance state, the emoji and Japanese
// fallback fonts loaded on first use, a busy machine drawing in software),
// and a countdown started at the key press could hide the toast before any
// frame had shown it.
function showToast(text) {
    const toast = byId('toast');
    cancelPendingToast();
    toast.textContent = escapeControls(text);
    toast.hidden = false;
    toast.classList.remove('show');
    void toast.offsetWidth;  // start the fade-in from the transparent look
    pending = {frame: 0, fade: 0, hide: 0};
    pending.frame = requestAnimationFrame(() => {
        toast.classList.add('show');
        // The next frame begins once the one with `show` has been drawn.
        pending.frame = requestAnimationFrame(() => startFadeCountdown(toast));
    });
}

function setMaintenance(on) {
    maintenance = on;
    byId('maintenanceBadge').hidden = !on;
    document.body.classList.toggle('maintenance-on', on);
    showToast(on ? '🔧 メンテナンスモード ON — 診断ログ・CPU推移CSV を出力します' : 'メンテナンスモード OFF');
}

export function isMaintenanceOn() { return maintenance; }

function isMaintenanceKey(event) {
  return (event.ctrlKey || event.metaKey) && event.shiftKey && (event.key === 'm' || event.key === 'M');
}

export function registerMaintenanceKey() {
  document.addEventListener('keydown', (event) => {
    if (!isMaintenanceKey(event)) return;
    event.preventDefault();
    setMaintenance(!maintenance);
  });
}
