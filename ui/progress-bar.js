// The phase pills, the progress bar and the progress text.

import { byId } from './dom.js';

const kPhases = ['collecting', 'compressing', 'finished'];

// Phases before `phase` are done, `phase` itself is active; a phase named
// in `skipped` (one the batch never went through) is neither. Without a
// phase, no pill is marked.
export function setPhase(phase, skipped = []) {
  const current = kPhases.indexOf(phase);
  for (const pill of byId('phaseIndicator').querySelectorAll('[data-phase]')) {
    const index = kPhases.indexOf(pill.dataset.phase);
    pill.classList.remove('active', 'done');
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
