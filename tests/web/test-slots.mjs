// Instance slots across tabs of one browser: 20 pages get slots 1 to 20, a
// 21st is refused, and a slot that Exit released goes to the next new tab;
// and a device's lock keeps a second tab off it.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { elementState, openPage, startRig, texts, titleOf, waitFor } from './support.mjs';

let rig;
before(async () => { rig = await startRig(); });
after(async () => { await rig?.close(); });

function waitForTitle(page, title) {
  return waitFor(page, (wanted) => document.title === wanted, {}, title)
    .catch(async (error) => {
      throw new Error(`title "${await page.title()}" instead of "${title}": ${error.message}`);
    });
}

function waitForNotice(page) {
  return waitFor(page, () => {
    const notice = document.getElementById('notice');
    return notice && !notice.hidden && notice.textContent.trim() !== '';
  });
}

test('20 tabs take slots 1 to 20, a 21st is refused, and a released slot is taken again', async () => {
  const tabs = [];
  for (let slot = 1; slot <= 20; ++slot) {
    const { page } = await openPage(rig, 'emulate');
    await waitForTitle(page, titleOf(slot));
    tabs.push(page);
  }
  const { page: refused } = await openPage(rig, 'emulate');
  await waitForNotice(refused);
  assert.equal((await elementState(refused, '#notice')).text, texts.refusal);

  const freed = 7;
  const leaving = tabs[freed - 1];
  // Input goes to the tab in front.
  await leaving.bringToFront();
  await leaving.click('#exit');
  await waitForNotice(leaving);
  const farewell = (await elementState(leaving, '#notice')).text;
  assert.notEqual(farewell, texts.refusal);

  // The refused tab must not have waited for the slot either: the new tab gets it.
  const { page: next } = await openPage(rig, 'emulate');
  await waitForTitle(next, titleOf(freed));
  for (const page of [...tabs, refused, next]) await page.close();
});

// Two tabs on one device: the device's Web Lock, held here by the first tab
// as a run holds it, keeps the second tab's run off it with the in-use
// sentence before anything is sent; once let go, the second tab's run goes.
test('a device whose lock another tab holds is refused with the in-use sentence, and taken once free', async () => {
  const { page: first } = await openPage(rig, 'emulate');
  await waitForTitle(first, titleOf(1));
  const { page: second, problems } = await openPage(rig, 'emulate&mode=update&link-rate=0');
  await waitForTitle(second, titleOf(2));
  await waitFor(second, () => window.kivuPage.portsListedAt !== undefined);
  const device = await second.$eval('#midi-out', (list) => list.value);
  assert.equal(device, `${texts.emulatedPort} (2)`);
  await first.evaluate((name) => new Promise((held) => {
    navigator.locks.request(`kivu-updater device ${name}`, () => new Promise((release) => {
      window.letGo = release;
      held();
    }));
  }), device);

  await second.bringToFront();
  await second.click('#execute');
  await waitFor(second, () => document.getElementById('error-dialog').open);
  assert.equal(await second.$eval('#error-text', (text) => text.textContent),
    `Can't open MIDI Out device.\nThe MIDI device "${device}" is in use: another MIDI program ` +
    'holds it; close that program and try again.');
  assert.equal(await second.evaluate(() => window.kivuEmulator.received()), 0, 'nothing sent');
  await second.click('#error-ok');

  await first.evaluate(() => window.letGo());
  await waitFor(second, () => !document.getElementById('execute').disabled);
  await second.click('#execute');
  await waitFor(second, () => window.__kivuTestLog.status.some((entry) => entry.text === 'Version update completed.'),
    { timeout: 60_000 });
  // The run holds the lock while its ports are open.
  const free = await first.evaluate((name) => navigator.locks.request(`kivu-updater device ${name}`,
    { ifAvailable: true }, (lock) => lock !== null), device);
  assert.equal(free, false, 'held by the second tab after its run');
  assert.deepEqual(problems.filter((problem) => problem.startsWith('page error')), []);
  await first.close();
  await second.close();
});
