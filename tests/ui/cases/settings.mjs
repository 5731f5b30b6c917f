// The settings object sent with optimize_paths, and the controls that feed it.

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { finished, openPage } from '../harness.mjs';

const kDefaultSettings = {
  quality: { kind: 'high' },
  output_format: 'original',
  metadata: 'strip_gps_and_camera',
  file_time: { preserve_creation: true, preserve_modified: true, preserve_accessed: false },
  make_backup: false,
  recursive: true,
  format_filter: { jpeg: true, png: true, gif: true, webp: true },
  concurrency: { cpu_percent: 80, threads: 0 },
  max_file_size_mb: 0,
  diagnostic_mode: false,
  per_file_timeout_sec: 60,
};

// Starts a batch, returns the settings it was sent with and ends the batch.
async function sentSettings(p) {
  await p.page.locator('#runBtn').click();
  const calls = await p.calls('optimize_paths');
  await p.progress(finished());
  return calls.at(-1).args.settings;
}

async function openWithInput(options) {
  const p = await openPage(options);
  await p.drop(['/photos']);
  await p.page.locator('#advancedOptions > summary').click();
  return p;
}

function setField(p, id, text) {
  return p.page.locator(`#${id}`).fill(text);
}

// Moves the slider as a user would: a new value, then an input event.
export function setSlider(p, percent) {
  return p.page.locator('#cpuPercent').evaluate((slider, value) => {
    slider.value = value;
    slider.dispatchEvent(new Event('input', { bubbles: true }));
  }, percent);
}

// Puts every control back to its value at load.
function resetControls(p) {
  return p.page.evaluate(() => {
    for (const input of document.querySelectorAll('input')) {
      input.checked = input.defaultChecked;
      input.value = input.defaultValue;
    }
  });
}

function check(p, selector, on = true) {
  return p.page.locator(selector).setChecked(on);
}

// [what, setup, expected changes to the default object]
const kChoiceCases = [
  ['Very High', (p) => check(p, 'input[name="quality"][value="very-high"]'), { quality: { kind: 'veryhigh' } }],
  ['Mid', (p) => check(p, 'input[name="quality"][value="mid"]'), { quality: { kind: 'mid' } }],
  ['Low', (p) => check(p, 'input[name="quality"][value="low"]'), { quality: { kind: 'low' } }],
  ['custom 75', async (p) => {
    await check(p, 'input[name="quality"][value="custom"]');
    await setField(p, 'customQuality', '75');
  }, { quality: { kind: 'custom', value: 75 } }],
  ['JPG output', (p) => check(p, 'input[name="format"][value="jpg"]'), { output_format: 'jpeg' }],
  ['PNG output', (p) => check(p, 'input[name="format"][value="png"]'), { output_format: 'png' }],
  ['WebP output', (p) => check(p, 'input[name="format"][value="webp"]'), { output_format: 'webp' }],
  ['keep all', (p) => check(p, 'input[name="metadata"][value="keep-all"]'), { metadata: 'keep_all' }],
  ['keep date', (p) => check(p, 'input[name="metadata"][value="keep-date"]'), { metadata: 'keep_date_only' }],
  ['strip all', (p) => check(p, 'input[name="metadata"][value="strip-all"]'), { metadata: 'strip_all' }],
  ['file times off', async (p) => {
    await check(p, '#optPreserveCreation', false);
    await check(p, '#optPreserveModified', false);
  }, { file_time: { preserve_creation: false, preserve_modified: false, preserve_accessed: false } }],
  ['creation only', (p) => check(p, '#optPreserveModified', false),
    { file_time: { preserve_creation: true, preserve_modified: false, preserve_accessed: false } }],
  ['backup, not recursive', async (p) => {
    await check(p, '#optBackup');
    await check(p, '#optRecursive', false);
  }, { make_backup: true, recursive: false }],
  ['GIF and WebP unchecked', async (p) => {
    await check(p, 'input[name="filter"][value="gif"]', false);
    await check(p, 'input[name="filter"][value="webp"]', false);
  }, { format_filter: { jpeg: true, png: true, gif: false, webp: false } }],
  ['preset GIFだけ', (p) => p.page.locator('[data-preset="gif"]').click(),
    { format_filter: { jpeg: false, png: false, gif: true, webp: false } }],
  ['preset PNGだけ', (p) => p.page.locator('[data-preset="png"]').click(),
    { format_filter: { jpeg: false, png: true, gif: false, webp: false } }],
  ['preset JPGだけ', (p) => p.page.locator('[data-preset="jpg"]').click(),
    { format_filter: { jpeg: true, png: false, gif: false, webp: false } }],
  ['preset 全選択 after one', async (p) => {
    await p.page.locator('[data-preset="png"]').click();
    await p.page.locator('[data-preset="all"]').click();
  }, {}],
  ['CPU preset D', (p) => p.page.locator('.cpu-preset[data-cpu="95"]').click(),
    { concurrency: { cpu_percent: 95, threads: 0 } }],
  ['slider at 20', (p) => setSlider(p, '20'),
    { concurrency: { cpu_percent: 20, threads: 0 } }],
  ['maintenance mode', (p) => p.page.keyboard.press('Control+Shift+M'), { diagnostic_mode: true }],
];

// [field, checkbox (null: the quality choice), text, sent value] for the
// clamping of the number fields.
const kClampCases = [
  ['customQuality', null, '5', { kind: 'custom', value: 10 }],
  ['customQuality', null, '150', { kind: 'custom', value: 100 }],
  ['customQuality', null, '0', { kind: 'custom', value: 80 }],
  ['customQuality', null, '', { kind: 'custom', value: 80 }],
  ['customQuality', null, '-20', { kind: 'custom', value: 10 }],
  ['customQuality', null, '10', { kind: 'custom', value: 10 }],
  ['customQuality', null, '100', { kind: 'custom', value: 100 }],
  ['optMaxSizeMb', true, '0', 50],
  ['optMaxSizeMb', true, '', 50],
  ['optMaxSizeMb', true, '1', 1],
  ['optMaxSizeMb', true, '-3', 1],
  ['optMaxSizeMb', true, '5000', 5000],
  ['optMaxSizeMb', false, '7', 0],
  ['optTimeoutSec', true, '5', 10],
  ['optTimeoutSec', true, '1000', 600],
  ['optTimeoutSec', true, '0', 60],
  ['optTimeoutSec', true, '', 60],
  ['optTimeoutSec', true, '600', 600],
  ['optTimeoutSec', true, '120', 120],
  ['optTimeoutSec', false, '120', 0],
];

const kMember = { customQuality: 'quality', optMaxSizeMb: 'max_file_size_mb', optTimeoutSec: 'per_file_timeout_sec' };
const kSwitch = { optMaxSizeMb: '#optMaxSizeEnabled', optTimeoutSec: '#optTimeoutEnabled' };

describe('settings sent with optimize_paths', () => {
  it('default state gives the default object, member order included', async () => {
    const p = await openWithInput();
    try {
      await p.page.locator('#runBtn').click();
      const [call] = await p.calls('optimize_paths');
      assert.deepEqual(call.args.inputs, ['/photos']);
      assert.equal(JSON.stringify(call.args.settings), JSON.stringify(kDefaultSettings));
      assert.deepEqual(Object.keys(call.args), ['inputs', 'settings']);
    } finally {
      await p.close();
    }
  });

  it('each choice maps to its JSON value', async () => {
    const p = await openWithInput();
    try {
      for (const [what, setup, changes] of kChoiceCases) {
        await resetControls(p);
        await setup(p);
        const settings = await sentSettings(p);
        assert.equal(JSON.stringify(settings), JSON.stringify({ ...kDefaultSettings, ...changes }), what);
      }
    } finally {
      await p.close();
    }
  });

  it('number fields are read and clamped as the program expects', async () => {
    const p = await openWithInput();
    try {
      await check(p, 'input[name="quality"][value="custom"]');
      for (const [field, switchOn, text, sent] of kClampCases) {
        if (kSwitch[field]) await check(p, kSwitch[field], switchOn);
        await setField(p, field, text);
        const settings = await sentSettings(p);
        assert.deepEqual(settings[kMember[field]], sent, `${field} "${text}" ${switchOn ?? ''}`);
      }
    } finally {
      await p.close();
    }
  });

  it('typing a custom quality selects the custom choice', async () => {
    const p = await openWithInput();
    try {
      await p.page.locator('#customQuality').fill('72');
      assert.ok(await p.page.locator('input[name="quality"][value="custom"]').isChecked());
      assert.deepEqual((await sentSettings(p)).quality, { kind: 'custom', value: 72 });
    } finally {
      await p.close();
    }
  });
});

describe('CPU slider', () => {
  const hint = async (p) => [await p.text('#cpuPercentLabel'), await p.text('#cpuPercentHint'),
    await p.page.locator('.cpu-preset.active').evaluateAll((all) => all.map((b) => b.dataset.cpu))];

  it('shows the threads a percentage gives and marks the matching preset', async () => {
    const p = await openPage({ replies: { system_info: { value: { total_cpus: 6, version: '0.1.0' } } } });
    try {
      assert.deepEqual(await hint(p), ['80%', '4 / 6 スレッド使用', ['80']]);
      await p.page.locator('.cpu-preset[data-cpu="30"]').click();
      assert.equal(await p.page.locator('#cpuPercent').inputValue(), '30');
      assert.deepEqual(await hint(p), ['30%', '1 / 6 スレッド使用', ['30']]);
      await p.page.locator('.cpu-preset[data-cpu="50"]').click();
      assert.deepEqual(await hint(p), ['50%', '3 / 6 スレッド使用', ['50']]);
      await setSlider(p, '65');
      assert.deepEqual(await hint(p), ['65%', '3 / 6 スレッド使用', []]);
      await setSlider(p, '95');
      assert.deepEqual(await hint(p), ['95%', '5 / 6 スレッド使用', ['95']]);
      await setSlider(p, '100');
      assert.deepEqual(await hint(p), ['100%', '6 / 6 スレッド使用', []]);
    } finally {
      await p.close();
    }
  });

  it('one processor at 20% still gives one thread; a missing count means 4', async () => {
    const cases = [
      [{ value: { total_cpus: 1, version: '0.1.0' } }, '20', '1 / 1 スレッド使用'],
      [{ value: { total_cpus: 0, version: '0.1.0' } }, '50', '2 / 4 スレッド使用'],
      [{ value: { version: '0.1.0' } }, '100', '4 / 4 スレッド使用'],
    ];
    for (const [reply, percent, expected] of cases) {
      const p = await openPage({ replies: { system_info: reply } });
      try {
        await setSlider(p, percent);
        assert.equal(await p.text('#cpuPercentHint'), expected, JSON.stringify(reply));
      } finally {
        await p.close();
      }
    }
  });

  it('a failed system_info leaves the hint empty and counts 4 processors', async () => {
    const p = await openPage({ replies: { system_info: { error: 'no info' } } });
    try {
      assert.deepEqual(await hint(p), ['80%', '', ['80']]);
      assert.ok(p.seen.console.includes('system_info取得失敗 no info'), p.seen.console.join('|'));
      await p.page.locator('.cpu-preset[data-cpu="95"]').click();
      assert.deepEqual(await hint(p), ['95%', '3 / 4 スレッド使用', ['95']]);
    } finally {
      await p.close();
    }
  });
});
