// The page script: start-up and wiring of the page's parts.

import {invoke} from './bridge.js';
import {Command} from './wire.js';
import {registerInputHandlers, setImageExtensions} from './inputs.js';
import {registerControlHandlers, setTotalCpus} from './controls.js';
import { registerBatchHandlers } from './batch.js';
import {registerLogHandlers} from './log.js';
import {registerFailureHandlers} from './failures.js';
import {listenAndRestore} from './restore.js';
import {registerMaintenanceKey} from './toast.js';

async function loadSupportedFormats() {
  try {
      const list = await invoke(Command.supportedFormats);
      if (Array.isArray(list)) setImageExtensions(list);
  } catch (error) {
    console.error('supported_formats取得失敗', error);
  }
}

async function loadSystemInfo() {
  try {
      const info = await invoke(Command.systemInfo);
      setTotalCpus(info?.total_cpus);
  } catch (error) {
    console.error('system_info取得失敗', error);
  }
}

function registerHandlers() {
  registerInputHandlers();
  registerBatchHandlers();
  registerControlHandlers();
  registerLogHandlers();
  registerFailureHandlers();
}

async function startUp() {
  if (!window.pixlane) console.error('window.pixlane がありません: コマンドとイベントは使えません');
  await loadSupportedFormats();
  await loadSystemInfo();
  registerHandlers();
  await listenAndRestore();
}

registerMaintenanceKey();
if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', startUp, { once: true });
} else {
  startUp();
}
