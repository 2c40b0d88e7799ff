// What the page tests share: where the site and the command line are, a
// server and a browser per test file, pages that record their errors and
// the texts they showed, and the flash the native program leaves.
import { execFile } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync } from 'node:fs';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from './browser.mjs';
import { startServer } from './server.mjs';

const sourceRoot = resolve(dirname(fileURLToPath(import.meta.url)), '../..');

export const siteDir = resolve(process.env.KIVU_WEB_SITE ?? join(sourceRoot, 'build/web/site'));
export const cliPath = resolve(process.env.KIVU_UPDATER_CLI ??
  join(sourceRoot, 'build/default/shell/cli/kivu-updater-cli'));

export const texts = {
  completed: 'Version update completed.',
  restart: 'Ready for firmware update! Please restart the device.',
  blockTimeout: 'Time out error(2)',
  refusal: 'It is forbidden to launch more than 20 instance of this application.',
  title: 'KIVU RX-14 Tandem System v1.20 Updater',
  emulatedPort: 'KIVU RX Tandem Series',
};

export function titleOf(slot) {
  return slot === 1 ? texts.title : `${texts.title} (${slot})`;
}

export function requireSite() {
  const missing = ['index.html', 'kivu-updater.js', 'kivu-updater.wasm']
    .filter((name) => !existsSync(join(siteDir, name)));
  if (missing.length) {
    throw new Error(`the web build is missing ${missing.join(', ')} in ${siteDir} ` +
      '(cmake --preset web && cmake --build --preset web, or set KIVU_WEB_SITE)');
  }
}

// One server and one browser for a test file; call close() in after().
export async function startRig(launchOptions) {
  requireSite();
  const server = await startServer(siteDir);
  let browser;
  try {
    browser = await launchBrowser(launchOptions);
  } catch (error) {
    await server.close();
    throw error;
  }
  return {
    server,
    browser,
    url: (query = '') => server.url + (query ? `?${query}` : ''),
    close: async () => {
      await browser.close();
      await server.close();
    },
  };
}

// Runs in the page before its own scripts: keeps every text the status line
// and the notice showed, with the time, and when the controls changed, so a
// test can look back at texts that were only shown for a moment.
function recordPage() {
  const log = { status: [], notice: [], running: [], errors: [] };
  window.__kivuTestLog = log;
  const watch = () => {
    const status = document.getElementById('status');
    const notice = document.getElementById('notice');
    const execute = document.getElementById('execute');
    const midiIn = document.getElementById('midi-in');
    if (!status || !notice || !execute || !midiIn) return false;
    const note = (list, text) => {
      if (list.length === 0 || list[list.length - 1].text !== text) {
        list.push({ text, at: performance.now() });
      }
    };
    const look = () => {
      note(log.status, status.textContent.trim());
      note(log.notice, notice.hidden ? '' : notice.textContent.trim());
      // Running: the lists are disabled (the Exit button never is).
      const running = midiIn.disabled;
      const last = log.running[log.running.length - 1];
      if (!last || last.running !== running) log.running.push({ running, at: performance.now() });
    };
    new MutationObserver(look).observe(document.body, {
      subtree: true, childList: true, characterData: true, attributes: true,
    });
    look();
    return true;
  };
  if (!watch()) {
    // The page may build its controls from a script: try again when it has run.
    document.addEventListener('DOMContentLoaded', () => {
      if (watch()) return;
      window.addEventListener('load', () => {
        if (!watch()) log.errors.push('the page has no #status, #notice, #execute or #midi-in');
      });
    });
  }
}

// A new tab that records console errors and uncaught page errors.
export async function openPage(rig, query, { setup } = {}) {
  const page = await rig.browser.newPage();
  const problems = [];
  // The browser asks for a site icon by itself; the page need not have one.
  const iconRequest = (url) => (url ?? '').endsWith('/favicon.ico');
  page.on('console', (message) => {
    if (message.type() === 'error' && !iconRequest(message.location()?.url)) {
      problems.push(`console: ${message.text()}`);
    }
  });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message ?? error}`));
  page.on('requestfailed', (request) =>
    problems.push(`request failed: ${request.url()} ${request.failure()?.errorText ?? ''}`));
  page.on('response', (response) => {
    if (response.status() >= 400 && !iconRequest(response.url())) {
      problems.push(`HTTP ${response.status()}: ${response.url()}`);
    }
  });
  await page.evaluateOnNewDocument(recordPage);
  if (setup) await setup(page);
  await page.goto(rig.url(query), { waitUntil: 'load' });
  return { page, problems };
}

// Waits until fn, run in the page, returns a true value. It polls on a
// timer: tabs in the background draw no frames.
export function waitFor(page, fn, { timeout = 30_000 } = {}, ...args) {
  return page.waitForFunction(fn, { timeout, polling: 100 }, ...args);
}

export async function waitForPorts(page, timeout = 30_000) {
  await waitFor(page, () => window.kivuPage && window.kivuPage.portsListedAt !== undefined,
    { timeout });
}

export function statusTexts(page) {
  return page.evaluate(() => window.__kivuTestLog.status.map((entry) => entry.text));
}

// Waits until the status line has shown `text`, or an error dialog opened.
export async function waitForStatus(page, text, timeout) {
  await waitFor(page, (wanted) => {
    const dialog = document.getElementById('error-dialog');
    return window.__kivuTestLog.status.some((entry) => entry.text === wanted) ||
      (dialog && dialog.open);
  }, { timeout }, text);
  const dialog = await page.evaluate(() => {
    const box = document.getElementById('error-dialog');
    return box && box.open ? document.getElementById('error-text')?.textContent : null;
  });
  if (dialog !== null) {
    throw new Error(`waiting for "${text}", the page showed the error "${dialog}"; ` +
      `status texts: ${JSON.stringify(await statusTexts(page))}`);
  }
}

export async function clickExecute(page) {
  await waitFor(page, () => !document.getElementById('execute').disabled);
  await page.click('#execute');
}

// SHA-256 of the emulated device's whole flash, hashed in the page.
export function emulatedFlashSha256(page) {
  return page.evaluate(async () => {
    const flash = window.kivuEmulator.flash();
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', flash));
    return { size: flash.length, sha256: Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('') };
  });
}

function run(program, args, env) {
  return new Promise((resolvePromise) => {
    execFile(program, args, { env, maxBuffer: 16 << 20 }, (error, stdout, stderr) => {
      resolvePromise({ code: error ? (error.code ?? -1) : 0, stdout, stderr });
    });
  });
}

// The flash the native program leaves on its emulated device after a
// complete update with these options. Its own runtime directory keeps it
// from taking part in the slots of other copies on this machine.
export async function expectedFlash(cliOptions) {
  if (!existsSync(cliPath)) {
    throw new Error(`no native command line at ${cliPath} (build kivu-updater-cli, or set KIVU_UPDATER_CLI)`);
  }
  const work = await mkdtemp(join(tmpdir(), 'kivu-web-flash-'));
  try {
    const out = join(work, 'flash.bin');
    const result = await run(cliPath, ['--emulate', ...cliOptions, '--flash-out', out],
      { ...process.env, XDG_RUNTIME_DIR: work });
    if (result.code !== 0) {
      throw new Error(`kivu-updater-cli ended with ${result.code}: ${result.stderr}`);
    }
    const flash = await readFile(out);
    return { size: flash.length, sha256: createHash('sha256').update(flash).digest('hex') };
  } finally {
    await rm(work, { recursive: true, force: true });
  }
}

export function elementState(page, selector) {
  return page.$eval(selector, (element) => {
    const box = element.getBoundingClientRect();
    const style = getComputedStyle(element);
    return {
      text: element.textContent.trim(),
      hidden: element.hidden,
      visible: !element.hidden && style.display !== 'none' && style.visibility !== 'hidden' &&
        box.width > 0 && box.height > 0,
      disabled: Boolean(element.disabled),
    };
  });
}
