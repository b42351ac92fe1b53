// Times the built page as a user meets it: from choosing a file to the
// links being there, in Debian's Chromium, for each image given; prints a
// row per image with the median of `runs` runs and their spread.
//   node page_bench.mjs --page build-web/web/index.html --runs 5 IMAGE...
// Run from bench/run.sh, beside the native programs' rows.
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {pathToFileURL} from 'node:url';

import puppeteer from 'puppeteer-core';

const args = process.argv.slice(2);
function option(name, fallback) {
  const at = args.indexOf('--' + name);
  if (at < 0) return fallback;
  const value = args[at + 1];
  args.splice(at, 2);
  return value;
}
const page = path.resolve(option('page', 'build-web/web/index.html'));
const runs = Number(option('runs', '5'));
const images = args;

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'd88cut-page-bench-'));
const browser = await puppeteer.launch({
  executablePath: execFileSync('sh', ['-c', 'command -v chromium']).toString().trim(),
  headless: true,
  userDataDir: path.join(work, 'profile'),
  args: ['--disable-gpu', '--no-first-run', '--disable-background-networking',
         ...(process.getuid?.() === 0 ? ['--no-sandbox'] : [])],
});
try {
  const tab = await browser.newPage();
  await tab.goto(pathToFileURL(page).href);
  const input = await tab.$('#picker');
  for (const image of images) {
    const times = [];
    // One run first that is not counted: the worker's start-up and the
    // page cache.
    for (let i = 0; i <= runs; i++) {
      await tab.evaluate(() => { document.getElementById('status').textContent = ''; });
      const start = performance.now();
      await input.uploadFile(image);
      await tab.waitForFunction(
          () => document.getElementById('status').textContent.startsWith('Done'),
          {timeout: 600000, polling: 5});
      if (i > 0) times.push(performance.now() - start);
    }
    times.sort((a, b) => a - b);
    const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
    console.log(`page ${path.basename(image)}\t${at(0.5).toFixed(1)}\t` +
                `${at(0.25).toFixed(1)}-${at(0.75).toFixed(1)}`);
  }
} finally {
  await browser.close();
  fs.rmSync(work, {recursive: true, force: true});
}
