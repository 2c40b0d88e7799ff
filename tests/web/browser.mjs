// Debian's headless Chromium, driven through puppeteer-core: no browser is
// ever downloaded. Each launch gets a fresh profile, so instance slots and
// permissions never carry over from another run.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import puppeteer from 'puppeteer-core';

export const chromiumPath = process.env.CHROMIUM ?? '/usr/bin/chromium';

// Without the network switches an offline machine sees a stream of refused
// connections from the browser's own services.
const flags = [
  '--headless=new', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  // Hidden tabs keep their timers: the slot tests run 21 pages at once.
  '--disable-background-timer-throttling', '--disable-renderer-backgrounding',
  '--disable-backgrounding-occluded-windows',
];

// `launchTimeout`: how long the browser may take to start, and
// `protocolTimeout` how long one call into it may take (a wait in the page
// is one call); puppeteer's defaults are too short for a browser inside an
// emulated machine.
export async function launchBrowser({
  launchTimeout = 30_000, protocolTimeout = 120_000, extraArgs = [],
} = {}) {
  const profile = await mkdtemp(join(tmpdir(), 'kivu-web-test-'));
  let browser;
  try {
    browser = await puppeteer.launch({
      executablePath: chromiumPath,
      headless: true,
      args: [...flags, ...extraArgs, `--user-data-dir=${profile}`],
      defaultViewport: { width: 800, height: 600 },
      protocolTimeout,
      timeout: launchTimeout,
    });
  } catch (error) {
    await rm(profile, { recursive: true, force: true });
    throw error;
  }
  const close = browser.close.bind(browser);
  browser.close = async () => {
    try {
      await close();
    } finally {
      await rm(profile, { recursive: true, force: true });
    }
  };
  return browser;
}
