// The rounds of bench/window_vs_console.sh: per round the console batch,
// then the same batch in the one window, with the figures the script prints.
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

// CPU seconds of a process (user + system), from /proc.
function cpuSeconds(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / ticksPerSecond;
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

console.log('round  console s  window s  ratio  web process cores  idle RSS MB  of it anon MB');
const rss = [];
for (let round = 1; round <= Number(env.ROUNDS); round += 1) {
  restoreTree();
  const c0 = performance.now();
  execFileSync(env.PIXLANE_BIN, ['-r', env.TREE], { stdio: 'ignore' });
  const consoleSeconds = (performance.now() - c0) / 1000;

  restoreTree();
  const web = descendants(pid).find((p) => p.name.startsWith('WebKitWebProces'));
  const web0 = cpuSeconds(web.pid);
  const w0 = performance.now();
  await click('#runBtn');
  for (;;) {
    const status = await run('return document.getElementById("statusBar").textContent');
    if (status.startsWith('完了')) break;
    await sleep(50);
  }
  const windowSeconds = (performance.now() - w0) / 1000;
  const cores = (cpuSeconds(web.pid) - web0) / windowSeconds;
  await sleep(3000);
  rss.push(statusMb(pid));
  console.log(`${String(round).padStart(5)}  ${consoleSeconds.toFixed(2).padStart(9)}  ${windowSeconds.toFixed(2).padStart(8)}` +
    `  ${(windowSeconds / consoleSeconds).toFixed(3).padStart(5)}  ${cores.toFixed(3).padStart(17)}` +
    `  ${rss.at(-1).toFixed(0).padStart(11)}  ${statusMb(pid, 'RssAnon').toFixed(0).padStart(13)}`);
}
console.log(`idle RSS after the last round / after the first: ${(rss.at(-1) / rss[0]).toFixed(2)}`);
await wd('DELETE', s('/window'));
try { await wd('DELETE', s('')); } catch { /* gone */ }
