// The game console under a chatty game, against a stub bridge: "game:log" events only queue
// their lines, and the page draws what waits together at a later frame. Drawing in batches
// must change nothing the player sees: the cap, the counter, tabs and search, following the
// bottom or staying where the player scrolled, a closed console, clearing and copying while
// lines wait.
import test from 'node:test';
import assert from 'node:assert/strict';
import {
  useLauncher, emit, clickAt, settle, consoleDrawn, scrollConsole, TO_MENU, SETTINGS
} from './support/launcher.mjs';

const launcher = useLauncher(test);

const RULES = { ...TO_MENU, get_settings: { value: { ...SETTINGS, debug: true } } };

const lines = (n, prefix = 'line') => Array.from({ length: n }, (_, i) => `${prefix} ${i}`);

// One event per list, each its own task, as the bridge delivers them.
async function events(page, lists) {
  for (const l of lists) await emit(page, 'game:log', l);
}

// What the console shows: the lines displayed (after tab and search), how many lines it
// keeps, the first and last kept, the counter, and whether the output shows its bottom.
const view = (page) => page.evaluate(() => {
  const out = document.getElementById('con-out');
  const kept = Array.from(out.querySelectorAll('.ln'));
  return {
    shown: kept.filter((ln) => getComputedStyle(ln).display !== 'none').map((ln) => ln.textContent),
    kept: kept.length,
    first: kept.length ? kept[0].textContent : null,
    last: kept.length ? kept[kept.length - 1].textContent : null,
    counter: document.getElementById('con-count').textContent,
    atBottom: out.scrollHeight - out.scrollTop - out.clientHeight <= 1,
    scrollTop: out.scrollTop
  };
});

// Layouts of the page so far (forced by a script or done for a frame).
async function layouts(page) {
  if (!page.cdp) {
    page.cdp = await page.context().newCDPSession(page);
    await page.cdp.send('Performance.enable');
  }
  const { metrics } = await page.cdp.send('Performance.getMetrics');
  return metrics.find((m) => m.name === 'LayoutCount').value;
}

test('a chatty game: its events lay out nothing, their lines are drawn together', async (t) => {
  const cases = [
    { name: 'console open and full', open: true, kept: 5000 },
    { name: 'console open, few lines', open: true, kept: 20 },
    { name: 'console closed and full', open: false, kept: 5000 }
  ];
  const page = await launcher(RULES);
  for (const c of cases) {
    await t.test(c.name, async () => {
      await page.evaluate(() => Console.clear());
      await events(page, [lines(c.kept, 'old')]);
      if (c.open) await clickAt(page, '#btn-console');
      await consoleDrawn(page);
      // The page lays out once per event when adding reads the output's layout; a frame of
      // the browser's own (an image decoded late) may lay it out once or twice meanwhile.
      const before = await layouts(page);
      await events(page, lines(40, 'new').map((l) => [l]));
      const during = await layouts(page) - before;
      assert.ok(during <= 2, `${during} layouts while 40 events came`);
      await consoleDrawn(page);
      const drawing = await layouts(page) - before;
      assert.ok(drawing <= 4, `${drawing} layouts to draw 40 events`);
      const v = await view(page);
      assert.deepEqual([v.kept, v.last, v.counter], [Math.min(5000, c.kept + 40), 'new 39', `${c.kept + 40} строк`]);
      if (c.open) {
        assert.equal(v.atBottom, true);
        await clickAt(page, '#con-close');
      }
    });
  }
  await page.close();
});

test('lines that wait to be drawn: cap, counter, tabs, search, clearing, copying', async (t) => {
  const page = await launcher(RULES, { clipboard: true });
  await clickAt(page, '#btn-console');
  const search = (q) => page.fill('#con-search', q);
  const tab = (f) => clickAt(page, `.con__tab[data-f="${f}"]`);
  const clipboard = () => page.evaluate(() => navigator.clipboard.readText());
  const cases = [
    {
      name: 'one drawing brings more than the cap in several events',
      act: async () => {
        await events(page, [lines(4990, 'kept')]);
        await consoleDrawn(page);
        await events(page, [lines(2000, 'a'), lines(2500, 'b'), lines(1500, 'c')]);
      },
      want: { kept: 5000, first: 'a 1000', last: 'c 1499', counter: '10990 строк' }
    },
    {
      name: 'one event brings more than the cap after others wait',
      act: () => events(page, [lines(10, 'before'), lines(6000, 'big')]),
      want: { kept: 5000, first: 'big 1000', last: 'big 5999', counter: '6010 строк' }
    },
    {
      name: 'a full console takes a few lines from a few events',
      act: async () => {
        await events(page, [lines(5000)]);
        await consoleDrawn(page);
        await events(page, [['x'], ['y', 'z'], ['w']]);
      },
      want: { kept: 5000, first: 'line 4', last: 'w', counter: '5004 строк' }
    },
    {
      name: 'the counter: every line of every event; empty lists and other payloads add nothing',
      act: () => events(page, [[], ['x'], 'text', null, { 0: 'o' }, ['y', 'z'], []]),
      want: { shown: ['x', 'y', 'z'], counter: '3 строк' }
    },
    {
      name: 'search typed before the lines came',
      act: async () => {
        await search('beta');
        await events(page, [['alpha'], ['Beta 1', 'gamma beta']]);
      },
      want: { shown: ['Beta 1', 'gamma beta'], kept: 3, counter: '3 строк' }
    },
    {
      name: 'search typed while the lines wait',
      act: async () => {
        await events(page, [['alpha'], ['beta']]);
        await search('ALPHA');
      },
      want: { shown: ['alpha'], kept: 2, counter: '2 строк' }
    },
    {
      name: 'the errors tab chosen before the lines came',
      act: async () => {
        await tab('err');
        await events(page, [['[main/ERROR]: e1', 'info'], ['[main/WARN]: w', '\tat a.B.c(B.java:1)']]);
      },
      want: { shown: ['[main/ERROR]: e1', '\tat a.B.c(B.java:1)'], kept: 4 }
    },
    {
      name: 'the warnings tab chosen while the lines wait',
      act: async () => {
        await events(page, [['[main/ERROR]: e1', 'info'], ['[main/WARN]: w']]);
        await tab('warn');
      },
      want: { shown: ['[main/ERROR]: e1', '[main/WARN]: w'], kept: 3 }
    },
    {
      name: 'cleared while lines wait',
      act: async () => {
        await events(page, [lines(50), lines(50)]);
        await page.evaluate(() => Console.clear());
      },
      want: { shown: [], kept: 0, counter: '0 строк' }
    },
    {
      name: 'cleared while lines wait, then new lines',
      act: async () => {
        await events(page, [lines(50)]);
        await page.evaluate(() => Console.clear());
        await events(page, [['after']]);
      },
      want: { shown: ['after'], counter: '1 строк' }
    },
    {
      name: 'copied while lines wait: the copy holds them',
      act: async () => {
        await events(page, [['c1'], ['c2']]);
        await consoleDrawn(page);
        await events(page, [['c3'], ['c4']]);
        await clickAt(page, '#con-copy');
        await settle(page);
        assert.equal(await clipboard(), 'c1\nc2\nc3\nc4');
      },
      want: { shown: ['c1', 'c2', 'c3', 'c4'], counter: '4 строк' }
    },
    {
      name: 'copied with a search while lines wait',
      act: async () => {
        await search('keep');
        await events(page, [['keep 1', 'drop'], ['keep 2']]);
        await clickAt(page, '#con-copy');
        await settle(page);
        assert.equal(await clipboard(), 'keep 1\nkeep 2');
      },
      want: { shown: ['keep 1', 'keep 2'], counter: '3 строк' }
    }
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      await page.evaluate(() => Console.clear());
      await search('');
      await tab('all');
      await c.act();
      await consoleDrawn(page);
      const v = await view(page);
      for (const [k, want] of Object.entries(c.want)) assert.deepEqual(v[k], want, k);
      assert.equal(v.atBottom, true, 'the output shows its bottom');
    });
  }
  await page.close();
});

test('following the bottom, or staying where the player scrolled', async (t) => {
  // before, meanwhile: where the player scrolls (as scrollConsole) before the lines come, or
  // while they wait to be drawn.
  const cases = [
    { name: 'at the bottom: follows', follows: true },
    { name: 'scrolled up before the lines came: stays', before: null, follows: false },
    { name: 'scrolled up while the lines wait: stays', meanwhile: null, follows: false },
    { name: 'within 24 pixels of the bottom: follows', before: 20, follows: true },
    { name: 'back to the bottom while the lines wait: follows', before: null, meanwhile: 0, follows: true }
  ];
  const page = await launcher(RULES);
  await clickAt(page, '#btn-console');
  for (const c of cases) {
    await t.test(c.name, async () => {
      await page.evaluate(() => Console.clear());
      await events(page, [lines(300, 'first')]);
      await consoleDrawn(page);
      assert.equal((await view(page)).atBottom, true);
      if ('before' in c) await scrollConsole(page, c.before);
      const top = (await view(page)).scrollTop;
      await events(page, [['one'], lines(20, 'more')]);
      if ('meanwhile' in c) await scrollConsole(page, c.meanwhile);
      const at = (await view(page)).scrollTop;
      await consoleDrawn(page);
      const v = await view(page);
      assert.equal(v.last, 'more 19');
      if (c.follows) assert.equal(v.atBottom, true, 'at the new bottom');
      else assert.deepEqual([v.atBottom, v.scrollTop], [false, 'meanwhile' in c ? at : top]);
    });
  }
  await page.close();
});

test('lines that come while the console is closed show when it opens, at the bottom', async (t) => {
  const cases = [
    { name: 'opened before they are drawn', drawnClosed: false },
    { name: 'drawn while closed, then opened', drawnClosed: true }
  ];
  const page = await launcher(RULES);
  for (const c of cases) {
    await t.test(c.name, async () => {
      await page.evaluate(() => Console.clear());
      // The player had scrolled up before closing it.
      await clickAt(page, '#btn-console');
      await events(page, [lines(300, 'early')]);
      await consoleDrawn(page);
      await scrollConsole(page, null);
      await clickAt(page, '#con-close');
      await events(page, [lines(100, 'a'), lines(100, 'b'), lines(100, 'c')]);
      if (c.drawnClosed) await consoleDrawn(page);
      await clickAt(page, '#btn-console');
      const v = await view(page);
      assert.deepEqual([v.kept, v.last, v.counter, v.atBottom], [600, 'c 99', '600 строк', true]);
      await clickAt(page, '#con-close');
    });
  }
  await page.close();
});
