// The page script: start-up and wiring of the page's parts.

import { byId } from './dom.js';
import { invoke, listen } from './bridge.js';
import { kDefaultCpuCount, state } from './state.js';
import { registerInputHandlers } from './inputs.js';
import { refreshThreadHint, registerControlHandlers } from './controls.js';
import { registerBatchHandlers } from './batch.js';
import { handleProgress } from './progress.js';
import { clearLog } from './log.js';
import { registerMaintenanceKey } from './toast.js';

async function loadSupportedFormats() {
  try {
    const list = await invoke('supported_formats');
    if (Array.isArray(list)) state.extensions = list.map(String);
  } catch (error) {
    console.error('supported_formats取得失敗', error);
  }
}

async function loadSystemInfo() {
  try {
    const info = await invoke('system_info');
    state.totalCpus = Number(info?.total_cpus) || kDefaultCpuCount;
    refreshThreadHint();
  } catch (error) {
    console.error('system_info取得失敗', error);
  }
}

function registerHandlers() {
  registerInputHandlers();
  registerBatchHandlers();
  listen('pixlane://progress', handleProgress);
  registerControlHandlers();
  byId('clearLogBtn').addEventListener('click', clearLog);
}

async function startUp() {
  if (!window.pixlane) console.error('window.pixlane がありません: コマンドとイベントは使えません');
  await loadSupportedFormats();
  await loadSystemInfo();
  registerHandlers();
}

registerMaintenanceKey();
if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', startUp, { once: true });
} else {
  startUp();
}
