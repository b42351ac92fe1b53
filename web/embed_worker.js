// Writes the worker's source (the Emscripten module, then the worker's
// scripts in order) as one JavaScript string in a script the page loads
// with a <script> tag:
//   node embed_worker.js d88web.js crc32.js zip_reader.js worker.js \
//       worker-source.js
'use strict';
const fs = require('fs');
const args = process.argv.slice(2);
const out = args.pop();
const source = args.map((file) => fs.readFileSync(file, 'utf8')).join('\n');
fs.writeFileSync(
    out, '// Generated from ' + args.map((f) => require('path').basename(f)).join(', ') +
        '; do not edit.\n' +
        'self.D88_WORKER_SOURCE = ' + JSON.stringify(source) + ';\n');
