// The launcher page against a stub bridge: the memory slider, the settings dialog and its save
// chain, the game console, and the pixel font under every text.
import test from 'node:test';
import assert from 'node:assert/strict';
import {
  useLauncher, settle, calls, answer, reject, emit, pending, text, isHidden, openOverlays, clickAt,
  keyCancelled, setRules, consoleDrawn, scrollConsole, TO_MENU, SETTINGS, loginResult, profile
} from './support/launcher.mjs';

const launcher = useLauncher(test);

const P1 = profile(1).uuid;
const P2 = profile(2).uuid;

// Settings rules for the dialog: get_settings answers `settings`, the machine has `memory` MiB.
const withSettings = (settings, memory = 16384, more = {}) => ({
  ...TO_MENU,
  get_settings: { value: { ...SETTINGS, ...settings } },
  total_memory_mb: memory === null ? { reject: 'no' } : { value: memory },
  ...more
});

const slider = (page) => page.evaluate(() => {
  const el = document.getElementById('ram-slider');
  return {
    value: Number(el.getAttribute('aria-valuenow')),
    shown: document.getElementById('ram-value').textContent,
    knob: parseFloat(el.querySelector('.range__knob').style.left),
    fill: parseFloat(el.querySelector('.range__fill').style.width),
    width: el.clientWidth,
    max: ram.max
  };
});

const toggles = (page) => page.evaluate(() => ['opt-fullscreen', 'opt-autoenter', 'opt-hide', 'opt-debug']
  .map((id) => document.getElementById(id).getAttribute('aria-pressed') === 'true'));

test('the slider: values, text and the knob on the 2-pixel grid', async (t) => {
  const page = await launcher(withSettings({}));
  await clickAt(page, '#btn-settings');
  const cases = [
    [0, 0, 'авто'], [255, 0, 'авто'], [256, 512, '0.5 ГБ'], [512, 512, '0.5 ГБ'], [700, 512, '0.5 ГБ'],
    [768, 1024, '1 ГБ'], [1024, 1024, '1 ГБ'], [1536, 1536, '1.5 ГБ'], [6144, 6144, '6 ГБ'],
    [14336, 14336, '14 ГБ'], [20000, 14336, '14 ГБ'], [-512, 0, 'авто'], ['x', 0, 'авто']
  ];
  for (const [v, value, shown] of cases) {
    await t.test(JSON.stringify(v), async () => {
      await page.evaluate((x) => setRam(x), v);
      const s = await slider(page);
      assert.equal(s.value, value);
      assert.equal(s.shown, shown);
      assert.equal(s.knob, Math.round(value / s.max * (s.width - 52) / 2) * 2);
      assert.equal(s.knob % 2, 0);
      assert.equal(s.fill, Math.max(0, s.knob + 20));
    });
  }
  await t.test('keys move by 512; Home and End; other keys pass', async () => {
    await page.evaluate(() => setRam(4096));
    await page.focus('#ram-slider');
    const seen = [];
    for (const key of ['ArrowRight', 'ArrowUp', 'ArrowLeft', 'ArrowDown', 'ArrowDown', 'End', 'ArrowRight', 'Home', 'ArrowLeft']) {
      assert.equal(await keyCancelled(page, '#ram-slider', { key }), true, key);
      seen.push((await slider(page)).value);
    }
    assert.deepEqual(seen, [4608, 5120, 4608, 4096, 3584, 14336, 14336, 0, 0]);
    assert.equal(await keyCancelled(page, '#ram-slider', { key: 'a' }), false);
    assert.equal(await keyCancelled(page, '#ram-slider', { key: 'Tab' }), false);
  });
  await t.test('the wheel: up raises, down lowers, the page does not scroll', async () => {
    await page.evaluate(() => setRam(2048));
    const box = await page.evaluate(() => document.getElementById('ram-slider').getBoundingClientRect().toJSON());
    await page.mouse.move(box.left + 100, box.top + 10);
    await page.mouse.wheel(0, -100);
    await settle(page);
    assert.equal((await slider(page)).value, 2560);
    await page.mouse.wheel(0, 100);
    await page.mouse.wheel(0, 100);
    await settle(page);
    assert.equal((await slider(page)).value, 1536);
  });
  await t.test('the pointer: a press sets the value, a drag follows, both ends reachable', async () => {
    const box = await page.evaluate(() => document.getElementById('ram-slider').getBoundingClientRect().toJSON());
    await page.mouse.move(box.left + 26 + (box.width - 52) / 2, box.top + 10);
    await page.mouse.down();
    assert.equal((await slider(page)).value, 7168);
    assert.equal(await page.evaluate(() => document.getElementById('ram-slider').classList.contains('is-drag')), true);
    await page.mouse.move(box.right + 50, box.top + 200);
    assert.equal((await slider(page)).value, 14336);
    await page.mouse.move(box.left - 50, box.top);
    assert.equal((await slider(page)).value, 0);
    await page.mouse.up();
    assert.equal(await page.evaluate(() => document.getElementById('ram-slider').classList.contains('is-drag')), false);
    await page.mouse.move(box.right, box.top + 10);
    assert.equal((await slider(page)).value, 0, 'no drag after release');
  });
  await page.close();
});

test('opening the settings: which profile, the memory limit, the toggles', async (t) => {
  const stored = { [P1]: { ram: 700, fullscreen: true, autoEnter: false }, [P2]: { ram: 3072, fullscreen: false, autoEnter: true } };
  const cases = [
    { name: 'the first profile when nothing else is known', settings: { profiles: stored }, memory: 16384,
      max: 14336, value: 512, toggles: [true, false, true, false], profile: P1 },
    { name: 'the settings\' last profile', settings: { profiles: stored, lastProfile: P2, hideOnLaunch: false, debug: true }, memory: 8192,
      max: 6144, value: 3072, toggles: [false, true, false, true], profile: P2 },
    { name: 'the profile chosen last on the page wins', settings: { profiles: stored, lastProfile: P1 }, memory: 8192, pageLast: P2,
      max: 6144, value: 3072, toggles: [false, true, true, false], profile: P2 },
    { name: 'a profile without settings: defaults', settings: { profiles: {} }, memory: 3000,
      max: 2048, value: 0, toggles: [false, false, true, false], profile: P1 },
    { name: 'the memory unknown: up to 14 GiB', settings: { profiles: { [P1]: { ram: 20000, fullscreen: false, autoEnter: false } } }, memory: null,
      max: 14336, value: 14336, toggles: [false, false, true, false], profile: P1 },
    { name: 'no profile at all', settings: { profiles: stored }, memory: 4096, profiles: 0,
      max: 2048, value: 0, toggles: [false, false, true, false], profile: '' }
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const rules = withSettings(c.settings, c.memory);
      if (c.profiles !== undefined) rules.auto_login = { value: loginResult(c.profiles) };
      const page = await launcher(rules);
      if (c.pageLast) await page.evaluate((u) => { state.last = u; }, c.pageLast);
      await clickAt(page, '#btn-settings');
      await settle(page);
      assert.deepEqual(await openOverlays(page), ['settings-modal']);
      const s = await slider(page);
      assert.equal(s.max, c.max);
      assert.equal(s.value, c.value);
      assert.deepEqual(await toggles(page), c.toggles);
      assert.equal(await page.evaluate(() => settingsProfile), c.profile);
      await page.close();
    });
  }
});

test('both reads go out together; a failed settings read keeps the dialog closed', async (t) => {
  await t.test('together', async () => {
    const page = await launcher({ ...TO_MENU });
    await setRules(page, { get_settings: { hold: true } });
    await clickAt(page, '#btn-settings');
    assert.deepEqual((await pending(page)).sort(), ['get_settings', 'total_memory_mb']);
    await answer(page, 'total_memory_mb', 8192);
    assert.deepEqual(await openOverlays(page), []);
    await answer(page, 'get_settings', SETTINGS);
    assert.deepEqual(await openOverlays(page), ['settings-modal']);
    await page.close();
  });
  for (const [error, msg] of [[{ code: 'internal', message: 'Внутренняя ошибка: x' }, 'Внутренняя ошибка: x'], ['x', 'Не удалось прочитать настройки.']]) {
    await t.test(msg, async () => {
      const page = await launcher({ ...TO_MENU, total_memory_mb: { value: 8192 } });
      await setRules(page, { get_settings: { hold: true } });
      await clickAt(page, '#btn-settings');
      await reject(page, 'get_settings', error);
      assert.deepEqual(await openOverlays(page), ['msg-modal']);
      assert.equal(await text(page, '#msg-text'), msg);
      await page.close();
    });
  }
});

test('the toggles flip; closing saves nothing', async () => {
  const page = await launcher(withSettings({}));
  await clickAt(page, '#btn-settings');
  for (const id of ['#opt-fullscreen', '#opt-autoenter', '#opt-hide', '#opt-debug']) await clickAt(page, id);
  assert.deepEqual(await toggles(page), [true, true, false, true]);
  await clickAt(page, '#opt-debug');
  assert.deepEqual(await toggles(page), [true, true, false, false]);
  await clickAt(page, '#settings-close');
  assert.deepEqual(await openOverlays(page), []);
  assert.deepEqual((await calls(page)).filter((c) => c.name.startsWith('set_') || c.name.startsWith('save_')), []);
  await page.close();
});

test('saving: one call after the other, typed arguments, the console button follows', async (t) => {
  const cases = [
    {
      name: 'everything, in order',
      stored: { [P1]: { ram: 700, fullscreen: false, autoEnter: false } },
      flip: ['#opt-fullscreen', '#opt-debug'],
      expect: [
        ['set_hide_on_launch', { hide: true }],
        ['set_debug', { on: true }],
        ['save_profile_settings', { profileUuid: P1, settings: { ram: 512, fullscreen: true, autoEnter: false } }]
      ],
      closed: true, consoleButton: true
    },
    {
      name: 'no profile: only the two global switches',
      profiles: 0, flip: ['#opt-hide'],
      expect: [['set_hide_on_launch', { hide: false }], ['set_debug', { on: false }]],
      closed: true, consoleButton: false
    },
    {
      name: 'the second call fails: the message, the dialog stays, nothing more is sent',
      fail: { name: 'set_debug', error: { code: 'internal', message: 'Внутренняя ошибка: диск полон' } },
      expect: [['set_hide_on_launch', { hide: true }], ['set_debug', { on: false }]],
      closed: false, msg: 'Внутренняя ошибка: диск полон'
    },
    {
      name: 'the last call fails without a message: the fallback',
      fail: { name: 'save_profile_settings', error: 'invalid args' },
      expect: [
        ['set_hide_on_launch', { hide: true }], ['set_debug', { on: false }],
        ['save_profile_settings', { profileUuid: P1, settings: { ram: 0, fullscreen: false, autoEnter: false } }]],
      closed: false, msg: 'Не удалось сохранить настройки.'
    }
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const rules = withSettings({ profiles: c.stored || {} }, 16384);
      if (c.profiles !== undefined) rules.auto_login = { value: loginResult(c.profiles) };
      const page = await launcher(rules);
      await clickAt(page, '#btn-settings');
      for (const id of c.flip || []) await clickAt(page, id);
      await clickAt(page, '#settings-save');
      for (const [i, [name, args]] of c.expect.entries()) {
        // Only the call in hand is out: each waits for the one before.
        assert.deepEqual(await pending(page), [name], `step ${i}`);
        assert.deepEqual((await calls(page, name)).at(-1).args, args);
        if (c.fail && c.fail.name === name) await reject(page, name, c.fail.error);
        else await answer(page, name, null);
      }
      assert.deepEqual(await pending(page), []);
      assert.deepEqual(await openOverlays(page), c.closed ? [] : ['settings-modal', 'msg-modal']);
      if (c.msg) assert.equal(await text(page, '#msg-text'), c.msg);
      if (c.consoleButton !== undefined) assert.equal(await isHidden(page, '#btn-console'), !c.consoleButton);
      await page.close();
    });
  }
});

test('the console line levels', async (t) => {
  const page = await launcher(TO_MENU);
  const cases = [
    ['[лаунчер] Запуск', 'l'],
    ['[лаунчер] Exception: boom', 'l'],
    ['[12:00:00] [main/INFO]: Loading', 'i'],
    ['[12:00:00] [main/WARN]: careful', 'w'],
    ['[WARNING] disk', 'w'],
    ['[12:00:00] [Render thread/ERROR]: bad', 'e'],
    ['[SEVERE] x', 'e'],
    ['[FATAL] x', 'e'],
    ['ERROR without brackets', 'i'],
    ['\tat com.example.Foo.bar(Foo.java:10)', 'e'],
    ['    at java.base/Thread.run', 'e'],
    ['at the start', 'i'],
    ['Caused by: java.io.IOException: x', 'e'],
    ['\t... 12 more', 'e'],
    ['... 3 more', 'e'],
    ['... more', 'i'],
    ['Exception in thread "main"', 'e'],
    ['java.lang.IllegalStateException: broken', 'e'],
    ['java.lang.OutOfMemoryError', 'e'],
    ['no Errors here', 'i'],
    ['ErrorHandler registered', 'i'],
    ['[12:00:00] [main/WARN]: java.lang.Exception: x', 'e'],
    ['', 'i']
  ];
  for (const [line, level] of cases) {
    await t.test(JSON.stringify(line), async () => {
      assert.equal(await page.evaluate((s) => Console.level(s), line), level);
    });
  }
  await page.close();
});

const consoleLines = (page) => page.evaluate(() => Array.from(document.querySelectorAll('#con-out .ln'))
  .filter((ln) => getComputedStyle(ln).display !== 'none').map((ln) => ln.textContent));

test('the console: filter, search, the cap, following the bottom, copy', async (t) => {
  const page = await launcher({ ...TO_MENU, get_settings: { value: { ...SETTINGS, debug: true } }, open_game_log: { value: null }, open_game_dir: { value: null } }, { clipboard: true });
  const lines = ['[лаунчер] Старт', 'info Alpha', '[main/WARN]: warn Beta', '[main/ERROR]: err Gamma', '<b>markup</b> & "quotes"'];
  await emit(page, 'game:log', lines);
  await clickAt(page, '#btn-console');
  assert.deepEqual(await openOverlays(page), ['console']);
  assert.equal(await text(page, '#con-count'), '5 строк');
  await t.test('lines are text', async () => {
    assert.equal(await page.evaluate(() => document.querySelectorAll('#con-out b').length), 0);
    assert.deepEqual(await consoleLines(page), lines);
  });
  await t.test('tabs', async () => {
    await clickAt(page, '.con__tab[data-f="warn"]');
    assert.deepEqual(await consoleLines(page), [lines[2], lines[3]]);
    await clickAt(page, '.con__tab[data-f="err"]');
    assert.deepEqual(await consoleLines(page), [lines[3]]);
    assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('.con__tab.is-on')).map((b) => b.dataset.f)), ['err']);
    await clickAt(page, '.con__tab[data-f="all"]');
    assert.deepEqual(await consoleLines(page), lines);
  });
  await t.test('search: trimmed, any case, new lines too', async () => {
    await page.fill('#con-search', '  BETA ');
    assert.deepEqual(await consoleLines(page), [lines[2]]);
    await emit(page, 'game:log', ['more beta', 'other']);
    await consoleDrawn(page);
    assert.deepEqual(await consoleLines(page), [lines[2], 'more beta']);
    await clickAt(page, '.con__tab[data-f="err"]');
    assert.deepEqual(await consoleLines(page), []);
    await clickAt(page, '.con__tab[data-f="all"]');
  });
  await t.test('copy: the lines shown now', async () => {
    await clickAt(page, '#con-copy');
    await settle(page);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), `${lines[2]}\nmore beta`);
    assert.equal(await text(page, '#con-copy'), 'Скопировано');
    await page.clock.runFor(1199);
    assert.equal(await text(page, '#con-copy'), 'Скопировано');
    await page.clock.runFor(1);
    assert.equal(await text(page, '#con-copy'), 'Копировать');
    await page.fill('#con-search', '');
  });
  await t.test('copy when the clipboard refuses: through a text area', async () => {
    await page.evaluate(() => {
      window.copied = null;
      navigator.clipboard.writeText = () => Promise.reject(new Error('denied'));
      document.execCommand = (cmd) => { window.copied = [cmd, document.activeElement.value]; return true; };
    });
    await clickAt(page, '.con__tab[data-f="err"]');
    await clickAt(page, '#con-copy');
    await settle(page);
    assert.deepEqual(await page.evaluate(() => window.copied), ['copy', lines[3]]);
    assert.equal(await page.evaluate(() => document.querySelectorAll('textarea').length), 0);
    assert.equal(await text(page, '#con-copy'), 'Скопировано');
    await clickAt(page, '.con__tab[data-f="all"]');
  });
  await t.test('following the bottom, or staying where the user scrolled', async () => {
    const many = Array.from({ length: 100 }, (_, i) => `line ${i}`);
    await emit(page, 'game:log', many);
    await consoleDrawn(page);
    const atBottom = () => page.evaluate(() => { const o = document.getElementById('con-out'); return o.scrollHeight - o.scrollTop - o.clientHeight <= 1; });
    assert.equal(await atBottom(), true);
    await scrollConsole(page, null);
    await emit(page, 'game:log', ['one more']);
    await consoleDrawn(page);
    assert.equal(await page.evaluate(() => document.getElementById('con-out').scrollTop), 100);
    await scrollConsole(page, 20);
    await emit(page, 'game:log', ['and another']);
    await consoleDrawn(page);
    assert.equal(await atBottom(), true);
  });
  await t.test('the newest 5000 lines stay, the counter counts all', async () => {
    await emit(page, 'game:log', Array.from({ length: 4990 }, (_, i) => `bulk ${i}`));
    await emit(page, 'game:log', Array.from({ length: 6000 }, (_, i) => `big ${i}`));
    await consoleDrawn(page);
    const s = await page.evaluate(() => {
      const kept = document.querySelectorAll('#con-out .ln');
      return { n: kept.length, first: kept[0].textContent, last: kept[kept.length - 1].textContent };
    });
    assert.deepEqual(s, { n: 5000, first: 'big 1000', last: 'big 5999' });
    assert.equal(await text(page, '#con-count'), `${5 + 2 + 100 + 2 + 4990 + 6000} строк`);
  });
  await t.test('log, folder and close', async () => {
    await clickAt(page, '#con-log');
    await clickAt(page, '#con-dir');
    assert.equal((await calls(page, 'open_game_log')).length, 1);
    assert.equal((await calls(page, 'open_game_dir')).length, 1);
    await clickAt(page, '#con-close');
    assert.deepEqual(await openOverlays(page), []);
  });
  await t.test('a payload that is not a list is ignored', async () => {
    const before = await text(page, '#con-count');
    await emit(page, 'game:log', 'just text');
    await emit(page, 'game:log', null);
    assert.equal(await text(page, '#con-count'), before);
  });
  await page.close();
});

// Every text the page can show, in every state that adds text, drawn in RuneClient: the
// computed family, and each character present in the font (a character missing from it would
// fall back to different fonts under the two generic families and measure differently).
test('every text node draws in the pixel font', async () => {
  const offer = { version: '2.3.0', current: '2.2.1', size: 1, required: false };
  const page = await launcher(withSettings({ debug: true }, 8192, { check_update: { value: offer }, play: { hold: true } }));
  await page.evaluate(() => {
    document.getElementById('login-password').value = 'secret';
    showLoginError('Введите логин и пароль.');
    openInfo(state.profiles[0].uuid);
    play(state.profiles[0].uuid);
    Console.add(['[лаунчер] строка', 'line']);
    Console.open();
    showMsg('Игра закрылась с ошибкой (код -1).');
  });
  await page.evaluate(() => openSettings());
  await settle(page);
  const report = await page.evaluate(() => {
    const texts = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    const wrongFamily = [];
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      if (!n.textContent.trim() || n.parentElement.closest('script')) continue;
      texts.push(n.textContent);
      const family = getComputedStyle(n.parentElement).fontFamily;
      if (!family.startsWith('RuneClient')) wrongFamily.push([n.textContent, family]);
    }
    for (const el of document.querySelectorAll('[placeholder]')) texts.push(el.getAttribute('placeholder'));
    for (const el of document.querySelectorAll('[title]')) texts.push(el.getAttribute('title'));
    // Pseudo-element texts of the style sheet and the password mask.
    texts.push('Вкл', 'Выкл', '…', '•');
    const ctx = document.createElement('canvas').getContext('2d');
    const width = (ch, generic) => { ctx.font = `16px RuneClient, ${generic}`; return ctx.measureText(ch).width; };
    const missing = new Set();
    for (const t of texts) {
      for (const ch of t) {
        if (ch === ' ' || ch === '\n' || ch === '\t') continue;
        if (width(ch, 'monospace') !== width(ch, 'serif') || width(ch, 'monospace') % 2 !== 0) missing.add(ch);
      }
    }
    return { wrongFamily, missing: Array.from(missing), count: texts.length };
  });
  assert.deepEqual(report.wrongFamily, []);
  assert.deepEqual(report.missing, []);
  assert.ok(report.count > 80, `${report.count} texts seen`);
  // The check does tell a missing character: "×" is not in the font.
  assert.ok(await page.evaluate(() => {
    const ctx = document.createElement('canvas').getContext('2d');
    ctx.font = '16px RuneClient, monospace';
    const a = ctx.measureText('×').width;
    ctx.font = '16px RuneClient, serif';
    return a !== ctx.measureText('×').width;
  }));
  await page.close();
});
