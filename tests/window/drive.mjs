// Drives the real window through WebKitWebDriver (plain HTTP WebDriver):
// title and origin, commands and rejections, a real batch over one JPEG, a
// burst of 400 events, a real drag and drop, the open dialogs, navigation
// blocking, the window's sizes, the maintenance toast as drawn on the
// screen, a batch that finds nothing, the progress in view at the default
// size, screenshots before and after a start, every failure of a batch
// listed, a pause that waits for the files being written, a cancelled batch
// with its counts, the page's process killed mid-batch, and closing the
// window while large images are being written.
import { execFileSync, spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

import { descendants } from './processes.mjs';

const port = process.env.DRIVER_PORT;
const launcher = process.env.PIXLANE_LAUNCHER;
const outDir = process.env.OUT_DIR;
const imageDir = process.env.IMAGE_DIR;
const brokenDir = process.env.BROKEN_DIR;
const noImageDir = process.env.NO_IMAGE_DIR;
const largeDir = process.env.LARGE_DIR;
const mixedDir = process.env.MIXED_DIR;
const crashDir = process.env.CRASH_DIR;
const base = `http://127.0.0.1:${port}`;
const here = path.dirname(new URL(import.meta.url).pathname);

let failures = 0;
function check(ok, what, detail = '') {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}${ok || detail === '' ? '' : ': ' + detail}`);
  if (!ok) failures += 1;
}

async function wd(method, route, body) {
  const res = await fetch(base + route, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await res.json();
  if (process.env.DRIVE_TRACE) console.error(`${method} ${route} -> ${res.status}`);
  if (!res.ok) throw new Error(`${method} ${route}: ${JSON.stringify(json)}`);
  return json.value;
}

const session = await wd('POST', '/session', {
  capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: launcher, args: [] } } },
});
const id = session.sessionId;
const s = (route) => `/session/${id}${route}`;
await wd('POST', s('/timeouts'), { script: 60000 });

// The page is ready once its module ran; wait for the document to load.
for (let i = 0; i < 100; i += 1) {
  const state = await wd('POST', s('/execute/sync'), { script: 'return document.readyState', args: [] });
  if (state === 'complete') break;
  await new Promise((r) => setTimeout(r, 100));
}

// The page's start-up asks for the processor count and shows the thread
// hint once it is answered.
let ready = false;
for (let i = 0; i < 50 && !ready; i += 1) {
  ready = await wd('POST', s('/execute/sync'), {
    script: 'return (document.getElementById("cpuPercentHint")?.textContent ?? "").includes("スレッド使用")', args: [],
  });
  if (!ready) await new Promise((r) => setTimeout(r, 100));
}
check(ready, "the page's own start-up calls were answered");

const title = await wd('GET', s('/title'));
check(title === 'Pixlane - 画像最適化', 'page title', title);
const url = await wd('GET', s('/url'));
check(url === 'app://localhost/index.html', 'served from the app origin', url);
const secure = await wd('POST', s('/execute/sync'), { script: 'return window.isSecureContext', args: [] });
check(secure === true, 'secure context');

const invoke = (name, args) =>
  wd('POST', s('/execute/async'), {
    script: `const done = arguments[arguments.length - 1];
             window.pixlane.invoke(arguments[0], arguments[1]).then(
               (value) => done({ ok: true, value }),
               (error) => done({ ok: false, error, type: typeof error }));`,
    args: [name, args],
  });

const info = await invoke('system_info', {});
check(info.ok && Number.isInteger(info.value.total_cpus) && info.value.total_cpus > 0 &&
      info.value.version === '0.1.0', 'system_info', JSON.stringify(info));
const keys = await wd('POST', s('/execute/async'), {
  script: `const done = arguments[arguments.length - 1];
           window.pixlane.invoke('system_info').then((v) => done(JSON.stringify(Object.keys(v))));`,
  args: [],
});
check(keys === '["total_cpus","version"]', 'system_info member order', keys);

const missing = await invoke('open_path_external', { path: '/nonexistent/pixlane test' });
check(!missing.ok && missing.type === 'string' && missing.error === 'ファイルが存在しない: /nonexistent/pixlane test',
      'a failed command rejects with its error text', JSON.stringify(missing));
const badArgs = await invoke('optimize_paths', { inputs: [] });
check(!badArgs.ok && badArgs.error === 'invalid args `settings` for command `optimize_paths`: missing required key `settings`',
      'argument errors name the command and the argument', JSON.stringify(badArgs));

// One real batch: the events arrive in order and "finished" precedes the reply.
const jpeg = path.join(imageDir, 'photo.jpg');
const before = fs.statSync(jpeg).size;
const runBatch = (dir) => wd('POST', s('/execute/async'), {
  script: `const done = arguments[arguments.length - 1];
    const settings = {
      quality: { kind: 'mid' }, output_format: 'original', metadata: 'strip_all',
      file_time: { preserve_creation: true, preserve_modified: true, preserve_accessed: false },
      make_backup: false, recursive: true,
      format_filter: { jpeg: true, png: true, gif: true, webp: true },
      concurrency: { cpu_percent: 50, threads: 0 },
      max_file_size_mb: 0, diagnostic_mode: false, per_file_timeout_sec: 60,
    };
    const events = [];
    window.pixlane.listen('pixlane://progress', (p) => events.push(p)).then((unlisten) =>
      window.pixlane.invoke('optimize_paths', { inputs: [arguments[0]], settings }).then(
        (results) => { unlisten(); done({ ok: true, results, events }); },
        (error) => done({ ok: false, error: String(error), events })));`,
  args: [dir],
});
const batch = await runBatch(imageDir);
const after = fs.statSync(jpeg).size;
check(batch.ok, 'optimize_paths resolved', JSON.stringify(batch));
const events = (batch.events ?? []).map((e) => e.type);
check(events[0] === 'collecting' && events.at(-1) === 'finished' && events.includes('started') &&
      events.includes('file_done'), 'events in order, finished before the reply', JSON.stringify(events));
const r = (batch.events ?? []).findLast((e) => e.type === 'file_done')?.result ?? {};
check(r.success === true && r.before_size === before && r.after_size === after, 'result record', JSON.stringify(r));
check(JSON.stringify(batch.results?.failures) === '[]' && batch.results?.summary?.success_count === 1,
      'the reply holds the summary and no failure', JSON.stringify(batch.results));
check(after < before, `the JPEG shrank (${before} -> ${after})`);

const shot = await wd('GET', s('/screenshot'));
fs.writeFileSync(path.join(outDir, 'window.png'), Buffer.from(shot, 'base64'));

// A burst of events (every failed file reports) arrives complete and in
// queue order, all before the reply.
const burst = await runBatch(brokenDir);
const doneEvents = (burst.events ?? []).filter((e) => e.type === 'file_done');
const indexes = new Set(doneEvents.map((e) => e.index));
check(burst.ok && burst.results.failures.length === 400 && burst.results.failures.every((r) => !r.success && r.error),
      'every broken file failed, each in the reply', burst.ok ? '' : burst.error);
check(doneEvents.length === 400 && indexes.size === 400 && burst.events.at(-1)?.type === 'finished' &&
      burst.events.at(-1)?.failed_count === 400, 'all 400 file_done events, then finished',
      `${doneEvents.length} file_done, last ${JSON.stringify(burst.events?.at(-1))}`);

// Files dropped on the window reach the page as paths, and the page stays.
await wd('POST', s('/execute/sync'), {
  script: `window.__drags = [];
    for (const name of ['drag-enter', 'drag-over', 'drag-leave', 'drag-drop']) {
      window.pixlane.listen('pixlane://' + name, (p) => window.__drags.push([name, p]));
    }
    return 0`,
  args: [],
});
const rectNow = await wd('GET', s('/window/rect'));
const dropped = [path.join(imageDir, 'photo.jpg'), imageDir];
execFileSync(path.join(here, 'drop_files.py'),
  [String(rectNow.x + 400), String(rectNow.y + 400), ...dropped], { stdio: 'inherit', timeout: 30000 });
await new Promise((r) => setTimeout(r, 300));
const drags = await wd('POST', s('/execute/sync'), { script: 'return window.__drags', args: [] });
const names = drags.map(([name]) => name);
const drop = drags.find(([name]) => name === 'drag-drop');
check(names[0] === 'drag-enter' && names.includes('drag-over') && names.at(-1) === 'drag-drop' &&
      !names.includes('drag-leave'), 'drag notifications in order, no leave before the drop', JSON.stringify(names));
check(JSON.stringify(drop?.[1]?.paths) === JSON.stringify(dropped), 'the drop carries the local paths',
      JSON.stringify(drop));
check(await wd('GET', s('/url')) === 'app://localhost/index.html', 'a drop does not navigate');

// The dropped paths are the page's inputs now: a click on the start button
// runs a real batch over them, and the page shows how it ended.
const runButton = await wd('POST', s('/element'), { using: 'css selector', value: '#runBtn' });
const runId = Object.values(runButton)[0];
await wd('POST', s(`/element/${runId}/click`), {});
let status = '';
for (let i = 0; i < 100 && !status.startsWith('完了'); i += 1) {
  await new Promise((r) => setTimeout(r, 100));
  status = await wd('POST', s('/execute/sync'), {
    script: 'return document.getElementById("statusBar").textContent', args: [],
  });
}
check(status.startsWith('完了'), 'a click on the start button runs the batch to its end', status);
const progress = await wd('POST', s('/execute/sync'), {
  script: 'return document.getElementById("progressText")?.textContent ?? ""', args: [],
});
check(progress.startsWith('完了: 2 ファイル') || progress.startsWith('完了: 1 ファイル'),
      'the page reports the finished batch', progress);
const shotAfter = await wd('GET', s('/screenshot'));
fs.writeFileSync(path.join(outDir, 'window-after-batch.png'), Buffer.from(shotAfter, 'base64'));
check(Buffer.from(shotAfter, 'base64').length > 20000, 'screenshot after the batch is not blank');

// The open dialog: a file entered in it comes back in an array (multiple),
// a cancelled folder dialog gives null. A path is pasted into the location
// field (Ctrl+L, Ctrl+V), as typing it key by key races GTK's completion.
const dialog = (options, keys, pasted = null) => {
  if (pasted !== null) {
    spawn(path.join(here, 'paste_text.py'), [pasted], { stdio: 'ignore' }).unref();
  }
  const pending = wd('POST', s('/execute/async'), {
    script: `const done = arguments[arguments.length - 1];
             window.pixlane.openDialog(arguments[0]).then((value) => done({ ok: true, value }),
                                                          (error) => done({ ok: false, error }));`,
    args: [options],
  });
  // Keys go where the dialog is once it is on the screen: its white file
  // list under the pointer, in place of the page's dark background.
  const shown = () => execFileSync(path.join(here, 'screen_colors.py'), ['640', '512', '1', '1', 'ffffff', '8'])
    .toString().trim() === '1';
  (async () => {
    for (let i = 0; i < 200 && !shown(); i += 1) await new Promise((r) => setTimeout(r, 100));
    await new Promise((r) => setTimeout(r, 300));
    execFileSync(path.join(here, 'type_keys.py'), ['640', '512', ...keys], { stdio: 'inherit' });
  })();
  return pending;
};
const picked = await dialog({ multiple: true, directory: false, filters: [{ name: '画像', extensions: ['jpg', 'png'] }] },
                            ['{ctrl+l}', '{ctrl+v}', '{Return}'], jpeg);
check(picked.ok && JSON.stringify(picked.value) === JSON.stringify([jpeg]), 'open dialog returns the chosen file',
      JSON.stringify(picked));
const cancelled = await dialog({ multiple: false, directory: true, filters: [] }, ['{Escape}']);
check(cancelled.ok && cancelled.value === null, 'a cancelled dialog gives null', JSON.stringify(cancelled));
// The folder dialog creates nothing: an entered folder that does not exist is
// refused with a message, and the dialog stays open until cancelled. In a
// folder's listing (Alt+Home) GTK's own folder chooser would create it; the
// Escapes close the message, the location field, then the dialog.
const notThere = path.join(imageDir, 'typed-new-folder');
const refused = await dialog({ multiple: true, directory: true, filters: [] },
                             ['{alt+Home}', '{ctrl+v}', '{Return}', '{Escape}', '{Escape}', '{Escape}'], notThere);
check(refused.ok && refused.value === null && !fs.existsSync(notThere),
      'an entered folder that does not exist is refused, never created', JSON.stringify(refused));

// The page never leaves its origin (a dropped file would otherwise replace it).
await wd('POST', s('/execute/sync'), { script: 'setTimeout(() => { location.href = "about:blank"; }, 0); return 0', args: [] });
await new Promise((r) => setTimeout(r, 500));
const stayed = await wd('GET', s('/url'));
check(stayed === 'app://localhost/index.html', 'navigation away from the app origin is blocked', stayed);
const handles = await wd('GET', s('/window/handles'));
await wd('POST', s('/execute/sync'), { script: 'window.open("https://example.com/"); return 0', args: [] });
await new Promise((r) => setTimeout(r, 300));
const after_open = await wd('GET', s('/window/handles'));
check(after_open.length === handles.length, 'no second window opens', JSON.stringify(after_open));

// The window cannot be made smaller than its minimum.
const rect = await wd('GET', s('/window/rect'));
check(rect.width === 960 && rect.height === 900, 'default size 960x900', JSON.stringify(rect));
const shrunk = await wd('POST', s('/window/rect'), { width: 400, height: 300 });
check(shrunk.width >= 720 && shrunk.height >= 640, 'minimum size 720x640', JSON.stringify(shrunk));
await wd('POST', s('/window/rect'), { width: 960, height: 900 });


const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const run = (script, args = []) => wd('POST', s('/execute/sync'), { script, args });
// Polls `probe` until it returns something truthy, at most `ms`.
async function until(probe, ms = 10000, every = 100) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value || Date.now() > end) return value;
    await sleep(every);
  }
}
const rectOf = (selector) => run(`const b = document.querySelector(arguments[0]).getBoundingClientRect();
  return { top: b.top, bottom: b.bottom, left: b.left, right: b.right }`, [selector]);
const clickOn = async (selector) => {
  const element = await wd('POST', s('/element'), { using: 'css selector', value: selector });
  await wd('POST', s(`/element/${Object.values(element)[0]}/click`), {});
};
// The X screen itself, for a window no driver reaches.
const screenshotScreen = async (name) => {
  const file = path.join(outDir, name);
  execFileSync('import', ['-window', 'root', file]);
  console.log(`     screenshot: ${file}`);
};
const screenshot = async (name) => {
  const file = path.join(outDir, name);
  fs.writeFileSync(file, Buffer.from(await wd('GET', s('/screenshot')), 'base64'));
  console.log(`     screenshot: ${file}`);
};
// Real drags of local paths onto the window.
const dropOnWindow = async (paths) => {
  const r = await wd('GET', s('/window/rect'));
  execFileSync(path.join(here, 'drop_files.py'), [String(r.x + 400), String(r.y + 400), ...paths],
               { stdio: 'inherit', timeout: 30000 });
  await sleep(300);
};

// Maintenance mode by its keys, four times: each toast is drawn on the
// screen itself (the X root window's pixels), not only marked visible.
const windowRect = await wd('GET', s('/window/rect'));
const toastDrawn = async () => {
  const t = await rectOf('#toast');
  if (t.right <= t.left) return false;
  // A line in the toast's top padding, away from its rounded corners.
  const width = Math.round(t.right - t.left) - 20;
  const out = execFileSync(path.join(here, 'screen_colors.py'), [String(Math.round(windowRect.x + t.left + 10)),
    String(Math.round(windowRect.y + t.top + 4)), String(width), '1', '2c323c', '6']).toString();
  return Number(out) >= width * 0.8;
};
const toasts = [];
for (let i = 0; i < 4; i += 1) {
  execFileSync(path.join(here, 'type_keys.py'),
               [String(windowRect.x + 480), String(windowRect.y + 450), '{ctrl+shift+m}']);
  const drawn = await until(toastDrawn, 10000, 50);
  const gone = await until(() => run('return document.getElementById("toast").hidden'), 10000);
  toasts.push(`${drawn ? 'drawn' : 'not drawn'}${gone ? '' : ', never hidden'}`);
}
check(toasts.every((t) => t === 'drawn') &&
      await run('return document.getElementById("maintenanceBadge").hidden'),
      'four maintenance-mode toggles, each toast drawn on the screen', JSON.stringify(toasts));

// A batch that finds nothing clears what the batch before left (its log
// lines, its pills) and says why in one line.
const pageState = () => run(`const pills = [...document.querySelectorAll('#phaseIndicator [data-phase]')];
  return { log: document.querySelectorAll('#logList li').length,
           phases: pills.map((p) => [...p.classList].filter((c) => c === 'active' || c === 'done').join('') || '-'),
           text: document.getElementById('progressText').textContent,
           status: document.getElementById('statusBar').textContent }`);
check((await pageState()).log > 0, 'the log holds the lines of the batch before');
await clickOn('#clearQueue');
await dropOnWindow([noImageDir]);
await clickOn('#runBtn');
const empty = await until(async () => {
  const st = await pageState();
  return st.status === '対象0件 / 待機中' ? st : null;
}, 30000);
check(empty && empty.log === 0 && empty.phases.join() === 'done,-,active' &&
      empty.text === '対象ファイルなし ※画像ファイルが見つからない',
      'an empty batch: old log and pills gone, the reason in one line', JSON.stringify(empty));

// With the detailed options open the progress section starts below the
// fold; a start brings the buttons and the progress into view.
const mainView = () => run(`const main = document.querySelector('main');
  const v = main.getBoundingClientRect();
  const box = (selector) => document.querySelector(selector).getBoundingClientRect();
  return { scroll: main.scrollTop, top: v.top, bottom: v.bottom, actions: box('.actions').top,
           bar: box('#progressBar').bottom, file: box('#currentFile').bottom,
           fileShown: !document.getElementById('currentFile').hidden }`);
await clickOn('#clearQueue');
await dropOnWindow([imageDir]);
await clickOn('#advancedOptions > summary');
// The start button is scrolled just into view, as a user would before clicking.
await run(`const main = document.querySelector('main');
  main.scrollTop += document.getElementById('runBtn').getBoundingClientRect().bottom + 8 - main.getBoundingClientRect().bottom;
  return 0`);
await clickOn('#runBtn');
const settledView = await until(async () => {
  const a = await mainView();
  await sleep(300);
  const b = await mainView();
  return a.scroll === b.scroll && b.bar <= b.bottom ? b : null;
}, 15000);
check(settledView && settledView.actions >= settledView.top && settledView.bar + 40 <= settledView.bottom,
      'options open: a start scrolls the buttons and the progress into view', JSON.stringify(settledView));
await until(async () => (await pageState()).status.startsWith('完了'), 30000);
await clickOn('#advancedOptions > summary');
await run('document.querySelector("main").scrollTop = 0; return 0');

// --- after a batch, during one, and a page process that dies ---------------

const statusText = () => run('return document.getElementById("statusBar").textContent');
const textOf = (id) => run('return document.getElementById(arguments[0]).textContent', [id]);
const digest = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');
const fileDigests = (dir) => new Map(fs.readdirSync(dir).filter((n) => !n.endsWith('.tmp'))
  .map((n) => [n, digest(path.join(dir, n))]));
const tempsIn = (dir) => fs.readdirSync(dir).filter((n) => n.endsWith('.pixlane.tmp'));

{
  // Every one of the 400 failures is listed after the batch (the log holds 50).
  await clickOn('#clearQueue');
  await dropOnWindow([brokenDir]);
  await clickOn('#runBtn');
  const allFailed = await until(async () => (await statusText()) === '完了: 全 400 件失敗', 120000);
  check(allFailed, 'a batch of 400 broken files ends', await statusText());
  const offered = await until(() => run('return document.querySelector(".failure-line")?.textContent ?? ""'), 10000);
  check(offered === '✗ 失敗 400 件 理由とファイルの一覧: 一覧を表示', 'the summary offers the failures', offered);
  await clickOn('#showFailuresBtn');
  const listed = await run(`const items = [...document.querySelectorAll('#failureList li')];
    return { count: items.length, first: items[0]?.textContent ?? '', title: items[0]?.title ?? '',
             log: document.querySelectorAll('#logList li').length }`);
  check(listed.count === 400 && listed.log === 50 && listed.first.includes('失敗: ' + listed.title) &&
        listed.title.startsWith(brokenDir + '/'), 'all 400 failures listed with their reasons', JSON.stringify(listed));
  await clickOn('#copyFailuresBtn');
  const copied = await until(async () => (await statusText()).includes('コピー'), 5000);
  check(copied && (await statusText()) === '失敗一覧 400 件をコピーしました', 'the list is copied', await statusText());
  await screenshot('window-failures.png');
  await clickOn('#logDetails > summary');
  const logInView = await until(async () => {
    const r = await run(`const v = document.querySelector('main').getBoundingClientRect();
      const d = document.getElementById('logDetails').getBoundingClientRect();
      return d.top >= v.top && d.bottom <= v.bottom + 1`);
    return r;
  }, 5000);
  check(logInView, 'the opened log is brought into view');
  await clickOn('#logDetails > summary');
  await run('document.querySelector("main").scrollTop = 0; return 0');

  // Pause while a large image is being written: the page says it waits for
  // the files in progress until none is left; then a cancel shows 中止 with
  // the true counts and the bar where the work stopped.
  const mixedBefore = fileDigests(mixedDir);
  await clickOn('#clearQueue');
  await dropOnWindow([mixedDir]);
  await clickOn('#runBtn');
  const writingLarge = await until(() => tempsIn(mixedDir).some((n) => n.startsWith('largest.png.')), 120000, 20);
  check(writingLarge, 'the large image is being written');
  await clickOn('#pauseBtn');
  const pausing = await until(async () => {
    const st = await statusText();
    return st.startsWith('一時停止') ? st : null;
  }, 10000, 20);
  const inFlight = tempsIn(mixedDir).length;
  check(/^一時停止待ち: 処理中の [1-9][0-9]* ファイルが終わるまで待機中\.\.\.$/.test(pausing ?? '') && inFlight > 0,
        'pause waits for the files being written, and says how many', `${pausing}, ${inFlight} being written`);
  await screenshot('window-mid-batch.png');
  const paused = await until(async () => (await statusText()) === '一時停止中... (再開ボタンで継続)', 300000);
  check(paused && tempsIn(mixedDir).length === 0, '一時停止中 once no file is being written',
        `${await statusText()}, ${JSON.stringify(tempsIn(mixedDir))}`);
  await sleep(500);
  check(tempsIn(mixedDir).length === 0, 'no file starts while paused');
  await clickOn('#cancelBtn');
  const cancelled = await until(async () => ((await statusText()).startsWith('中止: 成功') ? statusText() : null), 60000);
  const counts = /^中止: 成功 ([\d,]+) \/ 失敗 ([\d,]+) \/ 未処理 ([\d,]+)$/.exec(cancelled ?? '');
  const num = (text) => Number(String(text).replace(/,/g, ''));
  const mixedAfter = fileDigests(mixedDir);
  const changed = [...mixedAfter].filter(([n, d]) => mixedBefore.get(n) !== d).length;
  const total = mixedBefore.size;
  const cancelView = await run(`return { text: document.getElementById('progressText').textContent,
    pill: document.querySelector('[data-phase="finished"]').textContent,
    bar: parseFloat(document.getElementById('progressBar').style.width) }`);
  check(counts && num(counts[1]) + num(counts[2]) + num(counts[3]) === total && num(counts[3]) > 0 &&
        changed <= num(counts[1]) && changed + num(counts[3]) <= total,
        'a cancelled batch: 中止 with counts that add up to the files on disk', `${cancelled}, ${changed} changed of ${total}`);
  check(counts && cancelView.text.startsWith(`中止: ${(total - num(counts[3])).toLocaleString('en-US')} / ${total} ファイル処理`) &&
        cancelView.pill === '✕ 中止' && cancelView.bar < 100, 'the bar and the texts stop where the work stopped',
        JSON.stringify(cancelView));
}

// The default size with the options closed: a batch of large images. The
// buttons, the bar and the current file are in view without scrolling.
const largeFiles = fs.readdirSync(largeDir).map((name) => path.join(largeDir, name));
const before_digests = new Map(largeFiles.map((file) => [file, digest(file)]));
await clickOn('#clearQueue');
await dropOnWindow([largeDir]);
await wd('POST', s('/window/rect'), { width: 960, height: 900 });
await screenshot('window-960x900-before-start.png');
await clickOn('#runBtn');
const writing = await until(async () => {
  const view = await mainView();
  const temps = fs.readdirSync(largeDir).filter((n) => n.endsWith('.tmp'));
  return view.fileShown && temps.length > 0 ? view : null;
}, 60000);
check(writing && writing.scroll === 0 && writing.bar <= writing.bottom && writing.file <= writing.bottom,
      'options closed at 960x900: buttons, bar and current file in view without scrolling', JSON.stringify(writing));
await screenshot('window-960x900-after-start.png');

// Closing the window while the large images are being written: the program
// ends soon after, leaving no temporary file, and every image is either
// untouched or a complete new file.
const statusFile = process.env.PIXLANE_STATUS_FILE;
if (statusFile) fs.rmSync(statusFile, { force: true });
await wd('DELETE', s('/window'));
try { await wd('DELETE', s('')); } catch (e) { /* the browser is gone already */ }
const ended = await until(() => statusFile && fs.existsSync(statusFile) && fs.readFileSync(statusFile, 'utf8').trim(),
                          60000);
check(ended === '0', 'closed during the batch: the program ended with status 0', String(ended));
const left = fs.readdirSync(largeDir).filter((n) => n.endsWith('.tmp'));
check(left.length === 0, 'no temporary file left beside the images', JSON.stringify(left));
for (const file of largeFiles) {
  let whole = false;
  if (digest(file) === before_digests.get(file)) {
    whole = true;
  } else {
    try {
      execFileSync('convert', ['-regard-warnings', file, 'null:'], { stdio: 'ignore' });
      whole = true;
    } catch (e) { /* damaged */ }
  }
  check(whole, `${path.basename(file)} untouched or replaced by a complete image`);
}

if (statusFile) fs.copyFileSync(statusFile, `${statusFile}.first`);

// The page's process killed mid-batch, in a window of its own (the driver's
// session ends with the page's process): the window loads the page anew,
// which shows the running batch, its clock going and its buttons working,
// then the batch's end. Seen on the screen and clicked through X, as no
// driver reaches the page any more.
{
  const second = await wd('POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: launcher, args: [] } } },
  });
  const t = (route) => `/session/${second.sessionId}${route}`;
  const exec = (script, args = []) => wd('POST', t('/execute/sync'), { script, args });
  await until(async () => (await exec('return document.getElementById("cpuPercentHint").textContent')).includes('スレッド'),
              30000);
  const pixlanePid = Number(fs.readFileSync(process.env.PIXLANE_PID_FILE, 'utf8'));
  const webProcesses = () =>
    descendants(pixlanePid).filter((p) => p.name?.startsWith('WebKitWebProces')).map((p) => p.pid);
  const win = await wd('GET', t('/window/rect'));
  execFileSync(path.join(here, 'drop_files.py'), [String(win.x + 400), String(win.y + 400), crashDir],
               { stdio: 'inherit', timeout: 30000 });
  await sleep(300);
  const el = await wd('POST', t('/element'), { using: 'css selector', value: '#runBtn' });
  await wd('POST', t(`/element/${Object.values(el)[0]}/click`), {});
  await until(async () => (await exec('return document.getElementById("progressText").textContent')).startsWith('圧縮中:'),
              120000, 50);
  // Where things are and how they look, while the page can still be asked.
  const look = await exec(`const box = (id) => { const b = document.getElementById(id).getBoundingClientRect();
      return { x: Math.round(b.left), y: Math.round(b.top), w: Math.round(b.width), h: Math.round(b.height) }; };
    const hex = (text) => text.match(/\\d+/g).slice(0, 3).map((c) => Number(c).toString(16).padStart(2, '0')).join('');
    const style = (id) => getComputedStyle(document.getElementById(id));
    return { cancel: box('cancelBtn'), pause: box('pauseBtn'), stats: box('progressStats'),
             cancelColour: hex(style('cancelBtn').borderTopColor), pauseColour: hex(style('pauseBtn').backgroundColor),
             resumeColour: hex(style('resumeBtn').backgroundColor) }`);
  const onScreen = (r) => [win.x + r.x, win.y + r.y, r.w, r.h].map(String);
  // The share of a button's inside (or, with `whole`, of all of it) in a colour.
  const share = (r, colour, whole = false) => {
    const inset = whole ? 0 : 4;
    const area = { x: r.x + inset, y: r.y + inset, w: r.w - 2 * inset, h: r.h - 2 * inset };
    return Number(execFileSync(path.join(here, 'screen_colors.py'), [...onScreen(area), colour, '10']).toString()) /
      (area.w * area.h);
  };
  // The cancel button is an outline: its border and text in the error colour.
  const cancelShown = () => share(look.cancel, look.cancelColour, true) > 0.04;
  const drawn = () => execFileSync(path.join(here, 'screen_digest.py'), onScreen(look.stats)).toString().trim();
  const ticking = async () => {
    const a = drawn();
    await sleep(1300);
    return a !== drawn();
  };
  check(await ticking() && cancelShown(), 'the running batch is drawn, its clock going',
        JSON.stringify(look));
  const killed = webProcesses();
  check(killed.length === 1, 'one web process of the window', JSON.stringify(killed));
  for (const pid of killed) process.kill(pid, 'SIGKILL');
  await sleep(200);
  const fresh = await until(() => webProcesses().find((pid) => !killed.includes(pid)), 30000);
  check(Boolean(fresh), 'a new web process took over', String(fresh));
  const back = await until(async () => cancelShown() && await ticking(), 60000, 200);
  const writing = tempsIn(crashDir).length > 0;
  check(back, `the page came back with the running batch: its buttons, its clock going (${writing ? 'files still being written' : 'near its end'})`);
  // Pause and resume by clicks on the screen: the button changes only when
  // the window answered the call.
  const centre = (r) => [String(win.x + r.x + Math.round(r.w / 2)), String(win.y + r.y + Math.round(r.h / 2))];
  execFileSync(path.join(here, 'click_at.py'), centre(look.pause));
  const resumeShown = await until(() => share(look.pause, look.resumeColour) > 0.5, 10000);
  check(resumeShown, 'its pause button works');
  await screenshotScreen('window-after-web-process-crash-paused.png');
  execFileSync(path.join(here, 'click_at.py'), centre(look.pause));
  const pauseShown = await until(() => share(look.pause, look.pauseColour) > 0.5 || tempsIn(crashDir).length === 0,
                                 10000);
  check(pauseShown, 'its resume button works');
  const ended = await until(() => share(look.cancel, look.cancelColour, true) < 0.01, 300000, 500);
  check(ended && tempsIn(crashDir).length === 0, 'then the batch ends on the page (the running layout goes)');
  await screenshotScreen('window-after-crash-batch-end.png');
  process.kill(pixlanePid, 'SIGTERM');
  try { await wd('DELETE', t('')); } catch { /* the session ended with the page's process */ }
}

process.exitCode = failures === 0 ? 0 : 1;
