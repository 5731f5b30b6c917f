// The page against the real engine: the loopback test server serves the
// embedded page and carries window.pixlane to the real command dispatcher,
// so a click on the start button runs a real batch over real JPEG files.

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openServedPage } from '../harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const kServer = process.env.PIXLANE_TEST_SERVER ?? path.resolve(here, '../../../build/release/tests/pixlane_test_server');
const kPhotos = '/usr/share/backgrounds/mate/nature';
const kPhotoCount = 3;

// Starts the server and reads the port it prints first.
async function startServer() {
  assert.ok(fs.existsSync(kServer),
    `test server missing: ${kServer} (build it with ./scripts/build.sh release, or set PIXLANE_TEST_SERVER)`);
  const server = spawn(kServer, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  let text = '';
  for await (const chunk of server.stdout) {
    text += chunk;
    if (text.includes('\n')) break;
  }
  const port = Number.parseInt(text, 10);
  assert.ok(port > 0, `test server printed no port: ${JSON.stringify(text)}`);
  return { server, origin: `http://127.0.0.1:${port}` };
}

// A temp folder with the smallest few real photos (already compressed; the
// engine may keep them) and one generated at quality 98, which must shrink.
function makePhotos() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pixlane-engine-'));
  assert.ok(fs.existsSync(kPhotos), `${kPhotos} missing (scripts/install-deps.sh installs it)`);
  const photos = fs.readdirSync(kPhotos).filter((n) => n.endsWith('.jpg'))
    .map((n) => path.join(kPhotos, n))
    .sort((a, b) => fs.statSync(a).size - fs.statSync(b).size)
    .slice(0, kPhotoCount - 1);
  for (const file of photos) fs.copyFileSync(file, path.join(dir, path.basename(file)));
  const fine = path.join(dir, 'fine.jpg');
  execFileSync('convert', ['-size', '640x480', 'plasma:fractal', '-quality', '98', fine]);
  const sizes = new Map(fs.readdirSync(dir).map((n) => [path.join(dir, n), fs.statSync(path.join(dir, n)).size]));
  assert.equal(sizes.size, kPhotoCount);
  return { dir, sizes, fine };
}

describe('real engine over loopback', () => {
  it('a click on the start button optimizes dropped JPEG files', async () => {
    const { server, origin } = await startServer();
    const { dir, sizes, fine } = makePhotos();
    let p = null;
    try {
      p = await openServedPage(origin, '/index.html');
      await p.page.evaluate(() => window.__pixlaneLoopback.ready);
      // The page's start-up calls went through the real dispatcher.
      await p.page.waitForFunction(() =>
        document.getElementById('cpuPercentHint').textContent.includes('スレッド使用') &&
        window.__pixlaneLoopback.listenerCount('pixlane://drag-drop') > 0 &&
        window.__pixlaneLoopback.listenerCount('pixlane://progress') > 0);

      await p.page.evaluate((folder) => window.__pixlaneLoopback.deliver('pixlane://drag-drop', { paths: [folder] }), dir);
      await p.page.locator('#runBtn').click();
      await p.page.waitForFunction(() => document.getElementById('statusBar').textContent.startsWith('完了'),
        null, { timeout: 45_000 });

      const progress = await p.text('#progressText');
      assert.match(progress, new RegExp(`^完了: ${kPhotoCount} ファイル / `), progress);
      assert.doesNotMatch(await p.status(), /失敗/);
      for (const [file, before] of sizes) {
        const after = fs.statSync(file).size;
        assert.ok(after <= before, `${path.basename(file)} grew: ${before} -> ${after}`);
        execFileSync('djpeg', ['-outfile', '/dev/null', file]);
      }
      assert.ok(fs.statSync(fine).size < sizes.get(fine), 'the quality-98 file did not shrink');
      assert.deepEqual(p.seen.errors, []);
    } finally {
      await p?.close();
      server.stdin.end();
      if (server.exitCode === null) await once(server, 'exit');
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});
