// The page's modules as files: who imports whom. No module reaches itself
// through its imports, the views never import the batch that ends them, and
// every export is imported by another module.

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const uiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../ui');
const kViews = ['progress.js', 'summary.js', 'failures.js', 'log.js', 'current-file.js', 'progress-bar.js'];

function readModules() {
  const modules = new Map();
  for (const file of readdirSync(uiDir).filter((name) => name.endsWith('.js'))) {
    const text = readFileSync(path.join(uiDir, file), 'utf8');
    const imports = [...text.matchAll(/^import\s*\{([^}]*)\}\s*from\s*'\.\/([\w.-]+)'/gms)].map((m) => ({
      from: m[2],
      names: m[1].split(',').map((name) => name.trim()).filter(Boolean),
    }));
    const exports = [...text.matchAll(/^export\s+(?:async\s+)?(?:function|const|let|class)\s+(\w+)/gm)].map((m) => m[1]);
    modules.set(file, { imports, exports });
  }
  return modules;
}

// The modules `start` reaches through its imports.
function reached(modules, start) {
  const seen = new Set();
  const next = [start];
  while (next.length > 0) {
    for (const { from } of modules.get(next.pop())?.imports ?? []) {
      if (!seen.has(from)) {
        seen.add(from);
        next.push(from);
      }
    }
  }
  return seen;
}

describe('page modules', () => {
  const modules = readModules();

  it('every import names a module and an export it has', () => {
    for (const [file, { imports }] of modules) {
      for (const { from, names } of imports) {
        assert.ok(modules.has(from), `${file} imports a missing ${from}`);
        for (const name of names) assert.ok(modules.get(from).exports.includes(name), `${file}: ${from} has no ${name}`);
      }
    }
  });

  it('no import circle; the views never reach the batch', () => {
    for (const file of modules.keys()) assert.ok(!reached(modules, file).has(file), `${file} imports itself in a circle`);
    for (const view of kViews) {
      assert.ok(modules.has(view), view);
      assert.ok(!reached(modules, view).has('batch.js'), `${view} reaches batch.js`);
    }
  });

  it('every export is imported by another module', () => {
    const imported = new Set();
    for (const { imports } of modules.values()) {
      for (const { from, names } of imports) for (const name of names) imported.add(`${from}:${name}`);
    }
    const unused = [];
    for (const [file, { exports }] of modules) {
      for (const name of exports) if (!imported.has(`${file}:${name}`)) unused.push(`${file}:${name}`);
    }
    assert.deepEqual(unused, []);
  });
});
