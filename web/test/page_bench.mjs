// Times the built page as a user meets it: from choosing a file (the
// file input's change event) to its links being on the page (the zip of
// the files among the downloads), and on to the whole result with its
// picture ("Done"), timed inside the page, in Debian's Chromium, for each
// image given; prints a row per image and stage with the median of `runs`
// runs and their spread.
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
  // The page's own clock: the change event, the first moment the zip link
  // is in the downloads (watched as the page changes), and "Done".
  await tab.evaluate(() => {
    window.benchTimes = [];
    let start = 0;
    let links = 0;
    let old = null;  // the last result's link, shown until the new one is
    const zip = () => document.querySelector('#downloads a[download$=".zip"]');
    document.getElementById('picker').addEventListener('change', () => {
      start = performance.now();
      links = 0;
      old = zip();
    }, true);
    new MutationObserver(() => {
      if (!start) return;
      if (!links && zip() && zip() !== old) links = performance.now() - start;
      if (document.getElementById('status').textContent.startsWith('Done')) {
        window.benchTimes.push([links, performance.now() - start]);
        start = 0;
      }
    }).observe(document.body, {childList: true, characterData: true, subtree: true});
  });
  for (const image of images) {
    // One run first that is not counted: the worker's start-up and the
    // page cache.
    for (let i = 0; i <= runs; i++) {
      await tab.evaluate(() => { document.getElementById('status').textContent = ''; });
      await input.uploadFile(image);
      await tab.waitForFunction(
          () => document.getElementById('status').textContent.startsWith('Done'),
          {timeout: 600000, polling: 5});
    }
    const measured = (await tab.evaluate(() => window.benchTimes.splice(0))).slice(1);
    for (const [stage, k] of [['links', 0], ['done', 1]]) {
      const times = measured.map((m) => m[k]).sort((a, b) => a - b);
      const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
      console.log(`page ${stage} ${path.basename(image)}\t${at(0.5).toFixed(1)}\t` +
                  `${at(0.25).toFixed(1)}-${at(0.75).toFixed(1)}`);
    }
  }
} finally {
  await browser.close();
  fs.rmSync(work, {recursive: true, force: true});
}
