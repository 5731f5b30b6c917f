// The window face's page in headless Chromium: one browser for every case.

import { after } from 'node:test';
import { closeBrowser } from './harness.mjs';
import './cases/layout.mjs';
import './cases/inputs.mjs';
import './cases/settings.mjs';
import './cases/batch.mjs';
import './cases/progress.mjs';
import './cases/summary.mjs';
import './cases/safety.mjs';
import './cases/engine.mjs';
import './cases/webview.mjs';
import './cases/modules.mjs';

after(closeBrowser);
