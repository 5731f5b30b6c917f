// Drives the real window through WebKitWebDriver (plain HTTP WebDriver):
// title and origin, commands and rejections, a real batch over one JPEG, a
// burst of 400 events, a real drag and drop, the open dialog, navigation
// blocking, the window's sizes, a screenshot, and closing the window.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

const port = process.env.DRIVER_PORT;
const launcher = process.env.PIXLANE_LAUNCHER;
const outDir = process.env.OUT_DIR;
const imageDir = process.env.IMAGE_DIR;
const brokenDir = process.env.BROKEN_DIR;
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
const r = (batch.results ?? [])[0] ?? {};
check(batch.results?.length === 1 && r.success === true && r.before_size === before && r.after_size === after,
      'result record', JSON.stringify(batch.results));
check(after < before, `the JPEG shrank (${before} -> ${after})`);

const shot = await wd('GET', s('/screenshot'));
fs.writeFileSync(path.join(outDir, 'window.png'), Buffer.from(shot, 'base64'));

// A burst of events (every failed file reports) arrives complete and in
// queue order, all before the reply.
const burst = await runBatch(brokenDir);
const doneEvents = (burst.events ?? []).filter((e) => e.type === 'file_done');
const indexes = new Set(doneEvents.map((e) => e.index));
check(burst.ok && burst.results.length === 400 && burst.results.every((r) => !r.success && r.error),
      'every broken file failed', burst.ok ? '' : burst.error);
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

// The open dialog: a file typed into it comes back in an array (multiple),
// a cancelled folder dialog gives null.
const dialog = (options, keys) => {
  const pending = wd('POST', s('/execute/async'), {
    script: `const done = arguments[arguments.length - 1];
             window.pixlane.openDialog(arguments[0]).then((value) => done({ ok: true, value }),
                                                          (error) => done({ ok: false, error }));`,
    args: [options],
  });
  setTimeout(() => execFileSync(path.join(here, 'type_keys.py'), ['640', '512', ...keys], { stdio: 'inherit' }), 1000);
  return pending;
};
const picked = await dialog({ multiple: true, directory: false, filters: [{ name: '画像', extensions: ['jpg', 'png'] }] },
                            [jpeg, '{Return}']);
check(picked.ok && JSON.stringify(picked.value) === JSON.stringify([jpeg]), 'open dialog returns the chosen file',
      JSON.stringify(picked));
const cancelled = await dialog({ multiple: false, directory: true, filters: [] }, ['{Escape}']);
check(cancelled.ok && cancelled.value === null, 'a cancelled dialog gives null', JSON.stringify(cancelled));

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


// Close while a batch is running: it is not waited for, and the exit is clean.
await wd('POST', s('/execute/sync'), {
  script: `window.pixlane.invoke('optimize_paths', { inputs: [arguments[0]], settings: arguments[1] }); return 0`,
  args: [brokenDir, {
    quality: { kind: 'low' }, output_format: 'original', metadata: 'strip_all',
    file_time: { preserve_creation: true, preserve_modified: true, preserve_accessed: false },
    make_backup: false, recursive: true, format_filter: { jpeg: true, png: true, gif: true, webp: true },
    concurrency: { cpu_percent: 10, threads: 1 }, max_file_size_mb: 0, diagnostic_mode: false,
    per_file_timeout_sec: 0,
  }],
});
await wd('DELETE', s('/window'));
try { await wd('DELETE', s('')); } catch (e) { /* the browser is gone already */ }

process.exitCode = failures === 0 ? 0 : 1;
