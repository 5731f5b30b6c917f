// The window face's page in headless Chromium: one browser for every case.

import { after } from 'node:test';
import { closeBrowser } from './harness.mjs';
import './cases/layout.mjs';

after(closeBrowser);
