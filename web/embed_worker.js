// Writes the worker's source (the Emscripten module, then worker.js) as one
// JavaScript string in a script the page loads with a <script> tag:
//   node embed_worker.js d88web.js worker.js worker-source.js
'use strict';
const fs = require('fs');
const [moduleJs, workerJs, out] = process.argv.slice(2);
const source =
    fs.readFileSync(moduleJs, 'utf8') + '\n' + fs.readFileSync(workerJs, 'utf8');
fs.writeFileSync(
    out, '// Generated from d88web.js and worker.js; do not edit.\n' +
        'self.D88_WORKER_SOURCE = ' + JSON.stringify(source) + ';\n');
