// The rounds of bench/window_vs_console.sh: per round the console batch and
// the same batch in the one window, the two taking turns going first, with
// the figures the script prints.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';

import { descendants } from '../tests/window/processes.mjs';

const env = process.env;
const base = `http://127.0.0.1:${env.DRIVER_PORT}`;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim()) || 100;

async function wd(method, route, body) {
  const res = await fetch(base + route, { method, headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body) });
  const json = await res.json();
  if (!res.ok) throw new Error(`${method} ${route}: ${JSON.stringify(json)}`);
  return json.value;
}

function restoreTree() {
  fs.rmSync(env.TREE, { recursive: true, force: true });
  execFileSync('cp', ['-a', env.PRISTINE, env.TREE]);
  execFileSync('sync');
}

// Seconds of the two clock-tick fields of a /proc/<pid>/stat text from
// `first` on (after the command name): 11 its own user + system time, 13
// its waited-for children's.
function statSeconds(stat, first) {
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[first]) + Number(fields[first + 1])) / ticksPerSecond;
}

// CPU seconds of a process (user + system), from /proc.
function cpuSeconds(pid) {
  return statSeconds(fs.readFileSync(`/proc/${pid}/stat`, 'utf8'), 11);
}

// A figure of /proc/<pid>/status in MB: VmRSS, or RssAnon (the heap and the
// other private memory, without the mapped libraries).
function statusMb(pid, key = 'VmRSS') {
  const line = fs.readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith(`${key}:`));
  return Number(line.split(/\s+/)[1]) / 1024;
}

const session = await wd('POST', '/session', {
  capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: env.PIXLANE_LAUNCHER, args: [] } } },
});
const s = (route) => `/session/${session.sessionId}${route}`;
const run = (script, args = []) => wd('POST', s('/execute/sync'), { script, args });
const click = async (selector) => {
  const element = await wd('POST', s('/element'), { using: 'css selector', value: selector });
  await wd('POST', s(`/element/${Object.values(element)[0]}/click`), {});
};
for (let i = 0; i < 100; i += 1) {
  if ((await run('return document.getElementById("cpuPercentHint").textContent')).includes('スレッド')) break;
  await sleep(100);
}
const pid = Number(fs.readFileSync(env.PIXLANE_PID_FILE, 'utf8'));
const rect = await wd('GET', s('/window/rect'));
execFileSync(env.DROP_TOOL, [String(rect.x + 400), String(rect.y + 400), env.TREE], { stdio: 'ignore' });

// Resets the high-water mark of a process's resident memory (VmHWM), so the
// next reading is the peak of what runs from here.
function resetPeak(pid) {
  try { fs.writeFileSync(`/proc/${pid}/clear_refs`, '5'); } catch { /* the kernel does not offer it */ }
}

// The console batch, with the CPU seconds it used: its shell's children's
// times once it was waited for.
function consoleBatch() {
  const stat = execFileSync('sh', ['-c', '"$0" -r "$1" >/dev/null 2>&1; cat /proc/$$/stat', env.PIXLANE_BIN, env.TREE])
    .toString();
  return statSeconds(stat, 13);
}

const files = (dir) => fs.readdirSync(dir, { recursive: true, withFileTypes: true }).filter((e) => e.isFile()).length;

// Per round: wall times and the program's CPU seconds (the console; the
// window's own process, page host included), the web process's CPU in cores
// while the batch ran, the window process's peak and idle resident memory
// and the web process's idle resident memory.
console.log('round  console s  window s  ratio  console cpu s  window cpu s  web cores' +
  '  window peak MB  idle RSS MB  of it anon MB  web RSS MB');
const rss = [];
const ratios = [];
let summary = '';
// One side's batch on a freshly restored tree.
function consoleSide() {
  restoreTree();
  const c0 = performance.now();
  const cpu = consoleBatch();
  return { seconds: (performance.now() - c0) / 1000, cpu };
}
async function windowSide() {
  restoreTree();
  const web = descendants(pid).find((p) => p.name.startsWith('WebKitWebProces'));
  const web0 = cpuSeconds(web.pid);
  const window0 = cpuSeconds(pid);
  resetPeak(pid);
  // The last batch's "完了" goes first, so only this batch's end is seen
  // (the page keeps the text until the new batch's first event).
  await run('document.getElementById("statusBar").textContent = ""');
  const w0 = performance.now();
  await click('#runBtn');
  for (;;) {
    summary = await run('return document.getElementById("statusBar").textContent');
    if (summary.startsWith('完了')) break;
    await sleep(50);
  }
  const seconds = (performance.now() - w0) / 1000;
  return { seconds, cpu: cpuSeconds(pid) - window0, cores: (cpuSeconds(web.pid) - web0) / seconds, web };
}

// The sides take turns going first, so a drift in the machine's load
// weighs on both alike.
for (let round = 1; round <= Number(env.ROUNDS); round += 1) {
  let c;
  let w;
  if (round % 2 === 1) {
    c = consoleSide();
    w = await windowSide();
  } else {
    w = await windowSide();
    c = consoleSide();
  }
  await sleep(3000);
  rss.push(statusMb(pid));
  ratios.push(w.seconds / c.seconds);
  const cells = [
    [round, 5], [c.seconds.toFixed(2), 9], [w.seconds.toFixed(2), 8],
    [ratios.at(-1).toFixed(3), 5], [c.cpu.toFixed(1), 13], [w.cpu.toFixed(1), 12],
    [w.cores.toFixed(3), 9], [statusMb(pid, 'VmHWM').toFixed(0), 14], [rss.at(-1).toFixed(0), 11],
    [statusMb(pid, 'RssAnon').toFixed(0), 13], [statusMb(w.web.pid).toFixed(0), 10],
  ];
  console.log(cells.map(([v, w]) => String(v).padStart(w)).join('  '));
}
const sorted = [...ratios].sort((a, b) => a - b);
const median = (sorted[(sorted.length - 1) >> 1] + sorted[sorted.length >> 1]) / 2;
console.log(`time ratio window / console: median ${median.toFixed(3)}, from ${sorted[0].toFixed(3)} to ${sorted.at(-1).toFixed(3)}`);
console.log(`idle RSS after the last round / after the first: ${(rss.at(-1) / rss[0]).toFixed(2)}`);
console.log(`last status: ${summary}`);
console.log(`last summary: ${(await run('return document.getElementById("progressSummary").textContent')).trim()}`);
console.log(`files on disk after it: ${files(env.TREE)}`);
await wd('DELETE', s('/window'));
try { await wd('DELETE', s('')); } catch { /* gone */ }
