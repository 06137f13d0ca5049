// The launcher page (web/index.html) in headless Chromium with a stub bridge in place of the
// window shell: it records every command and window operation, answers commands by rules or
// holds them until the test answers or rejects them, and lets the test emit events.

import assert from 'node:assert/strict';
import { openBrowser, WAIT_SECONDS } from './browser.mjs';

// Runs in the page before any of its scripts.
function stubBridge() {
  const calls = [];
  const pending = [];
  const listeners = new Map();
  const rules = {};
  let next = 1;
  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));

  function settle(entry, rule) {
    if ('reject' in rule) entry.reject(clone(rule.reject));
    else entry.resolve(clone(rule.value));
  }

  function invoke(name, args) {
    const call = { id: next++, kind: 'invoke', name, args: clone(args), state: 'pending' };
    calls.push(call);
    return new Promise((resolve, reject) => {
      const entry = {
        call,
        resolve: (v) => { call.state = 'answered'; resolve(v); },
        reject: (e) => { call.state = 'rejected'; reject(e); }
      };
      const rule = rules[name];
      if (rule && !rule.hold) settle(entry, rule);
      else pending.push(entry);
    });
  }

  function take(name) {
    const i = pending.findIndex((e) => e.call.name === name);
    if (i < 0) throw new Error(`no pending call of ${name}`);
    return pending.splice(i, 1)[0];
  }

  const windowOp = (op) => () => {
    calls.push({ id: next++, kind: 'window', name: op });
    return rules['window:' + op] && 'reject' in rules['window:' + op]
      ? Promise.reject(rules['window:' + op].reject) : Promise.resolve(null);
  };

  window.__QUILLMOR__ = Object.freeze({
    invoke,
    listen(name, fn) {
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(fn);
      return Promise.resolve(() => listeners.get(name).delete(fn));
    },
    appWindow: Object.freeze({
      minimize: windowOp('minimize'),
      close: windowOp('close'),
      startDragging: windowOp('startDragging')
    })
  });

  window.__stub = {
    calls,
    rules,
    setRules(more) { Object.assign(rules, more); },
    answer(name, value) { take(name).resolve(clone(value)); },
    reject(name, error) { take(name).reject(clone(error)); },
    pendingNames() { return pending.map((e) => e.call.name); },
    emit(name, payload) {
      for (const fn of Array.from(listeners.get(name) || [])) fn({ event: name, payload: clone(payload) });
    }
  };
}

export const SITE = 'https://quillmor.test';

export const BOOT = { version: '2.2.1', savedUsername: null, remember: true, siteUrl: SITE };

export function profile(i, over = {}) {
  return {
    uuid: `00000000-0000-4000-8000-00000000000${i}`,
    title: `Сервер ${i}`,
    info: `Описание сервера ${i}.`,
    version: '1.20.1',
    servers: [{ name: `srv${i}`, online: 10 + i, max: 100, up: true }],
    ...over
  };
}

export const USER = { username: 'Player', uuid: '11111111-2222-4333-8444-555555555555' };

export function loginResult(n = 2, over = {}) {
  return { user: USER, profiles: Array.from({ length: n }, (_, i) => profile(i + 1)), lastProfile: null, ...over };
}

export const SETTINGS = { profiles: {}, hideOnLaunch: true, preferDgpu: true, lastProfile: null, remember: true, debug: false };

// Rules for a start-up that reaches the sign-in form with nothing else open.
export const TO_LOGIN = {
  boot: { value: BOOT },
  get_settings: { value: SETTINGS },
  check_update: { value: null },
  auto_login: { value: null },
  player_skin: { value: null }
};

// ...and one that reaches the menu with two servers.
export const TO_MENU = { ...TO_LOGIN, auto_login: { value: loginResult(2) } };

// Opens the launcher page with the stub bridge and the given rules; commands without a rule
// wait for the test. The page's clock is the test's: it stands still until the test moves it
// (realClock: the page keeps the browser's own clock and frames, for benchmarks).
export async function openLauncher(session, { rules = {}, deviceScaleFactor = 1, storage = null, clipboard = false, realClock = false } = {}) {
  // The players' own locale: numbers must not take its decimal comma.
  const context = await session.browser.newContext({ deviceScaleFactor, viewport: { width: 1120, height: 710 }, locale: 'ru-RU' });
  if (clipboard) await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: session.server.origin });
  await context.addInitScript(stubBridge);
  await context.addInitScript((r) => window.__stub.setRules(r), rules);
  if (storage !== null) {
    await context.addInitScript((s) => {
      if (s === 'broken') {
        Object.defineProperty(window, 'localStorage', { get() { throw new Error('no storage'); } });
      } else {
        for (const [k, v] of Object.entries(s)) window.localStorage.setItem(k, v);
      }
    }, storage);
  }
  context.setDefaultTimeout(WAIT_SECONDS * 1000);
  const page = await context.newPage();
  page.problems = [];
  page.on('pageerror', (e) => page.problems.push(`page error: ${e.message}`));
  page.on('console', (m) => { if (m.type() === 'error') page.problems.push(`console: ${m.text()}`); });
  if (!realClock) {
    await page.clock.install({ time: 1_000_000 });
    await page.clock.pauseAt(1_005_000);
  }
  await page.goto(session.server.origin + '/index.html');
  await page.evaluate(() => document.fonts.ready);
  await settle(page);
  return page;
}

// Lets promise chains of the page run out (the page's timers do not move).
export async function settle(page) {
  for (let i = 0; i < 3; i++) await page.evaluate(() => new Promise((ok) => queueMicrotask(ok)));
}

export const calls = (page, name) => page.evaluate((n) => window.__stub.calls
  .filter((c) => n === undefined || c.name === n).map((c) => ({ name: c.name, args: c.args, kind: c.kind })), name);

export async function answer(page, name, value) {
  await page.evaluate(([n, v]) => window.__stub.answer(n, v), [name, value]);
  await settle(page);
}

export async function reject(page, name, error) {
  await page.evaluate(([n, e]) => window.__stub.reject(n, e), [name, error]);
  await settle(page);
}

export async function emit(page, name, payload) {
  await page.evaluate(([n, p]) => window.__stub.emit(n, p), [name, payload]);
  await settle(page);
}

export const pending = (page) => page.evaluate(() => window.__stub.pendingNames());

export const text = (page, selector) => page.evaluate((s) => document.querySelector(s).textContent, selector);

export const isHidden = (page, selector) => page.evaluate((s) => {
  const el = document.querySelector(s);
  return el.hidden || el.closest('[hidden]') !== null || getComputedStyle(el).display === 'none';
}, selector);

// Ids of the overlays that are open, in document order.
export const openOverlays = (page) => page.evaluate(() => Array.from(document.querySelectorAll('.overlay'))
  .filter((o) => !o.hidden).map((o) => o.id));

export const activeScreen = (page) => page.evaluate(() => document.querySelector('.screen.is-active').id);

// A real mouse click at the centre of the element (what a player's press hits there).
export async function clickAt(page, selector) {
  const box = await page.evaluate((s) => {
    const r = document.querySelector(s).getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  }, selector);
  await page.mouse.click(box.x, box.y);
  await settle(page);
}

// Waits (in real time) until fn(arg) holds in the page: image decoding does not follow the
// page's clock. The bound is for a machine busy with other work; it names what it waited for.
export async function until(page, fn, arg, what = 'the condition', seconds = WAIT_SECONDS) {
  const end = Date.now() + seconds * 1000;
  for (;;) {
    if (await page.evaluate(fn, arg)) return;
    if (Date.now() > end) throw new Error(`waited ${seconds} s for ${what}`);
    await new Promise((ok) => setTimeout(ok, 25));
  }
}

// A keydown dispatched to the element; true when the page cancelled its default action.
export const keyCancelled = (page, selector, init) => page.evaluate(([s, i]) => {
  const target = s ? document.querySelector(s) : document.body;
  return !target.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...i }));
}, [selector, init]);

// The console draws the lines of "game:log" events at a later frame, at most ten times a
// second: moving the page's clock this far lets whatever waits be drawn.
export const consoleDrawn = (page) => page.clock.runFor(250);

// Scrolls the console's output as the player would, to `fromBottom` pixels above its bottom
// (null: 100 pixels from its top), and waits until the page has seen the scroll.
export const scrollConsole = (page, fromBottom) => page.evaluate((d) => new Promise((ok, fail) => {
  const out = document.getElementById('con-out');
  const top = d === null ? 100 : out.scrollHeight - out.clientHeight - d;
  if (top < 0 || top > out.scrollHeight - out.clientHeight || out.scrollTop === top) {
    fail(new Error(`the output cannot scroll from ${out.scrollTop} to ${top}`));
    return;
  }
  out.addEventListener('scroll', () => ok(), { once: true });
  out.scrollTop = top;
}), fromBottom);

// Changes the answering rules after start-up.
export const setRules = (page, rules) => page.evaluate((r) => window.__stub.setRules(r), rules);

// One browser for a test file (options as openBrowser's): returns launcher(rules, options),
// which opens the page (and runs setup on it when given); at the end every page must have run
// without a script error or a policy violation, and the browser is closed whatever failed.
export function useLauncher(test, setup = null, browserOptions = {}) {
  let session;
  const pages = [];
  test.before(async () => {
    session = await openBrowser(browserOptions);
  });
  test.after(async () => {
    try {
      for (const p of pages) assert.deepEqual(p.problems, [], 'script errors or policy violations');
    } finally {
      await session?.close();
    }
  });
  const launcher = async (rules, options = {}) => {
    const page = await openLauncher(session, { rules, ...options });
    pages.push(page);
    if (setup) await setup(page);
    return page;
  };
  launcher.browser = () => session.browser;
  return launcher;
}
