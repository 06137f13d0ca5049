// Debian's Chromium, headless, driven by playwright-core, against the loopback test server.
import { startServer } from './server.mjs';

const CHROMIUM = '/usr/bin/chromium';

// The bound of every wait for the browser, on a machine that may be busy with other builds:
// a wait that runs out names its step (playwright's own errors name the action).
export const WAIT_SECONDS = 120;
const ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'
];

async function playwright() {
  try {
    return await import('playwright-core');
  } catch (e) {
    throw new Error(`playwright-core is missing: run scripts/setup (npm ci in tests/web): ${e.message}`);
  }
}

// Starts the server and the browser; playwright gives each launch a fresh profile folder.
// Headless Chromium hides scroll bars unless asked: the window shell's browser view shows them.
export async function openBrowser({ scrollBars = false } = {}) {
  const { chromium } = await playwright();
  const server = await startServer();
  const browser = await chromium.launch({ executablePath: CHROMIUM, args: ARGS, headless: true,
    ignoreDefaultArgs: scrollBars ? ['--hide-scrollbars'] : [] });
  return {
    server,
    browser,
    // A page of its own context; every script error, console error and policy violation of
    // the page is collected in page.problems.
    async newPage({ deviceScaleFactor = 1, clockAt = null, url = '/anim.html' } = {}) {
      const context = await browser.newContext({ deviceScaleFactor, viewport: { width: 1280, height: 800 } });
      context.setDefaultTimeout(WAIT_SECONDS * 1000);
      const page = await context.newPage();
      page.problems = [];
      page.finishedFiles = new Set();
      page.on('requestfinished', (r) => page.finishedFiles.add(new URL(r.url()).pathname));
      page.on('pageerror', (e) => page.problems.push(`page error: ${e.message}`));
      page.on('console', (m) => { if (m.type() === 'error') page.problems.push(`console: ${m.text()}`); });
      if (clockAt !== null) {
        // The installed clock runs until it is paused, so it starts a little earlier than the
        // moment it is paused at: pausing at a moment already passed is an error.
        await page.clock.install({ time: clockAt - 5000 });
        await page.clock.pauseAt(clockAt);
      }
      await page.goto(server.origin + url);
      await page.evaluate(() => document.fonts.ready);
      return page;
    },
    async close() {
      await browser.close();
      await server.close();
    }
  };
}

// Waits until the page has fetched every named file, then fetches and decodes each once more
// itself: by then the load handlers of the first fetch have run.
export async function waitForFiles(page, names) {
  const end = Date.now() + WAIT_SECONDS * 1000;
  while (Date.now() <= end) {
    if (names.every((n) => [...page.finishedFiles].some((f) => f.endsWith(n)))) {
      await page.evaluate((list) => Promise.all(list.map((n) => {
        const img = new Image();
        img.src = n;
        return img.decode();
      })), names);
      return;
    }
    await new Promise((ok) => setTimeout(ok, 25));
  }
  throw new Error(`waited ${WAIT_SECONDS} s for the page to load ${names.join(', ')}`);
}

// The RGBA bytes of a canvas of the page (a Buffer; passed as one string, which is far
// quicker than an array of numbers).
export async function canvasPixels(page, id) {
  const text = await page.evaluate((cid) => {
    const c = document.getElementById(cid);
    const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let s = '';
    for (let i = 0; i < data.length; i += 8192) s += String.fromCharCode.apply(null, data.subarray(i, i + 8192));
    return btoa(s);
  }, id);
  return Buffer.from(text, 'base64');
}

// A cheap fingerprint of a canvas's pixels, computed in the page, for spotting a new frame.
export function canvasDigest(page, id) {
  return page.evaluate((cid) => {
    const c = document.getElementById(cid);
    const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let h = 0x811c9dc5;
    for (let i = 0; i < data.length; i++) h = Math.imul(h ^ data[i], 0x01000193);
    return (h >>> 0).toString(16) + ':' + data.length;
  }, id);
}
