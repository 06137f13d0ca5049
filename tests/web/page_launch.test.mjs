// The launcher page against a stub bridge: a launch from the row to the game's end, its texts
// and numbers, the 900 ms hand-over to the game, and the launcher's update offer.
import test from 'node:test';
import assert from 'node:assert/strict';
import {
  useLauncher, settle, calls, answer, reject, emit, text, isHidden, openOverlays, clickAt, consoleDrawn,
  TO_MENU, SETTINGS, profile
} from './support/launcher.mjs';

// Each page records what it asks of the background animation.
const launcher = useLauncher(test, (page) => page.evaluate(() => {
    window.bgCalls = [];
    for (const name of ['pause', 'sleep']) {
      const real = Bg[name];
      Bg[name] = (on) => { window.bgCalls.push([name, on]); real(on); };
    }
  }));

// What the progress overlay shows.
const progress = (page) => page.evaluate(() => ({
  shown: !document.getElementById('launch-overlay').hidden,
  title: document.getElementById('launch-title').textContent,
  pct: document.getElementById('launch-pct').textContent,
  bar: document.getElementById('launch-bar').style.width,
  detail: document.getElementById('launch-detail').textContent
}));

const labels = (page) => page.evaluate(() => Array.from(document.querySelectorAll('.srv')).map((r) => ({
  label: r.querySelector('.srv__label').textContent,
  disabled: r.classList.contains('is-disabled'),
  active: r.classList.contains('is-active')
})));

test('byte counts: a decimal point in any locale', async (t) => {
  const page = await launcher(TO_MENU);
  assert.equal(await page.evaluate(() => (1.5).toLocaleString()), '1,5', 'the page runs in a comma locale');
  const cases = [
    [0, '0 КБ'], [511, '0 КБ'], [512, '1 КБ'], [1023, '1 КБ'], [1024, '1 КБ'], [1048575, '1024 КБ'],
    [1048576, '1.0 МБ'], [157286400, '150.0 МБ'], [1073741823, '1024.0 МБ'], [1073741824, '1.00 ГБ'],
    [5905580032, '5.50 ГБ'], [1099511627776, '1024.00 ГБ']
  ];
  for (const [n, want] of cases) {
    await t.test(String(n), async () => {
      assert.equal(await page.evaluate((v) => fmtBytes(v), n), want);
    });
  }
  await page.close();
});

test('a launch: stages, texts, rows and the hand-over to the game', async (t) => {
  const page = await launcher({ ...TO_MENU, play: { hold: true } });
  const uuid = profile(1).uuid;
  await clickAt(page, '.srv');
  const steps = [
    {
      name: 'the press: busy rows, the overlay at 0 %',
      check: async () => {
        assert.deepEqual((await calls(page, 'play')).map((c) => c.args), [{ profileUuid: uuid }]);
        assert.deepEqual(await progress(page), { shown: true, title: 'Проверка файлов…', pct: '0%', bar: '0%', detail: '' });
        assert.equal(await text(page, '#launch-server'), 'Сервер 1');
        assert.deepEqual(await labels(page), [
          { label: 'Запуск…', disabled: true, active: true }, { label: 'Играть', disabled: true, active: false }]);
      }
    },
    { name: 'checking nothing yet', stage: { phase: 'checking', doneFiles: 0, totalFiles: 0 }, want: ['Проверка файлов…', '0%', ''] },
    { name: 'checking a third', stage: { phase: 'checking', doneFiles: 1, totalFiles: 3 }, want: ['Проверка файлов…', '33%', '1 / 3 файлов'] },
    {
      name: 'downloading by bytes',
      stage: { phase: 'downloading', doneFiles: 120, totalFiles: 431, doneBytes: 157286400, totalBytes: 419430400 },
      want: ['Загрузка обновлений…', '37%', '120 / 431 файлов - 150.0 МБ из 400.0 МБ']
    },
    {
      name: 'downloading empty files: by count',
      stage: { phase: 'downloading', doneFiles: 3, totalFiles: 4, doneBytes: 0, totalBytes: 0 },
      want: ['Загрузка обновлений…', '75%', '3 / 4 файлов - 0 КБ из 0 КБ']
    },
    {
      name: 'downloading nothing',
      stage: { phase: 'downloading', doneFiles: 0, totalFiles: 0, doneBytes: 0, totalBytes: 0 },
      want: ['Загрузка обновлений…', '0%', '0 / 0 файлов - 0 КБ из 0 КБ']
    },
    {
      name: 'more than all is 100 %',
      stage: { phase: 'downloading', doneFiles: 5, totalFiles: 4, doneBytes: 2048, totalBytes: 1024 },
      want: ['Загрузка обновлений…', '100%', '5 / 4 файлов - 2 КБ из 1 КБ']
    },
    { name: 'an unknown phase changes nothing', stage: { phase: 'flying' }, want: ['Загрузка обновлений…', '100%', '5 / 4 файлов - 2 КБ из 1 КБ'] },
    { name: 'starting', stage: { phase: 'starting' }, want: ['Запуск игры…', '100%', 'Подготовка Java…'] },
    {
      name: 'running: "В игре", background paused, the overlay stays for 900 ms',
      stage: { phase: 'running' }, want: ['Игра запущена', '100%', 'Можно свернуть лаунчер.'],
      check: async () => {
        await answer(page, 'play', null);
        assert.deepEqual((await labels(page))[0], { label: 'В игре', disabled: true, active: true });
        assert.deepEqual(await page.evaluate(() => window.bgCalls), [['pause', true]]);
        await page.clock.runFor(899);
        assert.equal((await progress(page)).shown, true);
        await page.clock.runFor(1);
        assert.equal((await progress(page)).shown, false);
        assert.deepEqual(await openOverlays(page), []);  // the console is off
      }
    },
    {
      name: 'the end with code 0: rows free again, no message',
      exit: { code: 0, cause: null, hint: null, hasLog: true },
      check: async () => {
        assert.deepEqual(await labels(page), [
          { label: 'Играть', disabled: false, active: false }, { label: 'Играть', disabled: false, active: false }]);
        assert.deepEqual(await openOverlays(page), []);
        assert.deepEqual(await page.evaluate(() => window.bgCalls), [['pause', true], ['pause', false]]);
        assert.equal(await page.evaluate(() => state.busy), false);
      }
    }
  ];
  for (const s of steps) {
    await t.test(s.name, async () => {
      if (s.stage) await emit(page, 'launch:stage', s.stage);
      if (s.exit) await emit(page, 'launch:exit', s.exit);
      if (s.want) {
        const p = await progress(page);
        assert.deepEqual([p.title, p.pct, p.detail], s.want);
        assert.equal(Math.floor(parseFloat(p.bar)) + '%', p.pct);
      }
      if (s.check) await s.check();
    });
  }
  await page.close();
});

test('the end of a game: messages', async (t) => {
  const cases = [
    { name: 'an error code with a cause', exit: { code: 1, cause: 'java.lang.OutOfMemory', hint: null, hasLog: true },
      text: 'Игра закрылась с ошибкой (код 1).\n\njava.lang.OutOfMemory', log: true },
    { name: 'the wait failed', exit: { code: -1, cause: null, hint: null, hasLog: false },
      text: 'Игра закрылась с ошибкой (код -1).', log: false },
    { name: 'an empty cause adds nothing', exit: { code: 137, cause: '', hint: null, hasLog: false },
      text: 'Игра закрылась с ошибкой (код 137).', log: false },
    { name: '"oom" wins over the cause', exit: { code: 1, cause: 'something', hint: 'oom', hasLog: true },
      text: 'Игре не хватило памяти. Выделите ей больше в настройках.', log: true },
    { name: '"heap"', exit: { code: 1, cause: 'x', hint: 'heap', hasLog: false },
      text: 'Система не дала игре столько памяти. Уменьшите память в настройках.', log: false },
    { name: 'a cause with markup stays text', exit: { code: 2, cause: '<b>bold</b>', hint: null, hasLog: false },
      text: 'Игра закрылась с ошибкой (код 2).\n\n<b>bold</b>', log: false }
  ];
  const page = await launcher({ ...TO_MENU, play: { value: null }, open_game_log: { value: null } });
  for (const c of cases) {
    await t.test(c.name, async () => {
      await clickAt(page, '.srv');
      await emit(page, 'launch:stage', { phase: 'running' });
      await emit(page, 'launch:exit', c.exit);
      assert.deepEqual(await openOverlays(page), ['msg-modal']);
      assert.equal(await text(page, '#msg-title'), 'Ошибка');
      assert.equal(await text(page, '#msg-text'), c.text);
      assert.equal(await page.evaluate(() => document.querySelectorAll('#msg-text *').length), 0);
      assert.equal(await isHidden(page, '#msg-log'), !c.log);
      if (c.log) {
        const before = (await calls(page, 'open_game_log')).length;
        await clickAt(page, '#msg-log');
        assert.deepEqual(await openOverlays(page), ['msg-modal']);
        assert.equal((await calls(page, 'open_game_log')).length, before + 1);
      }
      await clickAt(page, '#msg-ok');
      assert.deepEqual(await openOverlays(page), []);
      await page.clock.runFor(1000);
    });
  }
  await page.close();
});

test('a game that ends within 900 ms: the overlay stays hidden, the console still opens', async () => {
  const page = await launcher({ ...TO_MENU, play: { value: null }, get_settings: { value: { ...SETTINGS, debug: true } } });
  await clickAt(page, '.srv');
  await emit(page, 'launch:stage', { phase: 'running' });
  await page.clock.runFor(300);
  await emit(page, 'launch:exit', { code: 0, cause: null, hint: null, hasLog: true });
  assert.deepEqual(await openOverlays(page), []);
  await page.clock.runFor(600);
  assert.deepEqual(await openOverlays(page), ['console']);
  await page.close();
});

test('the timer of a quick game does not close the next launch\'s overlay', async () => {
  const page = await launcher({ ...TO_MENU, play: { value: null }, get_settings: { value: { ...SETTINGS, debug: true } } });
  await clickAt(page, '.srv');
  await emit(page, 'launch:stage', { phase: 'running' });
  await page.clock.runFor(200);
  await emit(page, 'launch:exit', { code: 0, cause: null, hint: null, hasLog: true });
  await page.clock.runFor(200);
  await clickAt(page, '.srv:nth-child(2)');
  await emit(page, 'launch:stage', { phase: 'checking', doneFiles: 1, totalFiles: 2 });
  await page.clock.runFor(1000);
  const p = await progress(page);
  assert.equal(p.shown, true);
  assert.equal(p.title, 'Проверка файлов…');
  assert.deepEqual(await openOverlays(page), ['launch-overlay']);
  await page.close();
});

test('a new launch clears the console; running opens it when debug is on', async () => {
  const page = await launcher({ ...TO_MENU, play: { value: null }, get_settings: { value: { ...SETTINGS, debug: true } } });
  await emit(page, 'game:log', ['old line']);
  await consoleDrawn(page);
  assert.equal(await text(page, '#con-count'), '1 строк');
  await clickAt(page, '.srv');
  assert.equal(await text(page, '#con-count'), '0 строк');
  assert.equal(await text(page, '#con-out'), '');
  await emit(page, 'game:log', ['a', 'b']);
  await emit(page, 'launch:stage', { phase: 'running' });
  await page.clock.runFor(900);
  assert.deepEqual(await openOverlays(page), ['console']);
  assert.equal(await text(page, '#con-count'), '2 строк');
  await page.close();
});

test('a refused launch', async (t) => {
  const offer = { version: '2.3.0', current: '2.2.1', size: 2097152, required: true };
  const cases = [
    { name: 'a command error: its message', checkUpdate: null, error: { code: 'busy', message: 'Лаунчер занят.' }, overlays: ['msg-modal'], msg: 'Лаунчер занят.' },
    { name: 'plain text: the fallback', checkUpdate: null, error: 'invalid args', overlays: ['msg-modal'], msg: 'Не удалось запустить игру.' },
    { name: 'update required with the offer known: the update dialog', checkUpdate: { value: offer }, dismissFirst: true,
      error: { code: 'update_required', message: 'Нужно обновить лаунчер.' }, overlays: ['upd-modal'] },
    { name: 'update required before the check answered: the core\'s message', checkUpdate: { hold: true },
      error: { code: 'update_required', message: 'Нужно обновить лаунчер.' }, overlays: ['msg-modal'], msg: 'Нужно обновить лаунчер.' },
    { name: 'update required with no offer: the core\'s message', checkUpdate: { value: null },
      error: { code: 'update_required', message: 'Нужно обновить лаунчер.' }, overlays: ['msg-modal'], msg: 'Нужно обновить лаунчер.' }
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = await launcher({ ...TO_MENU, check_update: c.checkUpdate || { value: null }, play: { hold: true } });
      // A required update's dialog is open from start-up; take it out of the way by hand.
      if (c.dismissFirst) await page.evaluate(() => { document.getElementById('upd-modal').hidden = true; });
      await clickAt(page, '.srv');
      await reject(page, 'play', c.error);
      assert.deepEqual(await openOverlays(page), c.overlays);
      if (c.msg) assert.equal(await text(page, '#msg-text'), c.msg);
      assert.deepEqual(await labels(page), [
        { label: 'Играть', disabled: false, active: false }, { label: 'Играть', disabled: false, active: false }]);
      assert.equal(await page.evaluate(() => state.busy), false);
      await page.close();
    });
  }
});

test('minimised: the background sleeps only for true', async () => {
  const page = await launcher(TO_MENU);
  for (const payload of [true, false, 'true', 1, null, true]) await emit(page, 'win:minimized', payload);
  assert.deepEqual(await page.evaluate(() => window.bgCalls), [
    ['sleep', true], ['sleep', false], ['sleep', false], ['sleep', false], ['sleep', false], ['sleep', true]]);
  await page.close();
});

test('the update offer', async (t) => {
  const base = { version: '2.3.0', current: '2.2.1', size: 48234496 };
  const cases = [
    { name: 'none', offer: { value: null }, button: false },
    { name: 'the check failed', offer: { reject: { code: 'network', message: 'x' } }, button: false },
    { name: 'optional', offer: { value: { ...base, required: false } }, button: true, later: true,
      text: 'Вышла версия 2.3.0 (46.0 МБ). Обновить сейчас? Лаунчер перезапустится сам.' },
    { name: 'required', offer: { value: { ...base, required: true } }, button: true, later: false,
      text: 'Версия 2.2.1 устарела. Чтобы играть, обновите лаунчер до 2.3.0 (46.0 МБ).' }
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = await launcher({ ...TO_MENU, check_update: c.offer });
      assert.equal(await isHidden(page, '#btn-update'), !c.button);
      if (!c.button) {
        assert.deepEqual(await openOverlays(page), []);
        await page.close();
        return;
      }
      assert.equal(await text(page, '#upd-btn-text'), 'Обновить до 2.3.0');
      assert.deepEqual(await openOverlays(page), ['upd-modal']);
      assert.equal(await text(page, '#upd-text'), c.text);
      assert.equal(await isHidden(page, '#upd-later'), !c.later);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'upd-go');
      await page.keyboard.press('Escape');
      await settle(page);
      assert.deepEqual(await openOverlays(page), c.later ? [] : ['upd-modal']);
      if (c.later) {
        await clickAt(page, '#btn-update');
        assert.deepEqual(await openOverlays(page), ['upd-modal']);
        await clickAt(page, '#upd-later');
        assert.deepEqual(await openOverlays(page), []);
        assert.equal(await isHidden(page, '#btn-update'), false);
      }
      await page.close();
    });
  }
});

test('update and error texts with markup stay text', async () => {
  const offer = { version: '<b>2.3</b>"', current: '<i>2.2</i>', size: 1024, required: true };
  const page = await launcher({ ...TO_MENU, check_update: { value: offer }, play: { reject: { code: 'busy', message: '<b>занят</b>"' } } });
  assert.equal(await text(page, '#upd-btn-text'), 'Обновить до <b>2.3</b>"');
  assert.equal(await text(page, '#upd-text'), 'Версия <i>2.2</i> устарела. Чтобы играть, обновите лаунчер до <b>2.3</b>" (1 КБ).');
  await page.evaluate(() => { document.getElementById('upd-modal').hidden = true; play(state.profiles[0].uuid); });
  await settle(page);
  assert.equal(await text(page, '#msg-text'), '<b>занят</b>"');
  assert.equal(await page.evaluate(() => document.querySelectorAll('#upd-modal b, #upd-modal i, #btn-update b, #msg-modal b').length), 0);
  await page.close();
});

test('the update can open over the loading screen', async () => {
  const offer = { version: '2.3.0', current: '2.2.1', size: 1, required: false };
  const page = await launcher({ ...TO_MENU, check_update: { value: offer }, auto_login: { hold: true } });
  assert.equal(await page.evaluate(() => document.querySelector('.screen.is-active').id), 'screen-loading');
  assert.deepEqual(await openOverlays(page), ['upd-modal']);
  await page.close();
});

test('applying the update', async (t) => {
  const offer = { value: { version: '2.3.0', current: '2.2.1', size: 4194304, required: false } };
  await t.test('while a game runs: a message, nothing sent', async () => {
    const page = await launcher({ ...TO_MENU, check_update: offer, play: { value: null } });
    await clickAt(page, '#upd-later');
    await clickAt(page, '.srv');
    await emit(page, 'launch:stage', { phase: 'running' });
    await page.clock.runFor(900);
    await clickAt(page, '#btn-update');
    await clickAt(page, '#upd-go');
    assert.deepEqual(await calls(page, 'apply_update'), []);
    assert.deepEqual(await openOverlays(page), ['upd-modal', 'msg-modal']);
    assert.equal(await text(page, '#msg-text'), 'Дождитесь запуска игры, затем обновите лаунчер.');
    await page.close();
  });
  const cases = [
    { name: 'success: restarting', outcome: { value: null }, after: { shown: true, title: 'Перезапуск…', pct: '100%', bar: '100%', detail: '' }, button: true },
    { name: 'withdrawn meanwhile: the offer is forgotten', outcome: { reject: { code: 'no_update', message: 'Обновление больше недоступно.' } },
      msg: 'Обновление больше недоступно.', button: false },
    { name: 'a failed download: the offer stays', outcome: { reject: { code: 'network', message: 'Нет сети.' } }, msg: 'Нет сети.', button: true },
    { name: 'plain text: the fallback', outcome: { reject: 'x' }, msg: 'Не удалось обновить лаунчер.', button: true }
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = await launcher({ ...TO_MENU, check_update: offer, apply_update: { hold: true } });
      await clickAt(page, '#upd-go');
      assert.deepEqual(await calls(page, 'apply_update'), [{ name: 'apply_update', args: undefined, kind: 'invoke' }]);
      assert.deepEqual(await progress(page), { shown: true, title: 'Обновление лаунчера…', pct: '0%', bar: '0%', detail: '' });
      assert.equal(await text(page, '#launch-server'), 'Quillmor Launcher');
      await emit(page, 'update:progress', { done: 1048576, total: 4194304 });
      assert.deepEqual(await progress(page), { shown: true, title: 'Обновление лаунчера…', pct: '25%', bar: '25%', detail: '1.0 МБ из 4.0 МБ' });
      await emit(page, 'update:progress', { done: 0, total: 0 });
      assert.deepEqual(await progress(page), { shown: true, title: 'Обновление лаунчера…', pct: '0%', bar: '0%', detail: '0 КБ из 0 КБ' });
      if ('reject' in c.outcome) await reject(page, 'apply_update', c.outcome.reject);
      else await answer(page, 'apply_update', null);
      if (c.after) assert.deepEqual(await progress(page), c.after);
      if (c.msg) {
        assert.deepEqual(await openOverlays(page), ['msg-modal']);
        assert.equal(await text(page, '#msg-text'), c.msg);
      }
      assert.equal(await isHidden(page, '#btn-update'), !c.button);
      // Events and the answer travel apart: progress sent before the answer may come after it,
      // and then changes nothing (no "Обновление лаунчера…" over "Перезапуск…", no overlay
      // opened or changed over the message).
      const settled = async () => ({ progress: await progress(page), overlays: await openOverlays(page), msg: await text(page, '#msg-text') });
      const before = await settled();
      await emit(page, 'update:progress', { done: 419431, total: 4194304 });
      assert.deepEqual(await settled(), before, 'a late progress event');
      await page.close();
    });
  }
});

test('a failed update\'s late progress leaves the next launch\'s overlay alone', async () => {
  const offer = { version: '2.3.0', current: '2.2.1', size: 4194304, required: false };
  const page = await launcher({ ...TO_MENU, check_update: { value: offer }, apply_update: { hold: true }, play: { hold: true } });
  await clickAt(page, '#upd-go');
  await reject(page, 'apply_update', { code: 'network', message: 'Нет сети.' });
  await clickAt(page, '#msg-ok');
  await clickAt(page, '.srv');
  const launching = { shown: true, title: 'Проверка файлов…', pct: '0%', bar: '0%', detail: '' };
  assert.deepEqual(await progress(page), launching);
  await emit(page, 'update:progress', { done: 4194304, total: 4194304 });
  assert.deepEqual(await progress(page), launching);
  assert.equal(await text(page, '#launch-server'), profile(1).title);
  await page.close();
});
