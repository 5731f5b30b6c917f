// Every failed file of the latest batch (the log keeps only its newest 50
// lines): the start call's answer lists them, the summary offers them, and
// the list shows each with its reason, a button opening its folder, and one
// copying the whole list as text.

import {byId, el, setStatus} from './dom.js';
import {invoke} from './bridge.js';
import {baseName, escapeControls, folderOf, grouped} from './format.js';
import {addSummaryLine} from './summary.js';
import {Command} from './wire.js';

let failures = [];

export function resetFailures() {
    failures = [];
    byId('failureSection').hidden = true;
    byId('failureList').replaceChildren();
}

function reasonOf(failure) {
    return typeof failure.error === 'string' && failure.error !== '' ? failure.error : '失敗';
}

function failureLine(failure, index) {
    const path = String(failure.input_path ?? '');
    const open = el('button', {className: 'btn btn-tiny', title: folderOf(path)}, 'フォルダを開く');
    open.type = 'button';
    open.dataset.index = String(index);
    return el('li', {title: path}, el('span', {className: 'failure-name'}, baseName(path)),
              el('span', {className: 'failure-reason'}, reasonOf(failure)), open);
}

function showFailureList() {
    byId('failureCount').textContent = `失敗したファイル ${grouped(failures.length)} 件`;
    byId('failureList').replaceChildren(...failures.map(failureLine));
    const section = byId('failureSection');
    section.hidden = false;
    section.scrollIntoView({block: 'nearest', behavior: 'smooth'});
}

// One line per file, its full path and its reason separated by a tab.
function failureListText() {
    return failures.map((f) => `${escapeControls(f.input_path)}\t${escapeControls(reasonOf(f))}`).join('\n');
}

// The clipboard interface where the page may use it; else the copy command
// on a selected field, which web views without that interface still obey.
async function copyText(text) {
    try {
        await navigator.clipboard.writeText(text);
        return true;
    } catch {
        const field = el('textarea');
        field.value = text;
        document.body.append(field);
        field.select();
        const copied = document.execCommand('copy');
        field.remove();
        return copied;
    }
}

async function copyFailures() {
    const copied = await copyText(failureListText());
    setStatus(copied ? `失敗一覧 ${grouped(failures.length)} 件をコピーしました` : '失敗一覧をコピーできません');
}

function openFolderOf(index) {
    const failure = failures[index];
    if (!failure) return;
    invoke(Command.openPathExternal, {
        path: folderOf(failure.input_path)
    }).catch((error) => console.error('フォルダを開く失敗', error));
}

// The start call's answer ({summary, failures}): with failures, the summary
// gets a line offering the list.
export function showBatchReply(reply) {
    const list = Array.isArray(reply?.failures) ? reply.failures.filter((f) => f && typeof f === 'object') : [];
    failures = list;
    if (list.length === 0) return;
    const button = el('button', {className: 'btn btn-tiny'}, '一覧を表示');
    button.type = 'button';
    button.id = 'showFailuresBtn';
    button.addEventListener('click', showFailureList);
    const line =
        el('div', {className: 'failure-line'}, el('span', {className: 'ng'}, `✗ 失敗 ${grouped(list.length)} 件`),
           ' 理由とファイルの一覧: ', button);
    addSummaryLine(line);
}

export function registerFailureHandlers() {
    byId('copyFailuresBtn').addEventListener('click', copyFailures);
    byId('closeFailuresBtn').addEventListener('click', () => { byId('failureSection').hidden = true; });
    byId('failureList').addEventListener('click', (event) => {
        const button = event.target.closest('button[data-index]');
        if (button) openFolderOf(Number(button.dataset.index));
    });
}
