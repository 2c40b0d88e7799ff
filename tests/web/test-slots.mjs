// Instance slots across tabs of one browser: 20 pages get slots 1 to 20, a
// 21st is refused, and a slot that Exit released goes to the next new tab.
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
