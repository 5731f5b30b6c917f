// The input set: adding from drops and the native pickers, clearing, and
// drawing the input list.

import {byId, el, setStatus} from './dom.js';
import {listen, openDialog} from './bridge.js';
import {grouped} from './format.js';
import {ShellEvent} from './wire.js';

// However many inputs there are, the list draws this many paths and one
// "... 他 {m} 件" line, so thousands of dropped files do not slow the page.
const kListedInputs = 20;
const kDefaultExtensions = ['jpg', 'jpeg', 'jpe', 'jfif', 'png', 'gif', 'webp'];

// Files and folders to process, in the order first added; a Set keeps
// insertion order and ignores exact duplicates.
const inputs = new Set();
// What the file picker offers: the image types the window reads.
let extensions = [...kDefaultExtensions];
let changed = () => {};

export function inputCount() { return inputs.size; }

export function inputPaths() { return [...inputs]; }

// `callback` runs whenever the input set changed.
export function onInputsChanged(callback) { changed = callback; }

export function setImageExtensions(list) { extensions = list.map(String); }

function drawInputList() {
    const count = inputs.size;
    byId('queueCount').textContent = `${grouped(count)} ファイル/フォルダ 登録済`;

    const lines = [];
    for (const path of inputs) {
        if (lines.length === kListedInputs) break;
        lines.push(el('li', {title: path}, path));
    }
    if (count > kListedInputs) {
        lines.push(el('li', {className: 'muted'}, `... 他 ${grouped(count - kListedInputs)} 件`));
    }
    byId('queueList').replaceChildren(...lines);
    byId('queueSection').hidden = count === 0;
    changed();
}

export function addInputs(paths) {
    for (const path of paths) {
        if (typeof path === 'string') inputs.add(path);
    }
    drawInputList();
    setStatus(`${grouped(inputs.size)} 件 登録 / 待機中`);
}

function clearInputs() {
    inputs.clear();
    drawInputList();
    setStatus('待機中');
}

// Restarts the drop zone's flash, also when it is triggered twice in a row.
function flashDropzone() {
    const zone = byId('dropzone');
    zone.classList.remove('flash');
    void zone.offsetWidth;  // forces a layout so the animation starts over
    zone.classList.add('flash');
}

function addPicked(picked) {
    if (picked === null || picked === undefined) return;
    const paths = Array.isArray(picked) ? picked : [picked];
    if (paths.length === 0) return;
    flashDropzone();
    addInputs(paths);
}

async function pickFiles() {
    try {
        const filters = [{name: '画像', extensions: [...extensions]}];
        addPicked(await openDialog({multiple: true, directory: false, filters}));
    } catch (error) {
        console.error('ファイル選択失敗', error);
    }
}

async function pickFolder() {
    try {
        addPicked(await openDialog({multiple: true, directory: true, filters: []}));
    } catch (error) {
        console.error('フォルダ選択失敗', error);
    }
}

function setDragover(on) { byId('dropzone').classList.toggle('dragover', on); }

function onDrop(payload) {
    setDragover(false);
    const paths = Array.isArray(payload?.paths) ? payload.paths : [];
    if (paths.length === 0) return;
    flashDropzone();
    addInputs(paths);
}

// The shell reports drags over the whole window; the page only keeps the web
// view from opening a dropped file itself.
function keepBrowserFromOpeningDrops() {
    for (const type of ['dragover', 'drop']) {
        window.addEventListener(type, (event) => event.preventDefault());
    }
}

export function registerInputHandlers() {
    listen(ShellEvent.dragEnter, () => setDragover(true));
    listen(ShellEvent.dragOver, () => setDragover(true));
    listen(ShellEvent.dragLeave, () => setDragover(false));
    listen(ShellEvent.dragDrop, onDrop);
    keepBrowserFromOpeningDrops();

    byId('pickFiles').addEventListener('click', pickFiles);
    byId('pickFolder').addEventListener('click', pickFolder);
    byId('clearQueue').addEventListener('click', clearInputs);
}
