// How the page comes by the browser's MIDI: it asks on the user's click, not
// on load (unless the site was allowed before); a refusal and an unreachable
// MIDI service each get their own sentence and a "Try again"; and the names
// browsers give a device's ports (" MIDI 1" on Linux, " Port 1" on macOS)
// are preselected at the start and found again after the restart.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  elementState, emulatedFlashSha256, expectedFlash, openPage, startRig, texts, waitFor,
  waitForPorts, waitForStatus,
} from './support.mjs';

let rig;
before(async () => { rig = await startRig(); });
after(async () => { await rig?.close(); });

const refusedText = 'This page was not allowed to use MIDI system exclusive messages, which ' +
  'the update needs: allow MIDI device control for this site in the browser\'s site settings, ' +
  'then press Try again.';
const noServiceText = 'The browser could not reach this computer\'s MIDI service: check that ' +
  'the system\'s MIDI works, then press Try again.';

// Runs in the page before its scripts: the browser's MIDI replaced by one that
// answers each request in turn as `plan.answers` says (the last answer
// repeats), granting with the emulated device under the browser's port name.
function stubBrowserMidi(plan) {
  window.__midiRequests = 0;
  const query = navigator.permissions.query.bind(navigator.permissions);
  navigator.permissions.query = (descriptor) => (descriptor && descriptor.name === 'midi'
    ? Promise.resolve({ state: plan.permission }) : query(descriptor));
  navigator.requestMIDIAccess = (options) => {
    const answer = plan.answers[Math.min(window.__midiRequests, plan.answers.length - 1)];
    window.__midiRequests += 1;
    if (!options || options.sysex !== true) {
      return Promise.reject(new DOMException('SysEx was not asked for', 'NotAllowedError'));
    }
    if (answer === 'refuse') return Promise.reject(new DOMException('Denied', 'NotAllowedError'));
    if (answer === 'no-service') {
      return Promise.reject(new DOMException('No MIDI service', 'NotSupportedError'));
    }
    return new Promise((resolve, reject) => {
      const script = document.createElement('script');
      script.src = 'emulated-midi-access.js';
      script.onload = resolve;
      script.onerror = () => reject(new Error('cannot load emulated-midi-access.js'));
      document.head.append(script);
    }).then(() => window.createEmulatedMidiAccess({
      portName: plan.portName, startMode: 'normal', linkBytesPerSecond: 0, flashUsPerByte: 1,
      faults: '',
    })).then((access) => {
      window.kivuEmulator = access.emulator;
      return access;
    });
  };
}

const requests = (page) => page.evaluate(() => window.__midiRequests);

async function accessPrompt(page) {
  await waitFor(page, () => !document.getElementById('midi-access').hidden);
  return page.evaluate(() => ({
    button: document.getElementById('allow-midi').textContent.trim(),
    notice: document.getElementById('notice').hidden
      ? '' : document.getElementById('notice').textContent.trim(),
  }));
}

test('MIDI is asked for on the click; refusal and an unreachable service each say so and offer Try again', async () => {
  const plan = {
    permission: 'prompt', answers: ['refuse', 'no-service', 'grant'],
    portName: 'KIVU RX Tandem Series MIDI 1',
  };
  const { page, problems } = await openPage(rig, '', {
    setup: (tab) => tab.evaluateOnNewDocument(stubBrowserMidi, plan),
  });
  assert.deepEqual(await accessPrompt(page), { button: 'Allow MIDI access', notice: '' });
  assert.equal(await requests(page), 0, 'nothing asked before the click');
  assert.equal((await elementState(page, '#execute')).disabled, true);

  await page.click('#allow-midi');
  await waitFor(page, () => !document.getElementById('notice').hidden);
  assert.deepEqual(await accessPrompt(page), { button: 'Try again', notice: refusedText });

  await page.click('#allow-midi');
  await waitFor(page, (wanted) => document.getElementById('notice').textContent.trim() === wanted,
    {}, noServiceText);
  assert.deepEqual(await accessPrompt(page), { button: 'Try again', notice: noServiceText });

  await page.click('#allow-midi');
  await waitForPorts(page);
  assert.equal(await requests(page), 3);
  assert.equal((await elementState(page, '#midi-access')).visible, false);
  assert.equal((await elementState(page, '#notice')).visible, false, 'the refusal is gone with its cause');
  await waitFor(page, () => document.activeElement && document.activeElement.id === 'execute');
  assert.deepEqual(problems, []);
  await page.close();
});

// The browser's own names, at the start and again once the restarted device
// is back; the flash must be the native program's.
test('a site allowed before is not asked again, and the browsers\' port names are found before and after the restart', async () => {
  const expected = await expectedFlash(['--link-rate', '0']);
  for (const portName of ['KIVU RX Tandem Series MIDI 1', 'KIVU RX Tandem Series Port 1']) {
    const plan = { permission: 'granted', answers: ['grant'], portName };
    const { page, problems } = await openPage(rig, '', {
      setup: (tab) => tab.evaluateOnNewDocument(stubBrowserMidi, plan),
    });
    await waitForPorts(page);
    assert.equal(await requests(page), 1, `${portName}: asked once, without a click`);
    assert.equal((await elementState(page, '#midi-access')).visible, false);
    for (const id of ['midi-in', 'midi-out']) {
      assert.equal(await page.$eval(`#${id}`, (list) => list.value), portName, `${portName}: #${id}`);
    }
    await page.click('#execute');
    await waitForStatus(page, texts.restart, 60_000);
    await waitForStatus(page, texts.completed, 90_000);
    assert.deepEqual(await emulatedFlashSha256(page), expected, portName);
    for (const id of ['midi-in', 'midi-out']) {
      assert.equal(await page.$eval(`#${id}`, (list) => list.value), portName,
        `${portName}: #${id} after the restart`);
    }
    assert.deepEqual(problems, [], portName);
    await page.close();
  }
});

// The browser's own refusal, as Chromium gives it for a site it was told to
// deny: the same sentence.
test('refused SysEx permission in the browser itself gives the refusal\'s sentence and the controls stay', async () => {
  const denyMidi = async (page) => {
    const session = await page.browser().target().createCDPSession();
    const origin = new URL(rig.url()).origin;
    for (const permission of [{ name: 'midi', sysex: true }, { name: 'midi' }]) {
      await session.send('Browser.setPermission', { permission, setting: 'denied', origin });
    }
    await session.detach();
  };
  const { page, problems } = await openPage(rig, '', { setup: denyMidi });
  await accessPrompt(page);
  await page.click('#allow-midi');
  await waitFor(page, () => !document.getElementById('notice').hidden, { timeout: 30_000 });
  assert.deepEqual(await accessPrompt(page), { button: 'Try again', notice: refusedText });
  assert.equal(await page.evaluate(() => navigator.permissions.query({ name: 'midi', sysex: true })
    .then((status) => status.state)), 'denied', 'the browser did refuse');
  for (const id of ['midi-in', 'midi-out', 'rescan', 'execute', 'exit']) {
    assert.ok((await elementState(page, `#${id}`)).visible, `#${id} is shown`);
  }
  assert.deepEqual(problems.filter((problem) => problem.startsWith('page error')), []);
  await page.close();
});
