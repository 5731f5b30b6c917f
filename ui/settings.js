// Turns the settings controls into the batch settings object sent with
// optimize_paths, members in the order the program reads them.

import { byId } from './dom.js';
import { clamp, leadingInteger } from './format.js';

const kQualityKinds = { 'very-high': 'veryhigh', high: 'high', mid: 'mid', low: 'low' };
const kOutputFormats = { original: 'original', jpg: 'jpeg', png: 'png', webp: 'webp' };
const kMetadataModes = {
  'keep-all': 'keep_all',
  'strip-gps-camera': 'strip_gps_and_camera',
  'keep-date': 'keep_date_only',
  'strip-all': 'strip_all',
};
const kFilterFormats = ['jpeg', 'png', 'gif', 'webp'];

const kDefaultCustomQuality = 80;
const kDefaultMaxSizeMb = 50;
const kDefaultTimeoutSec = 60;

function checkedValue(name, fallback) {
  const input = document.querySelector(`input[name="${name}"]:checked`);
  return input ? input.value : fallback;
}

function isChecked(id) {
  return byId(id).checked;
}

// The leading integer of a field, with 0, empty or unreadable text giving `fallback`.
function fieldInteger(id, fallback) {
  const value = leadingInteger(byId(id).value);
  return Number.isNaN(value) || value === 0 ? fallback : value;
}

function qualitySetting() {
  const choice = checkedValue('quality', 'high');
  if (choice === 'custom') {
    return { kind: 'custom', value: clamp(fieldInteger('customQuality', kDefaultCustomQuality), 10, 100) };
  }
  return { kind: kQualityKinds[choice] ?? 'high' };
}

function formatFilter() {
  const filter = {};
  for (const format of kFilterFormats) {
    filter[format] = document.querySelector(`input[name="filter"][value="${format}"]`).checked;
  }
  return filter;
}

function maxFileSizeMb() {
  if (!isChecked('optMaxSizeEnabled')) return 0;
  return Math.max(1, fieldInteger('optMaxSizeMb', kDefaultMaxSizeMb));
}

function perFileTimeoutSec() {
  if (!isChecked('optTimeoutEnabled')) return 0;
  return clamp(fieldInteger('optTimeoutSec', kDefaultTimeoutSec), 10, 600);
}

export function buildSettings(diagnosticMode) {
  return {
    quality: qualitySetting(),
    output_format: kOutputFormats[checkedValue('format', 'original')] ?? 'original',
    metadata: kMetadataModes[checkedValue('metadata', 'strip-gps-camera')] ?? 'strip_gps_and_camera',
    file_time: {
      preserve_creation: isChecked('optPreserveCreation'),
      preserve_modified: isChecked('optPreserveModified'),
      preserve_accessed: false,
    },
    make_backup: isChecked('optBackup'),
    recursive: isChecked('optRecursive'),
    format_filter: formatFilter(),
    concurrency: { cpu_percent: Number(byId('cpuPercent').value), threads: 0 },
    max_file_size_mb: maxFileSizeMb(),
    diagnostic_mode: diagnosticMode,
    per_file_timeout_sec: perFileTimeoutSec(),
  };
}
