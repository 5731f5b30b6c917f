// The page at load: structure, identifiers, defaults, texts, tooltips, theme.

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { openPage } from '../harness.mjs';

const kTimeoutTooltip = [
  '1ファイル処理がこの秒数を超えたら強制スキップ(error扱い)して次のファイルに進む。',
  '',
  '【既定60秒=ON推奨】普段は60秒で十分・暴走防止の安全装置として残しとくのが無難。',
  '',
  '【OFF=大ファイル本気圧縮】10MB超のPNG等を時間かけてでもしっかり圧縮したい時はチェックを外す。',
  '処理時間は伸びるが削減効果は最大化される。',
  '',
  '【秒数調整】60秒設定で重いPNG(74秒)が来た時→60秒経過でTIMEOUT記録・本workerは即次へ・裏スレは継続→バッチ末尾で最大30秒だけ完了待ち。誤スキップが多いなら120-180秒に。',
].join('\n');

const kQualityChoices = [
  ['very-high', 'Very High', '無劣化+メタ削除のみ', false, [
    '無劣化(完全可逆)+メタデータ削除のみ。',
    'LP納品用・元画像・大事な写真・無加工で送る用。',
    '削減量5-25%・元の品質を1bitも変えない',
  ]],
  ['high', 'High', '見分け不可', true, [
    'JPG q=90相当。見分け不可レベル。',
    'Web納品向け高品質画像・自分でJPG書き出した高品質ソース向き。',
    '削減量30-50%・iPhone写真には強すぎて逆に増える可能性あり',
  ]],
  ['mid', 'Mid', '注視で差', false, [
    'JPG q=82相当。注視すれば差が分かるが実用上問題なし。',
    'iPhone写真・ブログ・SNS・社内資料向き。',
    '削減量50-70%・iPhone写真に最も推奨',
  ]],
  ['low', 'Low', '明らかに差', false, [
    'JPG q=70相当。明らかに差があるが許容範囲。',
    'サムネ・LINE送信・大量バッチ・容量優先用途向き。',
    '削減量70-85%',
  ]],
  ['custom', 'カスタム', null, false, [
    '10-100の数値で品質指定。',
    'iPhone写真なら70-75がスイートスポット。',
    'PCで自分が出したJPGなら80-85推奨',
  ]],
];

// [selector, text, checked] of the chips of the other groups.
const kChoiceChips = [
  ['#formatGroup input[value="original"]', '元の形式', true],
  ['#formatGroup input[value="jpg"]', 'JPG', false],
  ['#formatGroup input[value="png"]', 'PNG', false],
  ['#formatGroup input[value="webp"]', 'WebP', false],
  ['#filterGroup input[value="jpeg"]', 'JPG', true],
  ['#filterGroup input[value="png"]', 'PNG', true],
  ['#filterGroup input[value="gif"]', 'GIF', true],
  ['#filterGroup input[value="webp"]', 'WebP', true],
  ['#optPreserveCreation', '作成日時を保持', true],
  ['#optPreserveModified', '更新日時を保持', true],
  ['input[name="metadata"][value="keep-all"]', '全て保持', false],
  ['input[name="metadata"][value="strip-gps-camera"]', 'GPS/カメラ削除', true],
  ['input[name="metadata"][value="keep-date"]', '撮影日時だけ保持', false],
  ['input[name="metadata"][value="strip-all"]', '全削除', false],
  ['#optRecursive', 'サブフォルダも含む', true],
  ['#optBackup', '_backup/ にコピー作成', false],
  ['#optMaxSizeEnabled', 'このサイズ以上のファイルはスキップ', false],
  ['#optTimeoutEnabled', '1ファイル ', true],
];

// [id, min, max, value, step] of the number fields and the slider.
const kNumberFields = [
  ['customQuality', '10', '100', '80', null],
  ['optMaxSizeMb', '1', '2048', '50', null],
  ['optTimeoutSec', '10', '600', '60', null],
  ['cpuPercent', '20', '100', '80', '5'],
];

const kTexts = [
  ['.brand-mark', '▣'],
  ['.brand-name', 'Pixlane'],
  ['.brand-sub', '画像最適化'],
  ['#maintenanceBadge', '🔧 メンテモード'],
  ['#statusBar', '待機中'],
  ['.dropzone-icon', '⤓'],
  ['.dropzone-text', '画像 / フォルダ をここにドロップ'],
  ['.dropzone-sub', 'JPG · PNG · GIF · WebP数千〜数万ファイル対応・上書き圧縮 / 動画など対象外は自動スキップ'],
  ['#pickFiles', 'ファイルを選択'],
  ['#pickFolder', 'フォルダを選択'],
  ['#clearQueue', 'クリア'],
  ['#cpuPercentLabel', '80%'],
  ['#advancedOptions > summary', '詳細オプション'],
  ['#runBtn', '圧縮開始'],
  ['#pauseBtn', '一時停止'],
  ['#resumeBtn', '再開'],
  ['#cancelBtn', '中止'],
  ['#progressText', '準備中...'],
  ['#currentFile .current-file-label', '処理中:'],
  ['#logDetails > summary', '処理ログ'],
  ['#clearLogBtn', '🗑 クリア'],
];

function chipOf(page, inputSelector) {
  return page.locator(inputSelector).locator('xpath=ancestor::label[1]');
}

describe('page layout at load', () => {
  it('shows only the top bar, drop zone, settings and a disabled start button', async () => {
    const p = await openPage();
    try {
      assert.equal(await p.page.title(), 'Pixlane - 画像最適化');
      assert.equal(await p.page.locator('html').getAttribute('lang'), 'ja');
      for (const shown of ['.topbar', '#dropzone', '.settings', '#runBtn', '#statusBar']) {
        assert.ok(await p.visible(shown), `${shown} visible`);
      }
      for (const hidden of ['#queueSection', '#progressSection', '#maintenanceBadge', '#toast',
        '#pauseBtn', '#resumeBtn', '#cancelBtn', '#currentFile', '#progressSummary']) {
        assert.equal(await p.visible(hidden), false, `${hidden} hidden`);
      }
      assert.ok(await p.page.locator('#runBtn').isDisabled());
      assert.equal(await p.page.locator('#advancedOptions').evaluate((d) => d.open), false);
      assert.equal(await p.page.locator('#logDetails').evaluate((d) => d.open), false);
      assert.equal(await p.text('#queueCount'), '');
      assert.equal(await p.text('#cpuPercentHint'), '6 / 8 スレッド使用');
      assert.equal(await p.page.locator('#progressBar').evaluate((n) => n.style.width), '0%');
      // The hidden badge reserves no room in the top bar.
      assert.equal(await p.page.locator('#maintenanceBadge').boundingBox(), null);
      assert.deepEqual(p.seen.errors, []);
      await p.screenshot('idle.png');
    } finally {
      await p.close();
    }
  });

  it('has every fixed text, in order', async () => {
    const p = await openPage();
    try {
      for (const [selector, text] of kTexts) {
        assert.equal(await p.text(selector), text, selector);
      }
      const hint = await p.page.locator('.hint').evaluate((n) => ({
        text: n.textContent,
        bold: [...n.querySelectorAll('b')].map((b) => b.textContent),
      }));
      assert.equal(hint.text, '💡 iPhone写真(DCIM)は Mid または カスタム75推奨 / LP納品PNG・PC出力JPGは High / 絶対無劣化は Very High');
      assert.deepEqual(hint.bold, ['iPhone写真(DCIM)', 'LP納品PNG・PC出力JPG', '絶対無劣化']);
      const labels = await p.page.locator('.row-label').allTextContents();
      assert.deepEqual(labels.filter(Boolean), ['クオリティ', '出力形式', '処理対象', 'CPU使用率',
        'ファイル日時', 'メタデータ', '処理', 'サイズ上限', 'タイムアウト']);
      const pills = await p.page.locator('#phaseIndicator').evaluate((n) => ({
        text: n.textContent.replace(/\s+/g, ''),
        phases: [...n.querySelectorAll('[data-phase]')].map((pill) => pill.dataset.phase),
      }));
      assert.equal(pills.text, '📂収集中→⚙圧縮中→✓完了');
      assert.deepEqual(pills.phases, ['collecting', 'compressing', 'finished']);
    } finally {
      await p.close();
    }
  });

  it('has every control with its identifier, default, limits and tooltip', async () => {
    const p = await openPage();
    try {
      const quality = p.page.locator('#qualityGroup input[name="quality"]');
      assert.deepEqual(await quality.evaluateAll((all) => all.map((i) => i.value)),
        kQualityChoices.map(([value]) => value));
      for (const [value, label, sub, checked, tooltip] of kQualityChoices) {
        const input = `#qualityGroup input[value="${value}"]`;
        const chip = chipOf(p.page, input);
        assert.equal(await p.page.locator(input).isChecked(), checked, value);
        assert.equal(await chip.locator('.chip-main').textContent(), label);
        if (sub) assert.equal(await chip.locator('.chip-sub').textContent(), sub);
        assert.equal(await chip.getAttribute('title'), tooltip.join('\n'));
      }
      const custom = chipOf(p.page, '#customQuality');
      assert.equal((await custom.textContent()).replace(/\s+/g, ''), 'カスタム%');

      for (const [input, text, checked] of kChoiceChips) {
        assert.equal(await p.page.locator(input).isChecked(), checked, input);
        assert.equal(await chipOf(p.page, input).textContent(), text, input);
      }
      for (const [id, min, max, value, step] of kNumberFields) {
        const field = p.page.locator(`#${id}`);
        assert.deepEqual(
          [await field.getAttribute('min'), await field.getAttribute('max'),
            await field.inputValue(), await field.getAttribute('step')],
          [min, max, value, step], id);
      }
      for (const id of ['optMaxSizeMb', 'optTimeoutSec']) {
        assert.equal(await p.page.locator(`#${id}`).evaluate((n) => n.offsetWidth), 64, id);
      }
      assert.ok(await p.page.locator('#cpuPercent').evaluate((n) => n.offsetWidth) <= 300);

      const presets = await p.page.locator('#filterGroup [data-preset]').evaluateAll((all) =>
        all.map((b) => [b.dataset.preset, b.textContent]));
      assert.deepEqual(presets, [['all', '全選択'], ['gif', 'GIFだけ'], ['png', 'PNGだけ'], ['jpg', 'JPGだけ']]);
      const cpu = await p.page.locator('.cpu-preset').evaluateAll((all) =>
        all.map((b) => [b.dataset.cpu, b.textContent, b.querySelector('small').textContent, b.title,
          b.classList.contains('active')]));
      assert.deepEqual(cpu, [
        ['30', 'A 30% 軽', '軽', '他作業を優先・軽め', false],
        ['50', 'B 50% 中', '中', 'バランス型', false],
        ['80', 'C 80% 快適', '快適', 'ブラウザ等と並行で快適', true],
        ['95', 'D 95% 専念', '専念', '寝る前・専念用', false],
      ]);
    } finally {
      await p.close();
    }
  });

  it('shows the timeout tooltip anywhere on its row', async () => {
    const p = await openPage();
    try {
      await p.page.locator('#advancedOptions > summary').click();
      const titles = await p.page.locator('#timeoutRow').evaluate((row) =>
        [row, ...row.querySelectorAll('*')].map((n) => n.closest('[title]')?.title ?? null));
      assert.ok(titles.length >= 5);
      for (const title of titles) assert.equal(title, kTimeoutTooltip);
      const texts = await p.page.locator('#timeoutRow .row-controls').textContent();
      assert.equal(texts.replace(/\s+/g, ' ').trim(), '1ファイル 秒で打ち切り(大ファイル本気圧縮ならOFF)');
    } finally {
      await p.close();
    }
  });

  it('draws the dark theme and keeps the document itself from scrolling', async () => {
    const p = await openPage({ viewport: { width: 720, height: 640 } });
    try {
      const look = await p.page.evaluate(() => {
        const css = (selector) => getComputedStyle(document.querySelector(selector));
        return {
          background: css('body').backgroundColor,
          text: css('body').color,
          font: css('body').fontFamily,
          size: css('body').fontSize,
          mono: css('#queueList').fontFamily,
          mark: css('.brand-mark').color,
          topbar: css('.topbar').height,
          docScrolls: document.scrollingElement.scrollHeight > document.scrollingElement.clientHeight,
          mainScrolls: css('.main').overflowY,
          scheme: css(':root').colorScheme,
          toastTop: css('#toast').top,
          toastRight: css('#toast').right,
          toastEvents: css('#toast').pointerEvents,
        };
      });
      assert.deepEqual(look, {
        background: 'rgb(26, 29, 35)',
        text: 'rgb(230, 233, 239)',
        font: '"Hiragino Sans", "Yu Gothic", Meiryo, system-ui, -apple-system, "Segoe UI", sans-serif',
        size: '14px',
        mono: '"Cascadia Mono", Consolas, monospace',
        mark: 'rgb(94, 176, 229)',
        topbar: '44px',
        docScrolls: false,
        mainScrolls: 'auto',
        scheme: 'dark',
        toastTop: '60px',
        toastRight: '20px',
        toastEvents: 'none',
      });
    } finally {
      await p.close();
    }
  });

  it('at the minimum width the hint wraps between its terms, never inside one', async () => {
    const p = await openPage({ viewport: { width: 720, height: 640 } });
    try {
      const hint = await p.page.locator('.hint').evaluate((n) => ({
        lines: Math.round(n.getBoundingClientRect().height / parseFloat(getComputedStyle(n).lineHeight)),
        split: [...n.querySelectorAll('b')].filter((b) => b.getClientRects().length > 1).map((b) => b.textContent),
      }));
      assert.ok(hint.lines > 1, 'the hint needs two lines at 720 px, or this checks nothing');
      assert.deepEqual(hint.split, []);
    } finally {
      await p.close();
    }
  });

  it('draws each visual state as themed', async () => {
    const p = await openPage();
    try {
      // [element, state class, property, value with the state]
      const cases = [
        ['#dropzone', 'dragover', 'borderTopColor', 'rgb(94, 176, 229)'],
        ['#dropzone', 'dragover', 'backgroundColor', 'rgba(94, 176, 229, 0.125)'],
        ['.cpu-preset[data-cpu="30"]', 'active', 'borderTopColor', 'rgb(94, 176, 229)'],
        ['.cpu-preset[data-cpu="30"]', 'active', 'fontWeight', '700'],
        ['.phase[data-phase="compressing"]', 'active', 'color', 'rgb(94, 176, 229)'],
        ['.phase[data-phase="compressing"]', 'done', 'color', 'rgb(108, 194, 74)'],
        ['#currentFile', 'large', 'borderTopColor', 'rgb(94, 176, 229)'],
        ['#currentFile', 'warning', 'borderTopColor', 'rgb(229, 160, 94)'],
        ['#progressSummary', 'show', 'display', 'block'],
        ['body', 'maintenance-on', 'borderBottomColor', 'rgb(201, 138, 46)', '.topbar'],
      ];
      for (const [selector, state, property, value, measured] of cases) {
        const got = await p.page.evaluate(([sel, cls, prop, target]) => {
          const node = document.querySelector(sel);
          const probe = document.querySelector(target ?? sel);
          node.classList.add(cls);
          const on = getComputedStyle(probe)[prop];
          node.classList.remove(cls);
          return [on, getComputedStyle(probe)[prop]];
        }, [selector, state, property, measured ?? null]);
        assert.equal(got[0], value, `${selector}.${state} ${property}`);
        assert.notEqual(got[1], value, `${selector} without ${state} ${property}`);
      }
      const muted = await p.page.evaluate(() => {
        const c = (cls, text) => Object.assign(document.createElement('span'), { className: cls, textContent: text });
        const box = document.querySelector('#progressSummary');
        box.append(c('ok', 'a'), c('ng', 'b'), c('warn', 'c'));
        const colours = [...box.children].map((n) => getComputedStyle(n).color);
        const log = document.querySelector('#logList');
        for (const cls of ['ok', 'skipped', 'error']) log.append(Object.assign(document.createElement('li'), { className: cls }));
        colours.push(...[...log.children].map((n) => getComputedStyle(n).color));
        return colours;
      });
      assert.deepEqual(muted, ['rgb(108, 194, 74)', 'rgb(229, 106, 106)', 'rgb(229, 160, 94)',
        'rgb(108, 194, 74)', 'rgb(229, 160, 94)', 'rgb(229, 106, 106)']);
      const disabled = await p.page.locator('#runBtn').evaluate((b) =>
        [getComputedStyle(b).opacity, getComputedStyle(b).cursor]);
      assert.deepEqual(disabled, ['0.5', 'not-allowed']);
    } finally {
      await p.close();
    }
  });
});
