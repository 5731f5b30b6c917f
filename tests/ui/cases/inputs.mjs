// The input set: drops, pickers, the list and its clearing.

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { openPage } from '../harness.mjs';

function listLines(p) {
  return p.page.locator('#queueList li').evaluateAll((all) =>
    all.map((li) => ({ text: li.textContent, title: li.title, muted: li.classList.contains('muted') })));
}

describe('input list', () => {
  it('drop flow: enter and over mark the zone, leave clears it, a drop adds and flashes', async () => {
    const p = await openPage();
    try {
      await p.emit('pixlane://drag-enter');
      assert.ok(await p.hasClass('#dropzone', 'dragover'));
      await p.emit('pixlane://drag-leave');
      assert.equal(await p.hasClass('#dropzone', 'dragover'), false);
      await p.emit('pixlane://drag-over');
      assert.ok(await p.hasClass('#dropzone', 'dragover'));

      await p.drop([]);
      assert.equal(await p.hasClass('#dropzone', 'dragover'), false);
      assert.equal(await p.hasClass('#dropzone', 'flash'), false, 'an empty drop does not flash');
      assert.equal(await p.visible('#queueSection'), false);
      assert.equal(await p.status(), '待機中');

      await p.emit('pixlane://drag-over');
      await p.drop(['C:\\photos', '/home/u/a.png']);
      assert.equal(await p.hasClass('#dropzone', 'dragover'), false);
      assert.ok(await p.hasClass('#dropzone', 'flash'));
      assert.equal(await p.status(), '2 件 登録 / 待機中');
      assert.equal(await p.text('#queueCount'), '2 ファイル/フォルダ 登録済');
      assert.ok(await p.visible('#queueSection'));
      assert.equal(await p.page.locator('#runBtn').isEnabled(), true);
      assert.deepEqual(await listLines(p), [
        { text: 'C:\\photos', title: 'C:\\photos', muted: false },
        { text: '/home/u/a.png', title: '/home/u/a.png', muted: false },
      ]);

      // A second drop restarts the flash: the state is taken off and put back.
      const classChanges = await p.page.evaluate(() => new Promise((resolve) => {
        const zone = document.getElementById('dropzone');
        new MutationObserver((records) => resolve(records.map((r) => r.oldValue.split(' ').includes('flash'))))
          .observe(zone, { attributes: true, attributeFilter: ['class'], attributeOldValue: true });
        window.__double.emit('pixlane://drag-drop', { paths: ['C:\\photos'] });
      }));
      assert.deepEqual(classChanges, [true, false]);
      assert.ok(await p.hasClass('#dropzone', 'flash'));
      assert.equal(await p.status(), '2 件 登録 / 待機中', 'the same folder is added once');
    } finally {
      await p.close();
    }
  });

  it('shows 20 of 25 inputs and "... 他 5 件", ignoring duplicates', async () => {
    const p = await openPage();
    try {
      const paths = Array.from({ length: 25 }, (_, i) => `C:\\shots\\img${String(i).padStart(2, '0')}.jpg`);
      await p.drop(paths.slice(0, 10));
      await p.drop([...paths.slice(5, 25), paths[0], paths[24]]);
      assert.equal(await p.status(), '25 件 登録 / 待機中');
      assert.equal(await p.text('#queueCount'), '25 ファイル/フォルダ 登録済');
      const lines = await listLines(p);
      assert.equal(lines.length, 21);
      assert.deepEqual(lines.slice(0, 20).map((l) => l.text), paths.slice(0, 20));
      assert.deepEqual(lines.slice(0, 20).map((l) => l.title), paths.slice(0, 20));
      assert.ok(lines.slice(0, 20).every((l) => !l.muted));
      assert.deepEqual(lines[20], { text: '... 他 5 件', title: '', muted: true });
      const look = await p.page.locator('#queueList li.muted').evaluate((li) =>
        [getComputedStyle(li).fontStyle, getComputedStyle(li).color]);
      assert.deepEqual(look, ['italic', 'rgb(107, 114, 128)']);

      // Thousands of inputs still draw 21 lines.
      await p.drop(Array.from({ length: 3000 }, (_, i) => `/bulk/${i}.png`));
      assert.equal(await p.page.locator('#queueList li').count(), 21);
      assert.equal(await p.text('#queueList li.muted'), '... 他 3,005 件');

      // The start sends the inputs in the order first added.
      await p.page.locator('#runBtn').click();
      const [call] = await p.calls('optimize_paths');
      assert.equal(call.args.inputs.length, 3025);
      assert.deepEqual(call.args.inputs.slice(0, 25), paths);
    } finally {
      await p.close();
    }
  });

  it('clear empties the list, also during a batch, without touching the batch', async () => {
    const p = await openPage();
    try {
      await p.drop(['/a', '/b']);
      await p.page.locator('#runBtn').click();
      await p.page.locator('#clearQueue').click();
      assert.equal(await p.status(), '待機中');
      assert.equal(await p.visible('#queueSection'), false);
      assert.equal(await p.page.locator('#queueList li').count(), 0);
      assert.ok(await p.visible('#cancelBtn'), 'the batch keeps its buttons');
      assert.equal(await p.visible('#runBtn'), false);
      assert.deepEqual((await p.calls()).filter((c) => c.name.includes('cancel')), []);

      await p.drop(['/c']);
      assert.equal(await p.status(), '1 件 登録 / 待機中');
      assert.equal(await p.visible('#runBtn'), false, 'adding during a batch leaves the buttons');
    } finally {
      await p.close();
    }
  });

  it('file picker: image filter from supported_formats, one or many paths, cancel', async () => {
    const p = await openPage({ replies: { supported_formats: { value: ['png', 'webp'] } } });
    try {
      await p.setDialogReply(['/x/1.png', '/x/2.webp']);
      await p.page.locator('#pickFiles').click();
      await p.settled();
      assert.deepEqual(await p.dialogs(), [
        { multiple: true, directory: false, filters: [{ name: '画像', extensions: ['png', 'webp'] }] },
      ]);
      assert.equal(await p.status(), '2 件 登録 / 待機中');
      assert.ok(await p.hasClass('#dropzone', 'flash'));

      await p.page.evaluate(() => document.getElementById('dropzone').classList.remove('flash'));
      await p.setDialogReply(null);
      await p.page.locator('#pickFiles').click();
      await p.settled();
      assert.equal(await p.status(), '2 件 登録 / 待機中');
      assert.equal(await p.hasClass('#dropzone', 'flash'), false, 'a cancelled dialog does nothing');

      await p.setDialogReply('/x/folder');
      await p.page.locator('#pickFolder').click();
      await p.settled();
      assert.equal((await p.dialogs())[2].directory, true);
      assert.equal((await p.dialogs())[2].multiple, true);
      assert.equal(await p.status(), '3 件 登録 / 待機中');
      assert.ok(await p.hasClass('#dropzone', 'flash'));

      await p.setDialogReply({ error: 'dialog broke' });
      await p.page.locator('#pickFiles').click();
      await p.page.locator('#pickFolder').click();
      await p.settled();
      assert.equal(await p.status(), '3 件 登録 / 待機中');
      assert.ok(p.seen.console.includes('ファイル選択失敗 dialog broke'), p.seen.console.join('|'));
      assert.ok(p.seen.console.includes('フォルダ選択失敗 dialog broke'), p.seen.console.join('|'));
    } finally {
      await p.close();
    }
  });

  it('keeps the built-in extensions when supported_formats fails', async () => {
    const p = await openPage({ replies: { supported_formats: { error: 'nope' } }, dialogReply: null });
    try {
      await p.page.locator('#pickFiles').click();
      await p.settled();
      assert.deepEqual((await p.dialogs())[0].filters,
        [{ name: '画像', extensions: ['jpg', 'jpeg', 'jpe', 'jfif', 'png', 'gif', 'webp'] }]);
      assert.ok(p.seen.console.includes('supported_formats取得失敗 nope'), p.seen.console.join('|'));
    } finally {
      await p.close();
    }
  });
});
