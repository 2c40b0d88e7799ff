// How the page ends when a device is unplugged in the middle of writing.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  clickExecute, elementState, emulatedFlashSha256, expectedFlash, openPage, startRig, statusTexts,
  texts, waitFor, waitForPorts,
} from './support.mjs';

let rig;
before(async () => { rig = await startRig(); });
after(async () => { await rig?.close(); });

test('a device unplugged while blocks are written ends with the block time-out error at the next send', async () => {
  // The 20th block's arrival takes the ports away for good; the block's
  // next send finds the port gone and ends the run, rather than 31 more.
  const faults = encodeURIComponent('write#20:detach=0');
  const { page, problems } = await openPage(rig,
    `emulate&mode=update&link-rate=0&time-divisor=20&faults=${faults}`);
  await waitForPorts(page);
  await clickExecute(page);
  await waitFor(page, () => document.getElementById('error-dialog').open, { timeout: 120_000 });
  // The next step arrives right behind the box.
  await waitFor(page, () => document.getElementById('error-next').textContent !== '');
  const dialog = await page.$eval('#error-dialog', (box) => ({
    text: document.getElementById('error-text').textContent.trim(),
    next: document.getElementById('error-next').textContent.trim(),
    whole: box.innerText,
  }));
  assert.equal(dialog.text, texts.blockTimeout);
  assert.match(dialog.next, /^The device stopped answering while the firmware was written\./,
    'under the specified text, what happened and what to do');
  assert.match(dialog.whole, /\bError\b/, 'the dialog carries the caption "Error"');
  assert.ok((await statusTexts(page)).some((text) => text.startsWith('Data transmit')),
    'blocks were being written');
  assert.equal(await page.evaluate(() => window.kivuEmulator.refusedSends()), 1,
    'one send found the device gone, and nothing was sent after it');
  assert.notEqual((await emulatedFlashSha256(page)).sha256,
    (await expectedFlash(['--update-mode', '--link-rate', '0'])).sha256, 'the update did not complete');

  await page.click('#error-ok');
  await waitFor(page, () => !document.getElementById('error-dialog').open);
  // The focus goes back to Execute, not to the page's body.
  await waitFor(page, () => document.activeElement && document.activeElement.id === 'execute');
  // Back to Ready: every control enabled.
  for (const id of ['midi-in', 'midi-out', 'execute', 'rescan', 'exit']) {
    assert.equal((await elementState(page, `#${id}`)).disabled, false, `#${id} enabled`);
  }
  assert.deepEqual(problems.filter((problem) => problem.startsWith('page error')), []);
  await page.close();
});
