// Long texts from the server or the player in every place the page shows one: each stays in its
// box (one line cut with an ellipsis, or wrapped and readable in full in a box that scrolls),
// never runs over a neighbouring control, and every control stays in the window and takes a
// press at its centre. Scroll bars show, as in the window shell's browser view, and a press on
// one scrolls its box and does not drag the window. With QUILLMOR_SCREENS_DIR set, each case
// leaves a screenshot there.
import test from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import {
  useLauncher, clickAt, emit, settle, calls, until, TO_LOGIN, TO_MENU, SETTINGS, USER, loginResult
} from './support/launcher.mjs';

const launcher = useLauncher(test, null, { scrollBars: true });

const SPACES = 'Очень длинное название сервера с модами и приключениями для всех игроков';
const SOLID = SPACES.replaceAll(' ', '');
const spaced = (n) => Array(n).fill(SPACES).join(' ');
const solid = (n) => Array(n).fill(SOLID).join('');
// The longest launcher version the update check accepts, and the largest player counts.
const LONGEST_VERSION = '999999999.999999999.999999999.999999999';
const U32_MAX = 4294967295;

const menuWith = (over) => {
  const res = loginResult(5);
  res.profiles[0] = { ...res.profiles[0], ...over };
  return { ...TO_MENU, auto_login: { value: res } };
};
const FIRST = loginResult(5).profiles[0].uuid;
const ROW = `.srv[data-uuid="${FIRST}"]`;
const openFirstInfo = (page) => clickAt(page, `${ROW} .srv__info`);
const offer = { version: LONGEST_VERSION, current: '2.2.1', size: 48234496, required: false };

// Each place: how to bring the text up, the text's element, the box it must stay in, the
// controls beside it that it must leave free, the controls that must stay usable, and whether
// one line cut with an ellipsis is the design ("cut") or the text wraps and can be read in full
// ("wrap"). Each place runs with every text of its list.
const PLACES = [
  {
    place: 'server row title',
    texts: [spaced(1), solid(1)],
    open: (t) => ({ rules: menuWith({ title: t }) }),
    text: `${ROW} .srv__name`, box: ROW,
    beside: [`${ROW} .srv__state`, `${ROW} .srv__play`, `${ROW} .srv__info`],
    controls: [`${ROW} .srv__info`, `${ROW} .srv__play`],
    mode: 'cut'
  },
  {
    place: 'server row player counts',
    texts: [null],
    open: () => ({ rules: menuWith({ servers: [{ name: 's', online: U32_MAX, max: U32_MAX, up: true }] }) }),
    text: `${ROW} .srv__state`, box: ROW,
    beside: [`${ROW} .srv__play`, `${ROW} .srv__info`],
    controls: [`${ROW} .srv__info`, `${ROW} .srv__play`],
    mode: 'cut'
  },
  {
    place: 'server dialog title',
    texts: [spaced(1), solid(1), spaced(8), solid(8)],
    open: (t) => ({ rules: menuWith({ title: t }), then: openFirstInfo }),
    text: '#info-title', box: '#info-modal .panel',
    beside: ['#info-close', '#info-state', '#info-play'],
    controls: ['#info-close', '#info-play'],
    mode: 'wrap'
  },
  {
    place: 'server dialog version',
    texts: [spaced(1), solid(1), spaced(8), solid(8)],
    open: (t) => ({ rules: menuWith({ version: t }), then: openFirstInfo }),
    text: '#info-state', box: '#info-modal .panel',
    beside: ['#info-close', '#info-text', '#info-play'],
    controls: ['#info-close', '#info-play'],
    mode: 'wrap'
  },
  {
    place: 'server description',
    texts: [spaced(12), solid(1), solid(12)],
    open: (t) => ({ rules: menuWith({ info: t }), then: openFirstInfo }),
    text: '#info-text', box: '#info-modal .panel',
    beside: ['#info-close', '#info-state', '#info-play'],
    controls: ['#info-close', '#info-play'],
    mode: 'wrap'
  },
  {
    place: 'progress overlay server name',
    texts: [spaced(1), solid(1)],
    open: (t) => ({ rules: { ...menuWith({ title: t }), play: { hold: true } }, then: (page) => clickAt(page, ROW) }),
    text: '#launch-server', box: '#launch-overlay .panel',
    beside: ['#launch-detail', '.launch .bar'],
    controls: [],
    mode: 'cut'
  },
  {
    place: 'sign-in error',
    texts: [spaced(1), solid(1), spaced(8), solid(8)],
    open: (t) => ({ rules: { ...TO_LOGIN, auto_login: { reject: { code: 'x', message: t } } } }),
    text: '#login-error', box: '#screen-login',
    beside: ['#login-submit', '.login__row', '.login__foot .link'],
    controls: ['#login-submit', '.login__foot .link', '.login__row .link', '#btn-discord', '#btn-vk'],
    mode: 'wrap'
  },
  {
    place: 'player name',
    texts: [spaced(2), solid(2)],
    open: (t) => ({ rules: { ...TO_MENU, get_settings: { value: { ...SETTINGS, debug: true } },
      auto_login: { value: { ...loginResult(5), user: { ...USER, username: t } } } } }),
    text: '#player-name', box: '.bottom',
    beside: ['#btn-console', '#btn-discord', '#btn-vk'],
    controls: ['#btn-console', '#btn-discord', '#btn-vk', '#btn-settings', '#btn-logout'],
    mode: 'cut'
  },
  {
    place: 'message box',
    texts: [spaced(1), solid(1), spaced(16), solid(16)],
    open: (t) => ({ rules: { ...TO_MENU, refresh_servers: { reject: { code: 'x', message: t } } },
      then: (page) => clickAt(page, '#btn-refresh') }),
    text: '#msg-text', box: '#msg-modal .panel',
    beside: ['#msg-title', '#msg-ok'],
    controls: ['#msg-ok'],
    mode: 'wrap'
  },
  {
    place: 'game exit cause',
    // The core cuts a cause to 300 characters and an ellipsis.
    texts: [spaced(5).slice(0, 300) + '…', solid(5).slice(0, 300) + '…'],
    open: (t) => ({ rules: TO_MENU,
      then: (page) => emit(page, 'launch:exit', { code: 1, cause: t, hint: null, hasLog: true }) }),
    text: '#msg-text', box: '#msg-modal .panel',
    beside: ['#msg-title', '#msg-log', '#msg-ok'],
    controls: ['#msg-log', '#msg-ok'],
    mode: 'wrap'
  },
  {
    place: 'update dialog text',
    texts: [null],
    open: () => ({ rules: { ...TO_MENU, check_update: { value: offer } } }),
    text: '#upd-text', box: '#upd-modal .panel',
    beside: ['#upd-go', '#upd-later'],
    controls: ['#upd-go', '#upd-later'],
    mode: 'wrap'
  },
  {
    place: 'update button',
    texts: [null],
    open: () => ({ rules: { ...TO_MENU, check_update: { value: offer } }, then: (page) => clickAt(page, '#upd-later') }),
    text: '#upd-btn-text', box: '#btn-update',
    beside: ['.logo__crest', '.logo__text', '.winbtns'],
    controls: ['#btn-update', '#btn-min', '#btn-close'],
    mode: 'cut'
  },
  {
    place: 'start-up failure',
    texts: [spaced(1), solid(1), spaced(16), solid(16)],
    open: (t) => ({ rules: { ...TO_LOGIN, boot: { reject: { code: 'internal', message: t } } } }),
    text: '#loading-text', box: '.stage',
    beside: ['.logo-line', '.bottom .social'],
    controls: ['#btn-discord', '#btn-vk', '#btn-min', '#btn-close'],
    mode: 'wrap'
  }
];

// Everything the checks need, measured in the page. The text's extent is that of its words, not
// of its element: a word that runs out of its element shows.
function measure({ text, box, beside, controls }) {
  const W = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
  const rect = (r) => ({ left: r.left, top: r.top, right: r.right, bottom: r.bottom });
  const one = (s) => {
    const el = document.querySelector(s);
    if (!el) throw new Error(`no element ${s}`);
    return el;
  };
  const el = one(text);
  const container = one(box);
  // The rectangles of the text's words on their lines (spaces are left out: a space that hangs
  // at the end of a line shows nothing).
  const words = () => {
    const out = [];
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      for (const word of n.data.matchAll(/\S+/g)) {
        const range = document.createRange();
        range.setStart(n, word.index);
        range.setEnd(n, word.index + word[0].length);
        for (const r of range.getClientRects()) if (r.width > 0) out.push(rect(r));
      }
    }
    return out;
  };
  const union = (rs) => rs.reduce((a, r) => ({ left: Math.min(a.left, r.left), top: Math.min(a.top, r.top),
    right: Math.max(a.right, r.right), bottom: Math.max(a.bottom, r.bottom) }));
  // The padding box that an element clips its content to.
  const clipOf = (e) => {
    const r = e.getBoundingClientRect();
    return { left: r.left + e.clientLeft, top: r.top + e.clientTop,
      right: r.left + e.clientLeft + e.clientWidth, bottom: r.top + e.clientTop + e.clientHeight };
  };
  // Elements from the text up to its box that cut what runs out of them.
  const clippers = [];
  for (let e = el; e && e !== container.parentElement; e = e.parentElement) {
    const cs = getComputedStyle(e);
    if (cs.overflowX !== 'visible' || cs.overflowY !== 'visible') {
      clippers.push({ e, x: cs.overflowX !== 'visible', y: cs.overflowY !== 'visible',
        scrolls: cs.overflowY === 'auto' || cs.overflowY === 'scroll', ellipsis: cs.textOverflow === 'ellipsis' });
    }
  }
  const clip = (r) => {
    let v = { ...r };
    for (const c of clippers) {
      const b = clipOf(c.e);
      if (c.x) v = { ...v, left: Math.max(v.left, b.left), right: Math.min(v.right, b.right) };
      if (c.y) v = { ...v, top: Math.max(v.top, b.top), bottom: Math.min(v.bottom, b.bottom) };
    }
    return v;
  };
  const all = words();
  const full = union(all);
  const scroller = clippers.find((c) => c.scrolls && c.y) || null;
  const out = {
    window: W,
    box: rect(container.getBoundingClientRect()),
    full,
    visible: clip(full),
    lineTops: Array.from(new Set(all.map((r) => Math.round(r.top)))),
    words: all,
    ellipsis: clippers.some((c) => c.x && c.ellipsis),
    scroller: scroller ? clipOf(scroller.e) : null,
    beside: beside.filter((s) => document.querySelector(s)).map((s) => ({ s, r: rect(one(s).getBoundingClientRect()) })),
    controls: controls.map((s) => {
      const c = one(s);
      const r = c.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return { s, r: rect(r), hit: !!hit && c.contains(hit), hitName: hit ? hit.id || hit.className : null };
    })
  };
  if (scroller) {
    // The end of the text comes into view at the end of the scroll.
    const box = scroller.e;
    box.dataset.scroller = '';
    out.overflows = box.scrollHeight > box.clientHeight;
    box.scrollTop = box.scrollHeight;
    const after = words();
    out.lastAfterScroll = after[after.length - 1];
    out.scrollerAfter = clipOf(box);
    box.scrollTop = 0;
    // Its scroll bar, when it shows one: a point on the track below the knob.
    const bar = box.offsetWidth - box.clientWidth - 2 * box.clientLeft;
    if (bar > 0 && box.scrollHeight > box.clientHeight) {
      out.barAt = { x: out.scrollerAfter.right + bar / 2, y: out.scrollerAfter.bottom - 4 };
    }
  }
  return out;
}

const EPS = 0.5;
const inside = (r, b) => r.left >= b.left - EPS && r.top >= b.top - EPS && r.right <= b.right + EPS && r.bottom <= b.bottom + EPS;
const overlap = (a, b) => a.left < b.right - EPS && b.left < a.right - EPS && a.top < b.bottom - EPS && b.top < a.bottom - EPS;
const fmt = (r) => `[${Math.round(r.left)},${Math.round(r.top)} - ${Math.round(r.right)},${Math.round(r.bottom)}]`;

const SHOTS = process.env.QUILLMOR_SCREENS_DIR || null;

test('long texts stay in their boxes and leave every control usable', async (t) => {
  for (const p of PLACES) {
    for (const [i, value] of p.texts.entries()) {
      const label = value === null ? 'the longest value' : `${value.includes(' ') ? 'with spaces' : 'without spaces'}, ${value.length} characters`;
      await t.test(`${p.place}: ${label}`, async () => {
        const { rules, then } = p.open(value);
        const page = await launcher(rules);
        if (then) await then(page);
        await settle(page);
        if (SHOTS) await page.screenshot({ path: path.join(SHOTS, `long-${p.place.replaceAll(' ', '-')}-${i}.png`) });
        const m = await page.evaluate(measure, { text: p.text, box: p.box, beside: p.beside, controls: p.controls });
        const seen = m.visible;
        assert.ok(inside(m.box, m.window), `${p.box} ${fmt(m.box)} lies outside the window`);
        assert.ok(inside(seen, m.box), `${p.text} shows at ${fmt(seen)}, out of ${p.box} ${fmt(m.box)}`);
        for (const b of m.beside) assert.ok(!overlap(seen, b.r), `${p.text} ${fmt(seen)} runs over ${b.s} ${fmt(b.r)}`);
        // Words side by side at different heights: a text squeezed into columns.
        for (const a of m.words) {
          for (const b of m.words) {
            assert.ok(Math.abs(a.top - b.top) < EPS || a.bottom <= b.top + EPS || b.bottom <= a.top + EPS,
              `${p.text} runs in columns: ${fmt(a)} beside ${fmt(b)}`);
          }
        }
        if (p.mode === 'cut') {
          assert.equal(m.lineTops.length, 1, `${p.text} takes ${m.lineTops.length} lines`);
          if (m.full.right > seen.right + EPS) assert.ok(m.ellipsis, `${p.text} is cut without an ellipsis`);
        } else {
          // Readable in full: no line is cut at the side, and what lies below comes into view.
          const sides = m.scroller || m.box;
          assert.ok(m.full.left >= sides.left - EPS && m.full.right <= sides.right + EPS,
            `${p.text}'s lines ${fmt(m.full)} run out at the side of ${fmt(sides)}`);
          if (m.scroller) {
            assert.ok(m.lastAfterScroll.bottom <= m.scrollerAfter.bottom + EPS,
              `the end of ${p.text} ${fmt(m.lastAfterScroll)} cannot be scrolled into ${fmt(m.scrollerAfter)}`);
          } else {
            assert.ok(inside(m.full, m.box) && inside(m.full, m.window), `${p.text} ${fmt(m.full)} is cut`);
          }
        }
        for (const c of m.controls) {
          assert.ok(inside(c.r, m.window), `${c.s} ${fmt(c.r)} is out of the window`);
          assert.ok(c.hit, `a press at the centre of ${c.s} hits ${c.hitName}`);
        }
        if (m.barAt) {
          const drags = (await calls(page, 'startDragging')).length;
          // A scroll bar takes presses only once the browser has drawn the box that shows it, a
          // frame or more after the text came, so the press is repeated until one scrolls.
          const scrolled = () => page.evaluate(() => document.querySelector('[data-scroller]').scrollTop > 0);
          for (let i = 0; i < 20 && !(await scrolled()); i++) {
            await page.mouse.move(m.barAt.x, m.barAt.y);
            await page.mouse.down();
            await page.mouse.up();
            await settle(page);
            assert.equal((await calls(page, 'startDragging')).length, drags, 'a press on the scroll bar drags the window');
            const deadline = Date.now() + 500;
            while (Date.now() < deadline && !(await scrolled()));
          }
          assert.ok(await scrolled(), 'a press on the scroll bar does not scroll');
        }
        if (m.overflows) {
          // The keyboard reaches the box and its keys bring the end of the text into view.
          let reached = false;
          for (let i = 0; i < 20 && !reached; i++) {
            await page.keyboard.press('Tab');
            reached = await page.evaluate(() => document.activeElement?.hasAttribute('data-scroller') === true);
          }
          assert.ok(reached, `Tab never reaches the box that scrolls ${p.text}`);
          await page.keyboard.press('End');
          await until(page, () => {
            const box = document.querySelector('[data-scroller]');
            return box.scrollTop + box.clientHeight >= box.scrollHeight - 1;
          }, null, `End scrolling the box of ${p.text} to its end`);
        }
        await page.close();
      });
    }
  }
});
