// The console under a chatty game: how busy the page's main thread is while one-line "game:log"
// events arrive with the console open and full (5,000 lines kept) and the background
// animation paused, as while a game runs. Two consoles side by side in one run, alternating,
// each in a fresh page: the previous one, which read the output's layout before and after
// every event (installed over Console.add below), and the page's own. Goal: the page's own
// under 10 % busy at 100 events a second.
//
// Run from the repository once the page tests are set up (scripts/setup: tests/web/node_modules):
//   node bench/console_page.mjs [seconds per run, default 5] [rates, default 20,100] [runs, default 3]
// Per console and rate it prints the medians of the runs: busy, the main thread's CPU time in
// tasks over the wall time (from the browser's performance metrics in thread time, so other
// work on the machine does not count), with its layout and style part and its script part;
// taken, the same tasks' wall time over the wall time (on a busy machine it includes waits for
// a processor); and how long the events took to arrive against the time they were sent over.
import os from 'node:os';
import { openBrowser } from '../tests/web/support/browser.mjs';
import { openLauncher, until, TO_MENU, SETTINGS } from '../tests/web/support/launcher.mjs';

const SECONDS = Number(process.argv[2] || 5);
const RATES = (process.argv[3] || '20,100').split(',').map(Number);
const RUNS = Number(process.argv[4] || 3);
const KEPT = 5000;

// The console before: it read scrollHeight before and after each append, so each event laid
// out every kept line. Runs in the page.
function installPrevious() {
  const MAX = 5000;
  const out = document.getElementById('con-out');
  const counter = document.getElementById('con-count');
  let count = 0;
  const query = () => document.getElementById('con-search').value.trim().toLowerCase();
  Console.add = (lines) => {
    if (!Array.isArray(lines)) return;
    const atBottom = out.scrollHeight - out.scrollTop - out.clientHeight <= 24;
    const frag = document.createDocumentFragment();
    for (const raw of lines.slice(Math.max(0, lines.length - MAX))) {
      const text = String(raw);
      const ln = document.createElement('div');
      ln.className = 'ln ' + Console.level(text);
      ln.textContent = text;
      if (query() !== '' && !text.toLowerCase().includes(query())) ln.classList.add('nq');
      frag.append(ln);
    }
    out.append(frag);
    count += lines.length;
    while (out.childElementCount > MAX) out.firstElementChild.remove();
    counter.textContent = count + ' строк';
    if (atBottom) out.scrollTop = out.scrollHeight;
  };
}

const CONSOLES = [
  { name: 'previous (lays out per event)', install: installPrevious },
  { name: 'current', install: null }
];

// A game's output, one line at a time: mostly information, some warnings and stack traces.
function gameLine(i) {
  const kinds = [
    (n) => `[12:${String(n % 60).padStart(2, '0')}:07] [Render thread/INFO]: Loaded ${n} recipes for the block registry of minecraft:overworld`,
    (n) => `[12:00:${String(n % 60).padStart(2, '0')}] [Server thread/WARN]: Can't keep up! Is the server overloaded? Running ${n}ms or ${n % 40} ticks behind`,
    (n) => `\tat net.minecraft.client.renderer.LevelRenderer.renderLevel(LevelRenderer.java:${n % 3000})`,
    (n) => `[12:00:00] [Worker-Main-${n % 8}/INFO]: Reloading ResourceManager: vanilla, fabric, mod-${n}`
  ];
  return kinds[i % kinds.length](i);
}

async function metrics(cdp) {
  const { metrics: list } = await cdp.send('Performance.getMetrics');
  return Object.fromEntries(list.map((m) => [m.name, m.value]));
}

// Two frames of the page's own clock: whatever was queued for a frame is drawn.
const frames = (page) => page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));

async function measure(session, console_, rate) {
  const rules = { ...TO_MENU, get_settings: { value: { ...SETTINGS, debug: true } } };
  const page = await openLauncher(session, { rules, realClock: true });
  await until(page, () => document.querySelector('.screen.is-active').id === 'screen-menu', null, 'the menu');
  if (console_.install) await page.evaluate(console_.install);
  await page.evaluate(`window.gameLine = ${gameLine}`);
  await page.evaluate((kept) => {
    Bg.pause(true);
    Console.open();
    Console.add(Array.from({ length: kept }, (_, i) => gameLine(i)));
  }, KEPT);
  await frames(page);
  // Task time twice: as the main thread's CPU time (what the page itself costs, whatever else
  // runs on the machine) and as wall time (how long the thread was taken, waits included).
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
  const wallCdp = await page.context().newCDPSession(page);
  await wallCdp.send('Performance.enable', { timeDomain: 'timeTicks' });
  const before = await metrics(cdp);
  const wallBefore = await metrics(wallCdp);
  const sent = await page.evaluate(([r, s, kept]) => new Promise((done) => {
    const n = r * s;
    const period = 1000 / r;
    const t0 = performance.now();
    let i = 0;
    // One event per task, as the bridge delivers them; a late page gets them as fast as it can.
    const tick = () => {
      __stub.emit('game:log', [gameLine(kept + i)]);
      i++;
      if (i === n) {
        done(performance.now() - t0);
        return;
      }
      setTimeout(tick, Math.max(0, t0 + i * period - performance.now()));
    };
    setTimeout(tick, period);
  }), [rate, SECONDS, KEPT]);
  // Until the last line is drawn (a console may draw later than the event came).
  await until(page, (last) => Array.from(document.querySelectorAll('#con-out .ln')).pop().textContent === last,
    gameLine(KEPT + rate * SECONDS - 1), 'the last line drawn');
  await frames(page);
  const after = await metrics(cdp);
  const wallAfter = await metrics(wallCdp);
  const check = await page.evaluate(() => ({
    kept: document.querySelectorAll('#con-out .ln').length,
    counter: document.getElementById('con-count').textContent
  }));
  await page.context().close();
  const wall = after.Timestamp - before.Timestamp;
  const share = (k) => (after[k] - before[k]) / wall;
  return {
    busy: share('TaskDuration'),
    taken: (wallAfter.TaskDuration - wallBefore.TaskDuration) / wall,
    layout: share('LayoutDuration') + share('RecalcStyleDuration'),
    script: share('ScriptDuration'),
    arrived: sent / 1000,
    check
  };
}

const pct = (x) => `${(x * 100).toFixed(1).padStart(5)} %`;

const median = (xs) => [...xs].sort((x, y) => x - y)[xs.length >> 1];
const load = () => os.loadavg().map((l) => l.toFixed(2)).join(' ');

const session = await openBrowser();
try {
  console.log(`console page benchmark: ${os.cpus().length} cores, load average ${load()}`);
  console.log(`${KEPT} lines kept, console open, background paused, one-line events for ${SECONDS} s, median of ${RUNS} runs`);
  console.log('console                         rate/s   busy    layout  script   taken  busy vs previous  events arrived over');
  for (const rate of RATES) {
    const runs = CONSOLES.map(() => []);
    for (let i = 0; i < RUNS; i++) {
      for (const [k, c] of CONSOLES.entries()) {
        const r = await measure(session, c, rate);
        if (r.check.kept !== KEPT) throw new Error(`${c.name}: ${r.check.kept} lines kept`);
        if (r.check.counter !== `${KEPT + rate * SECONDS} строк`) throw new Error(`${c.name}: counter ${r.check.counter}`);
        runs[k].push(r);
      }
    }
    const previous = median(runs[0].map((r) => r.busy));
    for (const [k, c] of CONSOLES.entries()) {
      const m = (key) => median(runs[k].map((r) => r[key]));
      console.log(`${c.name.padEnd(31)} ${String(rate).padStart(6)} ${pct(m('busy'))} ${pct(m('layout'))} ${pct(m('script'))} ${pct(m('taken'))}  ${(m('busy') / previous).toFixed(2).padStart(16)}  ${m('arrived').toFixed(2)} s of ${SECONDS} s`);
    }
  }
  console.log(`load average after: ${load()}`);
} finally {
  await session.close();
}
