// The phase pills, the progress bar and the progress text.

import { byId } from './dom.js';

const kPhases = ['collecting', 'compressing', 'finished'];

const kFinishedLabel = '✓ 完了';
const kCancelledLabel = '✕ 中止';

// Phases before `phase` are done, `phase` itself is active; a phase named
// in `skipped` (one the batch never went through) is neither. Without a
// phase, no pill is marked. A cancelled batch's last pill reads 中止.
export function setPhase(phase, skipped = [], {cancelled = false} = {}) {
    const current = kPhases.indexOf(phase);
    for (const pill of byId('phaseIndicator').querySelectorAll('[data-phase]')) {
        const index = kPhases.indexOf(pill.dataset.phase);
        pill.classList.remove('active', 'done', 'cancelled');
        if (pill.dataset.phase === 'finished') {
            pill.textContent = cancelled ? kCancelledLabel : kFinishedLabel;
            pill.classList.toggle('cancelled', cancelled);
        }
        if (current < 0 || skipped.includes(pill.dataset.phase)) continue;
        if (index < current) pill.classList.add('done');
        if (index === current) pill.classList.add('active');
    }
}

export function setBar(percent) {
  byId('progressBar').style.width = `${percent}%`;
}

export function setProgressText(text) {
  byId('progressText').textContent = text;
}
