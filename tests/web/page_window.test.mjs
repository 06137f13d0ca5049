// The launcher page against a stub bridge: the window's own behaviour (dragging, window and
// social buttons, site links, blocked keys, day and night, Escape over every dialog).
import test from 'node:test';
import assert from 'node:assert/strict';
import {
  useLauncher, settle, calls, reject, text, openOverlays, clickAt, keyCancelled, TO_LOGIN, TO_MENU,
  SITE, loginResult
} from './support/launcher.mjs';

const launcher = useLauncher(test);

test('dragging: the background drags, controls and the right button do not', async (t) => {
  const page = await launcher(TO_MENU);
  const drags = async () => (await calls(page, 'startDragging')).length;
  const cases = [
    { name: 'background', at: [150, 300], button: 'left', drag: true },
    { name: 'right button on the background', at: [150, 300], button: 'right', drag: false },
    { name: 'logo text', selector: '.logo__name', drag: true },
    { name: 'the settings button', selector: '#btn-settings', drag: false },
    { name: 'the close button', selector: '#btn-close', drag: false },
    { name: 'the player name in the bottom bar', selector: '#player-name', drag: true },
    // Last: the press starts a launch, whose overlay then covers everything.
    { name: 'a server row', selector: '.srv__state', drag: false }
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const before = await drags();
      let at = c.at;
      if (!at) {
        at = await page.evaluate((s) => { const r = document.querySelector(s).getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; }, c.selector);
      }
      await page.mouse.move(at[0], at[1]);
      await page.mouse.down({ button: c.button || 'left' });
      await page.mouse.up({ button: c.button || 'left' });
      await settle(page);
      assert.equal(await drags() - before, c.drag ? 1 : 0);
    });
  }
  await page.close();
});

test('the menu buttons win over the bottom bar at their lowest pixels', async () => {
  // A full list puts the buttons as low as they go.
  const page = await launcher({ ...TO_MENU, auto_login: { value: loginResult(4) } });
  const hits = await page.evaluate(() => {
    const out = [];
    for (const id of ['btn-settings', 'btn-logout']) {
      const r = document.getElementById(id).getBoundingClientRect();
      const bar = document.querySelector('.bottom').getBoundingClientRect();
      for (const y of [r.bottom - 1, r.bottom - 2]) {
        const el = document.elementFromPoint(r.left + r.width / 2, y);
        out.push({ id, underBar: y >= bar.top, hit: el ? el.closest('button')?.id : null });
      }
    }
    return out;
  });
  for (const h of hits) {
    assert.equal(h.underBar, true, 'the bar overlaps the buttons');
    assert.equal(h.hit, h.id);
  }
  // A press there is a press on the button, not a drag.
  const r = await page.evaluate(() => document.getElementById('btn-settings').getBoundingClientRect().toJSON());
  await page.mouse.move(r.left + 20, r.bottom - 1);
  await page.mouse.down();
  await page.mouse.up();
  await settle(page);
  assert.deepEqual(await calls(page, 'startDragging'), []);
  assert.ok((await calls(page, 'get_settings')).length >= 2, 'the settings opened');
  await page.close();
});

test('window and social buttons, site links', async () => {
  const page = await launcher({ ...TO_LOGIN, open_site: { value: null }, open_social: { value: null } });
  await clickAt(page, '#btn-min');
  await clickAt(page, '#btn-close');
  await clickAt(page, '#btn-discord');
  await clickAt(page, '#btn-vk');
  await clickAt(page, '[data-site="/forgot-password"]');
  await clickAt(page, '.login__foot .link');
  const seen = (await calls(page)).filter((c) => c.kind === 'window' || c.name.startsWith('open_'));
  assert.deepEqual(seen, [
    { kind: 'window', name: 'minimize', args: undefined },
    { kind: 'window', name: 'close', args: undefined },
    { kind: 'invoke', name: 'open_social', args: { which: 'discord' } },
    { kind: 'invoke', name: 'open_social', args: { which: 'vk' } },
    { kind: 'invoke', name: 'open_site', args: { url: SITE + '/forgot-password' } },
    { kind: 'invoke', name: 'open_site', args: { url: SITE + '/login' } }
  ]);
  assert.equal(await page.evaluate(() => location.hash), '');
  await page.close();
});

test('a site link before boot has answered has no base', async () => {
  const page = await launcher({ ...TO_LOGIN, boot: { hold: true } });
  await page.evaluate(() => document.querySelector('[data-site="/login"]').click());
  await settle(page);
  assert.deepEqual((await calls(page, 'open_site')).map((c) => c.args), [{ url: '/login' }]);
  await page.close();
});

test('window operations that fail are ignored', async () => {
  const page = await launcher({ ...TO_MENU, 'window:startDragging': { reject: 'no' }, 'window:minimize': { reject: 'no' } });
  await page.mouse.move(150, 300);
  await page.mouse.down();
  await page.mouse.up();
  await clickAt(page, '#btn-min');
  await settle(page);
  assert.equal((await calls(page, 'startDragging')).length, 1);
  assert.equal((await calls(page, 'minimize')).length, 1);
  assert.deepEqual(page.problems, []);  // a refused operation leaves no script error behind
  await page.close();
});

test('browser keys are blocked, editing keys are not', async (t) => {
  const page = await launcher(TO_LOGIN);
  const cases = [
    [{ key: 'F5' }, true], [{ key: 'F3' }, true], [{ key: 'F7' }, true], [{ key: 'F12' }, true],
    [{ key: 'BrowserBack' }, true], [{ key: 'BrowserForward' }, true], [{ key: 'BrowserRefresh' }, true],
    [{ key: 'r', ctrlKey: true }, true], [{ key: 'R', ctrlKey: true, shiftKey: true }, true],
    [{ key: 'f', ctrlKey: true }, true], [{ key: 'p', metaKey: true }, true], [{ key: '+', ctrlKey: true }, true],
    [{ key: '-', ctrlKey: true }, true], [{ key: '=', ctrlKey: true }, true], [{ key: '0', ctrlKey: true }, true],
    [{ key: 'u', ctrlKey: true }, true], [{ key: 'ArrowLeft', altKey: true }, true], [{ key: 'ArrowRight', altKey: true }, true],
    [{ key: 'v', ctrlKey: true }, false], [{ key: 'c', ctrlKey: true }, false], [{ key: 'x', ctrlKey: true }, false],
    [{ key: 'a', ctrlKey: true }, false], [{ key: 'r' }, false], [{ key: 'F1' }, false], [{ key: 'ArrowLeft' }, false],
    [{ key: 'Escape' }, false]
  ];
  for (const [init, blocked] of cases) {
    await t.test(JSON.stringify(init), async () => {
      assert.equal(await keyCancelled(page, '#login-username', init), blocked);
    });
  }
  await t.test('the context menu: only in fields', async () => {
    const cancelled = (s) => page.evaluate((sel) => !document.querySelector(sel).dispatchEvent(
      new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2 })), s);
    assert.equal(await cancelled('body'), true);
    assert.equal(await cancelled('.logo__name'), true);
    assert.equal(await cancelled('#login-password'), false);
  });
  await page.close();
});

test('day and night of the menu picture', async (t) => {
  const cases = [
    { name: 'nothing stored: night', storage: {}, day: false, after: '1' },
    { name: 'stored day', storage: { 'quillmor.day': '1' }, day: true, after: '0' },
    { name: 'stored night', storage: { 'quillmor.day': '0' }, day: false, after: '1' },
    { name: 'stored nonsense: night', storage: { 'quillmor.day': 'yes' }, day: false, after: '1' },
    { name: 'unusable storage: night, switched but not kept', storage: 'broken', day: false, after: null }
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = await launcher(TO_MENU, { storage: c.storage });
      const isDay = () => page.evaluate(() => document.body.classList.contains('is-day'));
      assert.equal(await isDay(), c.day);
      const box = await page.evaluate(() => document.getElementById('sky-toggle').getBoundingClientRect().toJSON());
      assert.deepEqual([box.left, box.top, box.width, box.height], [914, 274, 52, 52]);
      await clickAt(page, '#sky-toggle');
      assert.equal(await isDay(), !c.day);
      if (c.after !== null) assert.equal(await page.evaluate(() => localStorage.getItem('quillmor.day')), c.after);
      await page.close();
    });
  }
  await t.test('the switch is not there outside the menu', async () => {
    const page = await launcher(TO_LOGIN);
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('sky-toggle')).display), 'none');
    await page.close();
  });
});

test('Escape closes one dialog at a time, the topmost first; never the progress', async (t) => {
  for (const required of [false, true]) {
    await t.test(required ? 'required update' : 'optional update', async () => {
      const offer = { version: '2.3.0', current: '2.2.1', size: 1024, required };
      const page = await launcher({ ...TO_MENU, check_update: { value: offer }, play: { hold: true }, get_settings: { value: { debug: true } }, total_memory_mb: { value: 8192 } });
      await page.evaluate(() => {
        openInfo(state.profiles[0].uuid);
        play(state.profiles[0].uuid);
        Console.open();
        showMsg('x');
      });
      await page.evaluate(() => openSettings());
      await settle(page);
      const all = ['info-modal', 'launch-overlay', 'settings-modal', 'console', 'upd-modal', 'msg-modal'];
      assert.deepEqual(await openOverlays(page), all);
      // The message box is on top, and the frame above everything.
      const top = await page.evaluate(() => document.elementFromPoint(560, 355).closest('.overlay').id);
      assert.equal(top, 'msg-modal');
      assert.ok(await page.evaluate(() => Number(getComputedStyle(document.querySelector('.frame')).zIndex) > Number(getComputedStyle(document.getElementById('msg-modal')).zIndex)));
      const expected = required
        ? [all.slice(0, 5), all.slice(0, 5), all.slice(0, 5)]
        : [all.slice(0, 5), ['info-modal', 'launch-overlay', 'settings-modal', 'console'], ['info-modal', 'launch-overlay', 'settings-modal'],
            ['launch-overlay', 'settings-modal'], ['launch-overlay'], ['launch-overlay']];
      for (const want of expected) {
        await page.keyboard.press('Escape');
        await settle(page);
        assert.deepEqual(await openOverlays(page), want);
      }
      await page.close();
    });
  }
});
