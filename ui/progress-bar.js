// The phase pills, the progress bar and the progress text.

import { byId } from './dom.js';

const kPhases = ['collecting', 'compressing', 'finished'];

// Phases before `phase` are done, `phase` itself is active.
export function setPhase(phase) {
  const current = kPhases.indexOf(phase);
  for (const pill of byId('phaseIndicator').querySelectorAll('[data-phase]')) {
    const index = kPhases.indexOf(pill.dataset.phase);
    pill.classList.remove('active', 'done');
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
