// Whole updates of the emulated device in the page: the flash it leaves must
// be the one the native command line leaves with the same device settings.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  clickExecute, elementState, emulatedFlashSha256, expectedFlash, openPage, startRig, statusTexts,
  texts, waitForPorts, waitForStatus,
} from './support.mjs';

let rig;
before(async () => { rig = await startRig(); });
after(async () => { await rig?.close(); });

// The Finished state: Execute off until a rescan, the rest on.
async function assertFinished(page) {
  const enabled = {};
  for (const id of ['midi-in', 'midi-out', 'execute', 'rescan', 'exit']) {
    enabled[id] = !(await elementState(page, `#${id}`)).disabled;
  }
  assert.deepEqual(enabled, { 'midi-in': true, 'midi-out': true, execute: false, rescan: true, exit: true });
  const step = (await elementState(page, '#step')).text;
  const [, done, total] = step.match(/(\d+)\s*\/\s*(\d+)/) ?? [];
  assert.ok(done !== undefined && done === total, `the step counter ends at N/N: "${step}"`);
  const progress = await page.$eval('#progress', (bar) => ({ value: bar.value, max: bar.max }));
  assert.equal(progress.value, progress.max, 'the progress bar ends full');
}

test('an update of a device in update mode leaves the flash the native program leaves', async () => {
  const expected = await expectedFlash(['--update-mode', '--link-rate', '0']);
  const { page, problems } = await openPage(rig, 'emulate&mode=update&link-rate=0');
  await waitForPorts(page);
  const before = await emulatedFlashSha256(page);
  assert.equal(before.size, expected.size);
  assert.notEqual(before.sha256, expected.sha256, 'the emulated device starts with other firmware');
  await clickExecute(page);
  await waitForStatus(page, texts.completed, 60_000);
  assert.deepEqual(await emulatedFlashSha256(page), expected);
  await assertFinished(page);
  assert.ok(!(await statusTexts(page)).includes(texts.restart), 'no restart in update mode');
  assert.deepEqual(problems, []);
  await page.close();
});

test('a device in normal mode is restarted and the page starts again by itself', async () => {
  const expected = await expectedFlash(['--link-rate', '0']);
  const { page, problems } = await openPage(rig, 'emulate&link-rate=0');
  await waitForPorts(page);
  assert.equal(await page.evaluate(() => window.kivuEmulator.mode()), 'normal');
  // Whether the device's ports are there, sampled every few milliseconds:
  // each change with its time.
  await page.evaluate(() => {
    const seen = [{ plugged: window.kivuEmulator.plugged(), at: performance.now() }];
    window.__kivuPlugLog = seen;
    setInterval(() => {
      const plugged = window.kivuEmulator.plugged();
      if (plugged !== seen[seen.length - 1].plugged) seen.push({ plugged, at: performance.now() });
    }, 5);
  });
  // The page may show its controls disabled while it loads: runs count from the click.
  const clicked = await page.evaluate(() => performance.now());
  await clickExecute(page);
  await waitForStatus(page, texts.restart, 60_000);
  await waitForStatus(page, texts.completed, 90_000);
  assert.deepEqual(await emulatedFlashSha256(page), expected);
  await assertFinished(page);

  const log = await page.evaluate(() => window.__kivuTestLog);
  const asked = log.status.find((entry) => entry.text === texts.restart).at;
  const runs = log.running.filter((entry) => entry.running && entry.at >= clicked);
  assert.equal(runs.length, 2, `two runs: ${JSON.stringify(log.running)}`);
  // The ports went away after the request and came back before the second run.
  const plugs = await page.evaluate(() => window.__kivuPlugLog);
  assert.deepEqual(plugs.map((entry) => entry.plugged), [true, false, true]);
  const [, away, back] = plugs.map((entry) => entry.at);
  assert.ok(away >= asked && back <= runs[1].at,
    `request at ${asked}, ports away at ${away}, back at ${back}, second run at ${runs[1].at}`);
  // The 5 s wait begins when the ports vanish; the sampling and the
  // browser's coarsened clock may each be a few milliseconds off.
  const waited = runs[1].at - away;
  assert.ok(waited >= 5000 - 20, `the second run started ${waited.toFixed(0)} ms after the ports vanished`);
  assert.deepEqual(problems, []);
  await page.close();
});

test('beside the bar the page shows the whole update\'s percent and time left, and whether to unplug', async () => {
  // The demo's cable (75,000 bytes/s): long enough for the rate to be measured.
  const { page, problems } = await openPage(rig, 'emulate&mode=update');
  await waitForPorts(page);
  // What a screen reader would hear: every change of the live region.
  await page.evaluate(() => {
    window.__kivuAnnounced = [];
    new MutationObserver(() => window.__kivuAnnounced.push(document.getElementById('announce').textContent))
      .observe(document.getElementById('announce'), { childList: true, characterData: true, subtree: true });
  });
  await page.focus('#execute');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'exit',
    { timeout: 10_000 });
  await page.waitForFunction(
    () => /^\d+ %, about \d+ (s|min) left$/.test(document.querySelector('#whole-update').textContent),
    { timeout: 60_000 });
  const shown = await page.$eval('#whole-update', (output) => output.textContent);
  assert.match(await page.$eval('#device', (output) => output.textContent),
    /^Device: model 0x[0-9A-F]{4} \(family 0x[0-9A-F]{4}\); .*package version 0x[0-9A-F]{2} \(\d+\)$/,
    'the device and the version it gets, before the write');
  assert.equal(await page.$eval('#unplug-note', (note) => note.hidden ? '' : note.textContent),
    'Do not unplug the device or close this window until the update has completed.');
  const [, percent] = shown.match(/^(\d+) %/);
  assert.ok(Number(percent) < 100, `"${shown}"`);
  assert.equal(await page.$eval('#progress', (bar) => bar.getAttribute('aria-valuetext')), shown,
    'the bar tells a screen reader the same');
  await waitForStatus(page, texts.completed, 60_000);
  assert.equal(await page.$eval('#whole-update', (output) => output.textContent), '',
    'cleared once the update has ended');
  assert.equal(await page.$eval('#unplug-note', (note) => note.textContent),
    'The update has completed: it is safe to unplug the device.');
  const announced = await page.evaluate(() => window.__kivuAnnounced);
  assert.ok(announced.length >= 5 && announced.length <= 30,
    `phases and tenths, not blocks: ${announced.length} announcements: ${JSON.stringify(announced)}`);
  assert.ok(announced.includes(texts.completed), 'the ending is announced');
  assert.deepEqual(problems, []);
  await page.close();
});

test('Exit during the write asks first, and once accepted says how to finish the update', async () => {
  const { page, problems } = await openPage(rig, 'emulate&mode=update');
  await waitForPorts(page);
  await clickExecute(page);
  await page.waitForFunction(() => !document.querySelector('#unplug-note').hidden, { timeout: 60_000 });

  const asked = [];
  page.once('dialog', async (dialog) => { asked.push(dialog.message()); await dialog.dismiss(); });
  await page.click('#exit');
  await page.waitForFunction(() => true);
  assert.equal(asked.length, 1, 'Exit asked before leaving a half-written device');
  assert.match(asked[0], /update mode/);
  assert.equal((await elementState(page, '#exit')).disabled, false, 'declined: the page goes on');
  assert.equal(await page.$eval('#notice', (notice) => notice.hidden), true);

  page.once('dialog', async (dialog) => { await dialog.accept(); });
  await page.click('#exit');
  await page.waitForFunction(() => !document.querySelector('#notice').hidden, { timeout: 30_000 });
  assert.match((await elementState(page, '#notice')).text,
    /before the update was complete\. The device stays in its update mode/);
  assert.deepEqual(problems, []);
  await page.close();
});
