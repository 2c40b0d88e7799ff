// The page as it opens: clean load, the emulated device's ports preselected,
// the Linux note, and a whole run from the keyboard alone.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  elementState, openPage, startRig, texts, titleOf, waitFor, waitForPorts, waitForStatus,
} from './support.mjs';

let rig;
before(async () => { rig = await startRig(); });
after(async () => { await rig?.close(); });

function listState(page, id) {
  return page.$eval(`#${id}`, (list) => ({
    options: Array.from(list.options, (option) => option.textContent.trim()),
    selected: list.selectedIndex >= 0 ? list.options[list.selectedIndex].textContent.trim() : null,
    // The label's own words, whether it wraps the list or names it by for=.
    labels: Array.from(list.labels ?? [], (label) => {
      const words = label.cloneNode(true);
      words.querySelectorAll('select').forEach((inner) => inner.remove());
      return words.textContent.trim();
    }).concat(list.getAttribute('aria-label') ?? [],
      (list.getAttribute('aria-labelledby') ?? '').split(/\s+/).filter(Boolean)
        .map((id) => document.getElementById(id)?.textContent.trim() ?? '')),
  }));
}

test('the page loads without errors and preselects the emulated device in both lists', async () => {
  const { page, problems } = await openPage(rig, 'emulate');
  await waitForPorts(page);
  for (const [id, label] of [['midi-in', 'MIDI IN'], ['midi-out', 'MIDI OUT']]) {
    const list = await listState(page, id);
    assert.ok(list.options.includes(texts.emulatedPort), `${id} lists ${JSON.stringify(list.options)}`);
    assert.equal(list.selected, texts.emulatedPort, `${id} selection`);
    assert.deepEqual(list.labels, [label], `${id} label`);
  }
  for (const [id, text] of [['rescan', 'Rescan Device'], ['execute', 'Execute'], ['exit', 'Exit']]) {
    const button = await elementState(page, `#${id}`);
    assert.equal(button.text, text);
    assert.ok(button.visible && !button.disabled, `${id} is shown and enabled`);
  }
  const progress = await page.$eval('#progress', (bar) => ({ value: bar.value, max: bar.max }));
  assert.deepEqual(progress, { value: 0, max: 100 });
  assert.equal(await page.title(), titleOf(1));
  // A round trip to the page, so that anything it reported while listing has arrived.
  await page.evaluate(() => new Promise((done) => setTimeout(done, 0)));
  assert.deepEqual(problems, []);
  await page.close();
});

const windowsAgent = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 ' +
  '(KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36';

// The note is about Linux browsers only; on a page that claims Windows it
// must stay hidden, so a note that is simply always shown fails.
for (const system of [
  { name: 'Linux (this machine)', visible: true },
  {
    name: 'Windows', visible: false, agent: {
      userAgent: windowsAgent, platform: 'Win32',
      userAgentMetadata: {
        brands: [{ brand: 'Chromium', version: '120' }], fullVersion: '120.0.0.0',
        platform: 'Windows', platformVersion: '10.0.0', architecture: 'x86', model: '', mobile: false,
      },
    },
  },
]) {
  test(`the Linux note on ${system.name}`, async () => {
    const setup = system.agent
      ? async (page) => (await page.createCDPSession()).send('Emulation.setUserAgentOverride', system.agent)
      : undefined;
    // The browser's own MIDI, which the page offers to ask for: the note is
    // about that.
    const { page } = await openPage(rig, '', { setup });
    await waitFor(page, () => !document.getElementById('midi-access').hidden, { timeout: 30_000 });
    const note = await elementState(page, '#linux-note');
    assert.equal(note.visible, system.visible, `#linux-note: ${JSON.stringify(note)}`);
    if (system.visible) {
      assert.match(note.text, /ALSA/);
      assert.match(note.text, /SysEx|system exclusive/i);
    }
    await page.close();
    // With the emulated device the browser's MIDI is not used: no note.
    const emulated = await openPage(rig, 'emulate', { setup });
    await waitForPorts(emulated.page);
    assert.equal((await elementState(emulated.page, '#linux-note')).visible, false, 'hidden under ?emulate');
    await emulated.page.close();
  });
}

// The ids met by pressing Tab from where the focus is, one full round.
async function tabRound(page) {
  const seen = [];
  for (let i = 0; i < 40; ++i) {
    await page.keyboard.press('Tab');
    const id = await page.evaluate(() => {
      const active = document.activeElement;
      return active && active !== document.body ? active.id || active.tagName.toLowerCase() : null;
    });
    if (id === null) continue;  // the focus left the document for a moment
    if (seen.length && id === seen[0]) break;
    seen.push(id);
  }
  return seen;
}

test('Tab reaches the controls in the order MIDI IN, MIDI OUT, Rescan Device, Execute, Exit', async () => {
  const { page } = await openPage(rig, 'emulate');
  await waitForPorts(page);
  const round = await tabRound(page);
  const controls = ['midi-in', 'midi-out', 'rescan', 'execute', 'exit'];
  for (const id of controls) assert.ok(round.includes(id), `Tab never reaches #${id}: ${round}`);
  // The round is a cycle: read it from MIDI IN on.
  const start = round.indexOf('midi-in');
  const order = [...round.slice(start), ...round.slice(0, start)].filter((id) => controls.includes(id));
  assert.deepEqual(order, controls);
  await page.close();
});

for (const key of ['Enter', 'Space']) {
  test(`${key} on Execute, reached with Tab, runs the update`, async () => {
    const { page } = await openPage(rig, 'emulate&mode=update&link-rate=0');
    await waitForPorts(page);
    for (let i = 0; i < 40; ++i) {
      if (await page.evaluate(() => document.activeElement?.id === 'execute')) break;
      await page.keyboard.press('Tab');
    }
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'execute');
    await page.keyboard.press(key);
    await waitForStatus(page, texts.completed, 60_000);
    await page.close();
  });
}
