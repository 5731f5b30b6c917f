// The end of a batch: the "finished" event's summary box and status text.

import { byId, el, setStatus } from './dom.js';
import { invoke } from './bridge.js';
import {formatSize, grouped, oneDecimal} from './format.js';
import {Command} from './wire.js';

// The figures of the summary that the texts are made of.
function figuresOf(summary) {
  const count = (name) => Number(summary[name]) || 0;
  const before = count('total_before');
  const after = count('total_after');
  const delta = before - after;
  return {
    total: count('total'),
    success: count('success_count'),
    failed: count('failed_count'),
    skipped: count('skipped_count'),
    cancelled: count('cancelled_count'),
    before,
    after,
    delta,
    ratio: oneDecimal(before === 0 ? 0 : (Math.abs(delta) / before) * 100),
    reduced: delta >= 0,
    allFailed: count('success_count') === 0 && count('failed_count') > 0,
  };
}

function bold(text, className = '') {
  return el('b', { className }, text);
}

function sizeLine(f) {
  if (f.allFailed) {
    return el('div', { className: 'size-line warn' },
      bold(`全 ${grouped(f.failed)} 件で圧縮失敗`),
      '・元ファイルは保持しとります。下の処理ログでエラー内容を確認してください');
  }
  const sizes = `合計サイズ: ${formatSize(f.before)} → ${formatSize(f.after)} (`;
  if (f.reduced) {
    return el('div', { className: 'size-line' },
      sizes, bold(`${f.ratio}% 削減`, 'ok'), '・', bold(formatSize(f.delta)), ' 節約)');
  }
  return el('div', { className: 'size-line' },
    sizes, bold(`${f.ratio}% 増加`, 'warn'), '・', bold(formatSize(-f.delta)),
    ' 増加 / 元ファイルが既に高圧縮の可能性。Mid〜Lowで再試行を)');
}

function countsLine(f) {
    const parts = [
        el('span', {className: 'ok'}, `成功 ${grouped(f.success)}`),
        ' / ',
        el('span', {className: 'ng'}, `失敗 ${grouped(f.failed)}`),
    ];
    if (f.skipped > 0) parts.push(' / ', el('span', {className: 'warn'}, `元保持 ${grouped(f.skipped)}`));
    if (f.cancelled > 0) parts.push(' / ', el('span', {className: 'warn'}, `中止スキップ ${grouped(f.cancelled)}`));
    parts.push(' / ', `合計 ${grouped(f.total)} ファイル`);
    return el('span', {className: 'counts-line'}, ...parts);
}

function openPath(path) {
  if (!path) return;
  invoke(Command.openPathExternal, {path}).catch((error) => console.error('診断ログ開く失敗', error));
}

function openDiagnosticDir() {
    invoke(Command.openDiagnosticDir).catch((error) => console.error('診断ログ開く失敗', error));
}

function diagButton(label, title, onClick) {
  const button = el('button', { className: 'btn btn-tiny', title }, label);
  button.type = 'button';
  button.addEventListener('click', onClick);
  return button;
}

// Buttons that open the diagnostic files, or null outside diagnostic mode.
function diagnosticLine(summary) {
  const csv = String(summary.diagnostic_csv_path ?? '');
  const report = String(summary.diagnostic_summary_path ?? '');
  const activity = String(summary.diagnostic_activity_path ?? '');
  if (!csv && !report) return null;
  const buttons = [
    diagButton('サマリ(.txt)', report, () => openPath(report)),
    diagButton('CSV', csv, () => openPath(csv)),
  ];
  if (activity) buttons.push(diagButton('CPU推移CSV', activity, () => openPath(activity)));
  buttons.push(diagButton('フォルダを開く', '', openDiagnosticDir));
  return el('div', { className: 'diagnostic-line' }, '📊 診断ログ:', ...buttons);
}

function showSummaryBox(summary, f) {
  const box = byId('progressSummary');
  const parts = [];
  if (summary.was_cancelled === true) {
    parts.push(el('div', { className: 'cancelled-line warn' }, '⏸ ユーザーが中止しました'));
  }
  parts.push(countsLine(f), el('br'), sizeLine(f));
  const diagnostics = diagnosticLine(summary);
  if (diagnostics) parts.push(diagnostics);
  box.replaceChildren(...parts);
  box.classList.add('show');
}

function finalStatus(f) {
    if (f.allFailed) return `完了: 全 ${grouped(f.failed)} 件失敗`;
    if (f.reduced) return `完了: ${f.ratio}% 削減 / ${formatSize(f.delta)} 節約`;
    return `完了: ${f.ratio}% 増加(元が高圧縮)`;
}

function hideSummaryBox() {
  byId('progressSummary').classList.remove('show');
}

export function showFinished(summary) {
    const f = figuresOf(summary);
    if (f.total === 0) {
        hideSummaryBox();
        setStatus('対象0件 / 待機中');
        return;
    }
    showSummaryBox(summary, f);
    if (summary.was_cancelled === true) {
        setStatus(`中止: 成功 ${grouped(f.success)} / 失敗 ${grouped(f.failed)} / 未処理 ${grouped(f.cancelled)}`);
        return;
    }
    setStatus(finalStatus(f));
}

// A line added below the summary (the failures' offer).
export function addSummaryLine(line) { byId('progressSummary').append(line); }

export function resetSummary() {
  hideSummaryBox();
  byId('progressSummary').replaceChildren();
}
