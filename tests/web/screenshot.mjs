// Takes the page's picture for the README: the emulated device at the demo's
// settings, Execute pressed, the firmware's big write about half done.
//
//   node tests/web/screenshot.mjs --screenshot docs/screenshot-web.png
//
// KIVU_WEB_SITE names the site (default build/web/site).
import { resolve } from 'node:path';
import { clickExecute, openPage, startRig, texts, waitFor, waitForPorts } from './support.mjs';

const args = process.argv.slice(2);
if (args.length !== 2 || args[0] !== '--screenshot') {
  console.error('usage: node screenshot.mjs --screenshot FILE.png');
  process.exit(2);
}
const file = resolve(args[1]);

const rig = await startRig();
try {
  const { page, problems } = await openPage(rig, 'emulate');
  await page.setViewport({ width: 640, height: 480 });
  await waitForPorts(page);
  await clickExecute(page);
  // The status line counts the bytes of the write under way; the firmware's
  // own section is the one far longer than a block.
  const reached = await waitFor(page, (completed) => {
    const status = document.getElementById('status').textContent;
    const match = status.match(/(\d+)\s*\/\s*(\d+)/);
    if (match && Number(match[2]) > 100_000 && Number(match[1]) >= Number(match[2]) / 2) return 'half';
    if (document.getElementById('error-dialog').open || status.trim() === completed) return 'ended';
    return false;
  }, { timeout: 180_000 }, texts.completed);
  if ((await reached.jsonValue()) !== 'half') {
    throw new Error('the update ended before its long write was half done');
  }
  await page.screenshot({ path: file, fullPage: true });
  if (problems.length) console.error(`screenshot.mjs: the page reported:\n${problems.join('\n')}`);
  console.log(`screenshot.mjs: wrote ${file}`);
} finally {
  await rig.close();
}
