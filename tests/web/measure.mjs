// Measures the page against the native program; not a test, nothing passes
// or fails here. Prints:
// - a whole update at the demo's settings (the emulated device's defaults:
//   normal mode, 75,000 B/s), N times each, the page and the command line
//   alternating: in the page from the Execute click to "Version update
//   completed.", the command line as a whole process; medians and the ratio;
// - the time from navigation start until the page's port lists were first
//   filled (window.kivuPage.portsListedAt), median of N loads;
// - the time from unplugging the emulated device in the middle of the write
//   until the page's error box opens, median of N;
// - the gzip -9 size of kivu-updater.js and kivu-updater.wasm.
//
//   node tests/web/measure.mjs [--runs N]
//
// KIVU_WEB_SITE and KIVU_UPDATER_CLI name the site and the command line.
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { cliPath, openPage, siteDir, startRig, texts, waitFor, waitForPorts } from './support.mjs';

function readRuns(argv) {
  if (argv.length === 0) return 5;
  if (argv.length === 2 && argv[0] === '--runs' && /^\d{1,3}$/.test(argv[1]) && Number(argv[1]) > 0) {
    return Number(argv[1]);
  }
  return null;
}

const runs = readRuns(process.argv.slice(2));
if (runs === null) {
  console.error('usage: node measure.mjs [--runs N]  (N from 1 to 999)');
  process.exit(2);
}
if (!existsSync(cliPath)) {
  console.error(`measure.mjs: no command line at ${cliPath} (set KIVU_UPDATER_CLI)`);
  process.exit(1);
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const seconds = (ms) => `${(ms / 1000).toFixed(2)} s`;

// One update in a fresh tab, timed by the page's own clock.
async function pageUpdate(rig) {
  const { page } = await openPage(rig, 'emulate');
  try {
    await waitForPorts(page);
    await waitFor(page, () => !document.getElementById('execute').disabled);
    const clicked = await page.evaluate(() => {
      const at = performance.now();
      document.getElementById('execute').click();
      return at;
    });
    await waitFor(page, (wanted) => {
      const dialog = document.getElementById('error-dialog');
      return (dialog && dialog.open) || window.__kivuTestLog.status.some((e) => e.text === wanted);
    }, { timeout: 300_000 }, texts.completed);
    const done = await page.evaluate((wanted) =>
      window.__kivuTestLog.status.find((entry) => entry.text === wanted)?.at, texts.completed);
    if (done === undefined) throw new Error('the page ended its run with an error');
    return done - clicked;
  } finally {
    await page.close();
  }
}

// One whole run of the command line, with a runtime folder of its own.
async function nativeUpdate() {
  const work = await mkdtemp(join(tmpdir(), 'kivu-measure-'));
  try {
    const started = process.hrtime.bigint();
    const code = await new Promise((done, fail) => {
      const child = spawn(cliPath, ['--emulate'], {
        stdio: ['ignore', 'ignore', 'pipe'], env: { ...process.env, XDG_RUNTIME_DIR: work },
      });
      let errors = '';
      child.stderr.on('data', (chunk) => { errors += chunk; });
      child.on('error', fail);
      child.on('close', (status) => (status === 0 ? done(status) : fail(new Error(`status ${status}: ${errors}`))));
    });
    void code;
    return Number(process.hrtime.bigint() - started) / 1e6;
  } finally {
    await rm(work, { recursive: true, force: true });
  }
}

// Unplugs the device once blocks are being written, at the program's own
// time limits; the time until the error box opens, by the page's clock.
async function unplugToEnding(rig) {
  const { page } = await openPage(rig, 'emulate&mode=update');
  try {
    await waitForPorts(page);
    await waitFor(page, () => !document.getElementById('execute').disabled);
    await page.click('#execute');
    await waitFor(page, () => window.__kivuTestLog.status
      .filter((entry) => entry.text.startsWith('Data transmit')).length > 20, { timeout: 120_000 });
    return await page.evaluate(() => new Promise((resolve) => {
      const unplugged = performance.now();
      window.kivuEmulator.unplug();
      const poll = setInterval(() => {
        if (!document.getElementById('error-dialog').open) return;
        clearInterval(poll);
        resolve(performance.now() - unplugged);
      }, 5);
    }));
  } finally {
    await page.close();
  }
}

async function portsListed(rig) {
  const { page } = await openPage(rig, 'emulate');
  try {
    await waitForPorts(page);
    return await page.evaluate(() => window.kivuPage.portsListedAt);
  } finally {
    await page.close();
  }
}

const rig = await startRig();
try {
  const inPage = [];
  const native = [];
  for (let i = 0; i < runs; ++i) {
    // Alternate which goes first, so neither always meets a warmer machine.
    const order = i % 2 === 0 ? ['page', 'native'] : ['native', 'page'];
    for (const which of order) {
      if (which === 'page') inPage.push(await pageUpdate(rig));
      else native.push(await nativeUpdate());
    }
    console.log(`run ${i + 1}/${runs}: page ${seconds(inPage.at(-1))}, command line ${seconds(native.at(-1))}`);
  }
  const loads = [];
  for (let i = 0; i < runs; ++i) loads.push(await portsListed(rig));
  const unplugs = [];
  for (let i = 0; i < runs; ++i) unplugs.push(await unplugToEnding(rig));

  const sizes = ['kivu-updater.js', 'kivu-updater.wasm'].map((name) => {
    const bytes = readFileSync(join(siteDir, name));
    return { name, raw: bytes.length, gzip: gzipSync(bytes, { level: 9 }).length };
  });

  console.log(`\nwhole update at the demo's settings, median of ${runs}:`);
  console.log(`  page (Execute click to "${texts.completed}"): ${seconds(median(inPage))}`);
  console.log(`  kivu-updater-cli --emulate (whole process):  ${seconds(median(native))}`);
  console.log(`  ratio page / command line: ${(median(inPage) / median(native)).toFixed(3)}`);
  console.log(`navigation start to port lists filled, median of ${runs} loads: ${median(loads).toFixed(1)} ms`);
  console.log(`unplugged while writing to the error box, median of ${runs}: ${median(unplugs).toFixed(1)} ms` +
    ` (longest ${Math.max(...unplugs).toFixed(1)} ms)`);
  for (const { name, raw, gzip } of sizes) console.log(`${name}: ${raw} bytes, gzip -9 ${gzip} bytes`);
  console.log(`kivu-updater.js + kivu-updater.wasm, gzip -9: ${sizes[0].gzip + sizes[1].gzip} bytes`);
} finally {
  await rig.close();
}
