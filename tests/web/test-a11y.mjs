// axe-core (pinned in package.json) on the page in each of its states: loaded,
// in the middle of an update, with an error box open, and completed. Each
// must have no violation at all.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { after, before, test } from 'node:test';
import {
  clickExecute, openPage, startRig, texts, waitFor, waitForPorts, waitForStatus,
} from './support.mjs';

const axeSource = createRequire(import.meta.url).resolve('axe-core/axe.min.js');

let rig;
before(async () => { rig = await startRig(); });
after(async () => { await rig?.close(); });

async function violations(page) {
  if (!(await page.evaluate(() => typeof window.axe !== 'undefined'))) {
    await page.addScriptTag({ path: axeSource });
  }
  const result = await page.evaluate(() => window.axe.run(document));
  return result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
}

test('no violation on load, in the middle of an update and once it has completed', async () => {
  const { page } = await openPage(rig, 'emulate&mode=update');
  await waitForPorts(page);
  assert.deepEqual(await violations(page), [], 'on load');
  await clickExecute(page);
  await page.waitForFunction(() => /left$/.test(document.querySelector('#whole-update').textContent),
    { timeout: 60_000 });
  assert.deepEqual(await violations(page), [], 'in the middle of an update');
  await waitForStatus(page, texts.completed, 60_000);
  assert.deepEqual(await violations(page), [], 'completed');
  await page.close();
});

test('no violation with the error box open', async () => {
  const faults = encodeURIComponent('write#5:detach=0');
  const { page } = await openPage(rig,
    `emulate&mode=update&link-rate=0&time-divisor=20&faults=${faults}`);
  await waitForPorts(page);
  await clickExecute(page);
  await waitFor(page, () => document.getElementById('error-dialog').open, { timeout: 120_000 });
  assert.deepEqual(await violations(page), [], 'the error box open');
  await page.close();
});
