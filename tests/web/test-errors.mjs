// How the page ends when things go wrong: a device unplugged in the middle of
// writing, and a browser that refuses MIDI with SysEx.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  clickExecute, elementState, emulatedFlashSha256, expectedFlash, openPage, startRig, statusTexts,
  texts, waitFor, waitForPorts,
} from './support.mjs';

let rig;
before(async () => { rig = await startRig(); });
after(async () => { await rig?.close(); });

test('a device unplugged while blocks are written ends with the block time-out error', async () => {
  // The 20th block's arrival takes the ports away for good; each of the
  // block's 32 sends then times out, with the limits divided by 20.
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

// Denies MIDI, with and without SysEx, to the test server's origin.
async function denyMidi(page) {
  const session = await page.browser().target().createCDPSession();
  const origin = new URL(rig.url()).origin;
  for (const permission of [{ name: 'midi', sysex: true }, { name: 'midi' }]) {
    await session.send('Browser.setPermission', { permission, setting: 'denied', origin });
  }
  await session.detach();
}

test('refused SysEx permission gives one clear sentence and the controls stay', async () => {
  const { page, problems } = await openPage(rig, '', { setup: denyMidi });
  await waitFor(page, () => {
    const notice = document.getElementById('notice');
    return notice && !notice.hidden && notice.textContent.trim() !== '';
  }, { timeout: 30_000 });
  const notice = await elementState(page, '#notice');
  assert.ok(notice.visible, '#notice is shown');
  // One sentence: a capital, a single full stop at the end, nothing after it.
  assert.match(notice.text, /^[A-Z][^.!?]*(?:\.(?=\S)[^.!?]*)*[.!?]$/, `one sentence: "${notice.text}"`);
  assert.match(notice.text, /MIDI|SysEx/i, `the sentence says what was refused: "${notice.text}"`);
  assert.equal(await page.evaluate(() => navigator.permissions.query({ name: 'midi', sysex: true })
    .then((status) => status.state)), 'denied', 'the browser did refuse');
  for (const id of ['midi-in', 'midi-out', 'rescan', 'execute', 'exit']) {
    assert.ok((await elementState(page, `#${id}`)).visible, `#${id} is shown`);
  }
  assert.deepEqual(problems.filter((problem) => problem.startsWith('page error')), []);
  await page.close();
});

test('a page on plain HTTP from another address says to open it over HTTPS or from this computer', async () => {
  // "insecure.test" is this machine under a name the browser does not trust.
  const insecure = await startRig({ extraArgs: ['--host-resolver-rules=MAP insecure.test 127.0.0.1'] });
  try {
    const page = await insecure.browser.newPage();
    await page.goto(insecure.url().replace('127.0.0.1', 'insecure.test'));
    await waitFor(page, () => !document.getElementById('notice').hidden, { timeout: 30_000 });
    assert.equal(await page.evaluate(() => window.isSecureContext), false);
    const notice = (await elementState(page, '#notice')).text;
    assert.match(notice, /HTTPS/);
    assert.doesNotMatch(notice, /has no Web MIDI/, 'the cause is the address, not the browser');
    await page.close();
  } finally {
    await insecure.close();
  }
});

// A browser without Web MIDI is told where to go: on an iPhone or iPad no
// browser has it, so the sentence there names a computer instead.
for (const system of [
  { name: 'a desktop browser', agent: null, expect: /open the page in Chrome, Edge or Opera/ },
  {
    name: 'an iPhone',
    agent: 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 ' +
      '(KHTML, like Gecko) Version/17.0 Mobile/15E148 Safari/604.1',
    expect: /No browser on an iPhone or iPad has Web MIDI/,
  },
]) {
  test(`without Web MIDI, ${system.name} is told which browsers work`, async () => {
    const setup = async (page) => {
      if (system.agent) await page.setUserAgent(system.agent);
      await page.evaluateOnNewDocument(() => { delete Navigator.prototype.requestMIDIAccess; });
    };
    const { page } = await openPage(rig, '', { setup });
    await waitFor(page, () => !document.getElementById('notice').hidden, { timeout: 30_000 });
    assert.match((await elementState(page, '#notice')).text, system.expect);
    await page.close();
  });
}
