// A whole update from the page, through the browser's own Web MIDI, of the
// device whose ports carry `--port` (default: the product's name). Made for
// the VM's browser step, where the device is the emulator behind the kernel's
// USB-MIDI driver; it works on any machine with such a device plugged in.
// Prints what it saw, line by line; exits 0 when the page ended "Version
// update completed." with no error, 1 otherwise.
//
// usage: node update-real-device.mjs [--port NAME] [--timeout SECONDS]
// env: KIVU_WEB_SITE (the built site), CHROMIUM
import { parseArgs } from 'node:util';
import {
  clickExecute, openPage, startRig, statusTexts, texts, waitFor, waitForStatus,
} from './support.mjs';

const { values } = parseArgs({
  options: {
    port: { type: 'string', default: texts.emulatedPort },
    timeout: { type: 'string', default: '600' },
  },
});
const limit = Number(values.timeout) * 1000;
if (!Number.isInteger(limit) || limit <= 0) {
  console.error(`--timeout takes a whole number of seconds: ${values.timeout}`);
  process.exit(2);
}

const started = performance.now();
const seconds = () => ((performance.now() - started) / 1000).toFixed(1);
const say = (text) => console.log(`[${seconds()} s] ${text}`);

// The lists and what each has selected.
function lists(page) {
  return page.evaluate(() => Object.fromEntries(['midi-in', 'midi-out'].map((id) => {
    const list = document.getElementById(id);
    return [id, { entries: [...list.options].map((o) => o.text), selected: list.selectedIndex }];
  })));
}

let rig;
let ok = false;
try {
  rig = await startRig({ launchTimeout: limit, protocolTimeout: limit + 60_000 });
  say(`browser started: ${await rig.browser.version()}`);
  const origin = new URL(rig.url()).origin;
  await rig.browser.defaultBrowserContext().overridePermissions(origin, ['midi', 'midi-sysex']);

  // Everything is slow in an emulated machine: the page's own waits get the
  // whole time limit.
  const { page, problems } = await openPage(rig, '', {
    setup: (tab) => {
      tab.setDefaultNavigationTimeout(limit);
      tab.setDefaultTimeout(limit);
    },
  });
  await waitFor(page, () => window.kivuPage?.portsListedAt !== undefined ||
    !document.getElementById('notice').hidden, { timeout: limit });
  const notice = await page.$eval('#notice', (n) => (n.hidden ? '' : n.textContent.trim()));
  if (notice) say(`the page says: ${notice}`);
  const shown = await lists(page);
  say(`MIDI IN: ${JSON.stringify(shown['midi-in'])}`);
  say(`MIDI OUT: ${JSON.stringify(shown['midi-out'])}`);
  // The browser may name the device's ports otherwise than the program's
  // own backends do: then they are chosen by hand, as a user would.
  for (const id of ['midi-in', 'midi-out']) {
    const list = shown[id];
    if (list.entries[list.selected] === values.port) continue;
    const index = list.entries.indexOf(values.port);
    if (index < 0) throw new Error(`no "${values.port}" in ${id}`);
    say(`${id}: not preselected; "${values.port}" chosen by hand`);
    await page.select(`#${id}`, await page.$eval(`#${id}`, (l, i) => l.options[i].value, index));
  }

  const clicked = performance.now();
  await clickExecute(page);
  say('Execute clicked');
  try {
    await waitForStatus(page, texts.completed, limit);
  } finally {
    const shownTexts = await statusTexts(page);
    say(`${shownTexts.length} status texts, the last: ${JSON.stringify(shownTexts.slice(-3))}`);
  }
  say(`"${texts.completed}" ${((performance.now() - clicked) / 1000).toFixed(1)} s after the click`);
  if (problems.length) throw new Error(`the page reported: ${problems.join('; ')}`);
  ok = true;
} catch (error) {
  say(`FAILED: ${error.message ?? error}`);
} finally {
  await rig?.close();
}
process.exit(ok ? 0 : 1);
