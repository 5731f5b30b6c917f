// Settings controls with behaviour of their own: the CPU slider with its
// thread hint and presets, the format filter presets and the custom quality.

import { byId } from './dom.js';

const kDefaultCpuCount = 4;
// The processor count the window reports; the hint's threads are a share of it.
let totalCpus = kDefaultCpuCount;

const kFilterPresets = { all: ['jpeg', 'png', 'gif', 'webp'], gif: ['gif'], png: ['png'], jpg: ['jpeg'] };

function cpuPresets() {
  return document.querySelectorAll('.cpu-preset');
}

function markActiveCpuPreset(percent) {
  for (const button of cpuPresets()) {
    button.classList.toggle('active', Number(button.dataset.cpu) === percent);
  }
}

// Shows the slider value and how many worker threads it gives.
function refreshThreadHint() {
    const percent = Number(byId('cpuPercent').value);
    const threads = Math.max(1, Math.floor((totalCpus * percent) / 100));
    byId('cpuPercentLabel').textContent = `${percent}%`;
    byId('cpuPercentHint').textContent = `${threads} / ${totalCpus} スレッド使用`;
    markActiveCpuPreset(percent);
}

export function setTotalCpus(count) {
    totalCpus = Number(count) || kDefaultCpuCount;
    refreshThreadHint();
}

function applyCpuPreset(button) {
  byId('cpuPercent').value = button.dataset.cpu;
  refreshThreadHint();
}

function applyFilterPreset(preset) {
  const wanted = kFilterPresets[preset];
  if (!wanted) return;
  for (const box of document.querySelectorAll('input[name="filter"]')) {
    box.checked = wanted.includes(box.value);
  }
}

// Typing a custom value means the custom quality is wanted.
function selectCustomQuality() {
  document.querySelector('input[name="quality"][value="custom"]').checked = true;
}

export function registerControlHandlers() {
  byId('cpuPercent').addEventListener('input', refreshThreadHint);
  for (const button of cpuPresets()) {
    button.addEventListener('click', () => applyCpuPreset(button));
  }
  for (const button of document.querySelectorAll('#filterGroup [data-preset]')) {
    button.addEventListener('click', () => applyFilterPreset(button.dataset.preset));
  }
  byId('customQuality').addEventListener('input', selectCustomQuality);
  markActiveCpuPreset(Number(byId('cpuPercent').value));
}
