// The processing log: one line per reported file, newest first.

import { byId, el } from './dom.js';
import { baseName, formatSize } from './format.js';
import {Ending} from './wire.js';

const kMaxLogEntries = 50;

function savedPercent(before, after) {
  return before === 0 ? '0' : (((before - after) / before) * 100).toFixed(1);
}

// The state class and text of one entry, from how its file ended; an arrow
// between two sizes comes as a part of its own.
function describe(result) {
  const name = baseName(result.input_path);
  const before = Number(result.before_size) || 0;
  const after = Number(result.after_size) || 0;
  const error = typeof result.error === 'string' ? result.error : '';
  switch (result.ending) {
      case Ending.replaced:
          return [
              'ok', `✓ ${name}  ${formatSize(before)}`, '→', `${formatSize(after)}  (-${savedPercent(before, after)}%)`
          ];
      case Ending.kept:
      case Ending.estimateKept:
          return ['skipped', `\u2212 ${name}  ${formatSize(before)} (圧縮で大きくなるため元のまま)`];
      case Ending.timedOut: return ['error', `⏱ ${name}  ${error}`];
      default: return ['error', `✗ ${name}  ${error || '失敗'}`];
  }
}

function entry(result) {
    const [state, ...parts] = describe(result ?? {});
    // The monospace font draws "→" narrow and small; it gets the page's font.
    const shown = parts.map((part) => (part === '→' ? el('span', {className: 'arrow'}, part) : part));
    return el('li', {className: state, title: parts.join('')}, ...shown);
}

// Adds the results in the order they came, so the last one ends on top;
// only the newest 50 are drawn.
export function addLogEntries(results) {
    const list = byId('logList');
    const fresh = results.slice(-kMaxLogEntries).reverse().map(entry);
    list.prepend(...fresh);
    while (list.children.length > kMaxLogEntries) list.lastElementChild.remove();
}


export function clearLog() {
  byId('logList').replaceChildren();
}

// The log opened by the user is scrolled into view: it sits at the bottom
// of the page, below the fold once a summary is shown.
export function registerLogHandlers() {
    const details = byId('logDetails');
    details.addEventListener('toggle', () => {
        if (details.open) details.scrollIntoView({block: 'nearest', behavior: 'smooth'});
    });
    byId('clearLogBtn').addEventListener('click', clearLog);
}
