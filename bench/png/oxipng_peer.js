// Peer for the PNG bench: the oxipng-based lossless optimizer of
// @napi-rs/image. Usage: node oxipng_peer.js <module_dir> <out_dir> <png>...
'use strict';
const fs = require('fs');
const path = require('path');
const [moduleDir, outDir, ...files] = process.argv.slice(2);
const { losslessCompressPngSync } = require(path.resolve(moduleDir, 'node_modules', '@napi-rs', 'image'));
let failures = 0;
for (const file of files) {
  try {
    const out = losslessCompressPngSync(fs.readFileSync(file), { strip: true });
    fs.writeFileSync(path.join(outDir, path.basename(file)), out);
  } catch (e) {
    console.error(`${file}: ${e.message}`);
    failures++;
  }
}
process.exit(failures ? 1 : 0);
