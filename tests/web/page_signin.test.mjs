// The launcher page against a stub bridge: start-up, sign-in and sign-out, the server list and
// its information dialog.
import test from 'node:test';
import assert from 'node:assert/strict';
import {
  useLauncher, settle, calls, answer, reject, emit, pending, text, isHidden, openOverlays,
  activeScreen, clickAt, until, keyCancelled, TO_LOGIN, TO_MENU, BOOT, loginResult, profile
} from './support/launcher.mjs';

const launcher = useLauncher(test);

const names = async (page) => (await calls(page)).filter((c) => c.kind === 'invoke').map((c) => c.name);
const focused = (page) => page.evaluate(() => document.activeElement && document.activeElement.id);

test('start-up paths', async (t) => {
  const cases = [
    {
      name: 'boot refused with a command error: its message, and nothing follows',
      rules: { ...TO_LOGIN, boot: { reject: { code: 'internal', message: 'Внутренняя ошибка: диск' } } },
      screen: 'screen-loading', loading: 'Внутренняя ошибка: диск', calls: ['boot']
    },
    {
      name: 'boot refused by the shell with plain text: the fallback',
      rules: { ...TO_LOGIN, boot: { reject: 'not found' } },
      screen: 'screen-loading', loading: 'Ошибка запуска.', calls: ['boot']
    },
    {
      name: 'no saved account: the form, focus on the user name',
      rules: TO_LOGIN,
      screen: 'screen-login', calls: ['boot', 'get_settings', 'check_update', 'auto_login'],
      focus: 'login-username', username: '', remember: true, error: null
    },
    {
      name: 'a saved user name: filled in, focus on the password, remember as stored',
      rules: { ...TO_LOGIN, boot: { value: { ...BOOT, savedUsername: 'Старый', remember: false } } },
      screen: 'screen-login', focus: 'login-password', username: 'Старый', remember: false, error: null
    },
    {
      name: 'automatic sign-in refused with a message: the message under the form',
      rules: { ...TO_LOGIN, auto_login: { reject: { code: 'session_expired', message: 'Сессия истекла.' } } },
      screen: 'screen-login', error: 'Сессия истекла.'
    },
    {
      name: 'automatic sign-in refused without a message: no error line',
      rules: { ...TO_LOGIN, auto_login: { reject: 'broken' } },
      screen: 'screen-login', error: null
    },
    {
      name: 'automatic sign-in succeeds: the menu with the player',
      rules: TO_MENU,
      screen: 'screen-menu', calls: ['boot', 'get_settings', 'check_update', 'auto_login', 'player_skin'],
      rows: 2, player: 'Player'
    }
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = await launcher(c.rules);
      assert.equal(await activeScreen(page), c.screen);
      if (c.loading) assert.equal(await text(page, '#loading-text'), c.loading);
      if (c.calls) assert.deepEqual(await names(page), c.calls);
      if (c.focus) assert.equal(await focused(page), c.focus);
      if (c.username !== undefined) assert.equal(await page.inputValue('#login-username'), c.username);
      if (c.remember !== undefined) assert.equal(await page.isChecked('#login-remember'), c.remember);
      if (c.error !== undefined) {
        assert.equal(await isHidden(page, '#login-error'), c.error === null);
        if (c.error) assert.equal(await text(page, '#login-error'), c.error);
      }
      if (c.rows !== undefined) assert.equal(await page.locator('.srv').count(), c.rows);
      if (c.player) {
        assert.equal(await text(page, '#player-name'), c.player);
        assert.equal(await isHidden(page, '#player'), false);
        assert.equal(await page.evaluate(() => document.body.classList.contains('bg-menu')), true);
      } else {
        assert.equal(await isHidden(page, '#player'), true);
      }
      await page.close();
    });
  }
});

test('the debug flag at start-up shows the console button', async () => {
  for (const debug of [true, false]) {
    const page = await launcher({ ...TO_MENU, get_settings: { value: { debug } } });
    assert.equal(await isHidden(page, '#btn-console'), !debug);
    await page.close();
  }
});

test('sign-in', async (t) => {
  const cases = [
    { name: 'user name of spaces', user: '   ', pass: 'x', error: 'Введите логин и пароль.', sent: null },
    { name: 'empty password', user: 'Player', pass: '', error: 'Введите логин и пароль.', sent: null },
    {
      name: 'trimmed user name, password as typed, remember as a boolean',
      user: '  Player ', pass: ' p w ', sent: { username: 'Player', password: ' p w ', remember: true },
      outcome: { value: loginResult(1) }, screen: 'screen-menu', passAfter: ''
    },
    {
      name: 'remember off', user: 'Player', pass: 'p', untick: true,
      sent: { username: 'Player', password: 'p', remember: false }, outcome: { value: loginResult(0) }, screen: 'screen-menu'
    },
    {
      name: 'refused with a message: shown, the password stays',
      user: 'Player', pass: 'bad', sent: { username: 'Player', password: 'bad', remember: true },
      outcome: { reject: { code: 'bad_credentials', message: 'Неверный логин или пароль.' } },
      error: 'Неверный логин или пароль.', screen: 'screen-login', passAfter: 'bad'
    },
    {
      name: 'refused without a message: the fallback',
      user: 'Player', pass: 'bad', sent: { username: 'Player', password: 'bad', remember: true },
      outcome: { reject: 'invalid args' }, error: 'Не удалось войти.', screen: 'screen-login'
    }
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = await launcher(TO_LOGIN);
      await page.fill('#login-username', c.user);
      await page.fill('#login-password', c.pass);
      if (c.untick) await clickAt(page, '.check');
      await page.press('#login-password', 'Enter');
      await settle(page);
      const sent = (await calls(page, 'login')).map((x) => x.args);
      if (!c.sent) {
        assert.deepEqual(sent, []);
      } else {
        assert.deepEqual(sent, [c.sent]);
        // Busy while the core works: a second submit sends nothing.
        assert.equal(await page.evaluate(() => document.getElementById('login-submit').classList.contains('is-busy')), true);
        await page.evaluate(() => document.getElementById('screen-login').requestSubmit());
        assert.equal((await calls(page, 'login')).length, 1);
        if ('reject' in c.outcome) await reject(page, 'login', c.outcome.reject);
        else await answer(page, 'login', c.outcome.value);
        assert.equal(await page.evaluate(() => document.getElementById('login-submit').disabled), false);
        assert.equal(await activeScreen(page), c.screen);
      }
      if (c.error) {
        assert.equal(await text(page, '#login-error'), c.error);
        assert.equal(await isHidden(page, '#login-error'), false);
      }
      if (c.passAfter !== undefined) assert.equal(await page.inputValue('#login-password'), c.passAfter);
      await page.close();
    });
  }
});

test('sign-out: waits for the core, keeps the user name, focus on the password; a failure changes nothing', async () => {
  for (const outcome of [{ value: null }, { reject: { code: 'network', message: 'x' } }]) {
    const page = await launcher({ ...TO_LOGIN, boot: { value: { ...BOOT, savedUsername: 'Player' } }, auto_login: { value: loginResult(2) } });
    await clickAt(page, '#btn-logout');
    assert.equal(await activeScreen(page), 'screen-menu');
    if ('reject' in outcome) await reject(page, 'logout', outcome.reject);
    else await answer(page, 'logout', null);
    assert.equal(await activeScreen(page), 'screen-login');
    assert.equal(await page.inputValue('#login-username'), 'Player');
    assert.equal(await focused(page), 'login-password');
    assert.equal(await isHidden(page, '#player'), true);
    assert.equal(await page.evaluate(() => document.body.classList.contains('bg-menu')), false);
    await page.close();
  }
});

test('sign-out is ignored during a launch', async () => {
  const page = await launcher(TO_MENU);
  await clickAt(page, '.srv');
  await clickAt(page, '#btn-logout');
  assert.deepEqual((await calls(page, 'logout')), []);
  await page.close();
});

// A skin of 64 x 64 whose face is one colour and whose hat layer is empty.
function skinUrl(page, colour) {
  return page.evaluate((c) => {
    const canvas = document.createElement('canvas');
    canvas.width = 64;
    canvas.height = 64;
    const ctx = canvas.getContext('2d');
    ctx.fillStyle = c;
    ctx.fillRect(8, 8, 8, 8);
    return canvas.toDataURL('image/png');
  }, colour);
}

const headPixel = (page, x, y) => page.evaluate(([px, py]) => Array.from(
  document.getElementById('player-head').getContext('2d').getImageData(px, py, 1, 1).data), [x, y]);

test('the head: placeholder at once, then the skin; an answer from an earlier sign-in is dropped', async () => {
  const page = await launcher({ ...TO_LOGIN, auto_login: { value: loginResult(1) }, player_skin: { hold: true } });
  // The hooded placeholder: hood in the corner, face colour in the middle.
  assert.deepEqual(await headPixel(page, 0, 0), [0x2a, 0x3a, 0x44, 255]);
  assert.deepEqual(await headPixel(page, 3, 3), [0xc8, 0xa0, 0x78, 255]);
  const red = await skinUrl(page, '#ff0000');
  const blue = await skinUrl(page, '#0000ff');
  // Sign out and in as someone else while the first skin is still on its way.
  await clickAt(page, '#btn-logout');
  await answer(page, 'logout', null);
  await page.fill('#login-username', 'Other');
  await page.fill('#login-password', 'p');
  await page.press('#login-password', 'Enter');
  await answer(page, 'login', { ...loginResult(1), user: { username: 'Other', uuid: 'u2' } });
  assert.deepEqual((await pending(page)).filter((n) => n === 'player_skin').length, 2);
  // Every image the page starts loading from now on.
  await page.evaluate(() => {
    window.loads = [];
    const src = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, 'src');
    Object.defineProperty(HTMLImageElement.prototype, 'src', {
      get() { return src.get.call(this); },
      set(v) { window.loads.push(v); src.set.call(this, v); }
    });
  });
  await answer(page, 'player_skin', red);     // the first sign-in's answer: no image loads
  assert.deepEqual(await page.evaluate((u) => window.loads.filter((l) => l === u).length, red), 0);
  assert.deepEqual(await headPixel(page, 3, 3), [0xc8, 0xa0, 0x78, 255]);
  await answer(page, 'player_skin', blue);
  await until(page, () => document.getElementById('player-head').getContext('2d').getImageData(3, 3, 1, 1).data[2] === 255, null, 'the blue face');
  assert.deepEqual(await headPixel(page, 0, 0), [0, 0, 255, 255]);
  assert.equal(await text(page, '#player-name'), 'Other');
  await page.close();
});

test('row state texts', async (t) => {
  const cases = [
    { name: 'up with a limit', servers: [{ name: 'a', online: 11, max: 100, up: true }], up: true, state: 'Онлайн - 11 / 100' },
    { name: 'down with a limit', servers: [{ name: 'a', online: 0, max: 50, up: false }], up: false, state: 'Закрыт - 0 / 50' },
    { name: 'up without a limit', servers: [{ name: 'a', online: 5, max: 0, up: true }], up: true, state: 'Онлайн' },
    { name: 'no servers', servers: [], up: false, state: 'Закрыт' },
    {
      name: 'only the first server counts',
      servers: [{ name: 'a', online: 1, max: 2, up: false }, { name: 'b', online: 9, max: 9, up: true }], up: false, state: 'Закрыт - 1 / 2'
    }
  ];
  const page = await launcher({ ...TO_MENU, auto_login: { value: loginResult(cases.length) } });
  await page.evaluate((list) => {
    list.forEach((servers, i) => { state.profiles[i].servers = servers; });
    renderServers();
  }, cases.map((c) => c.servers));
  for (const [i, c] of cases.entries()) {
    await t.test(c.name, async () => {
      const row = page.locator('.srv').nth(i);
      assert.equal((await row.locator('.srv__state').textContent()), c.state);
      assert.equal(await row.evaluate((el) => el.classList.contains('is-up')), c.up);
    });
  }
  await page.close();
});

test('server text goes in as text, never as markup; a uuid with a quote is found', async () => {
  const evil = '<b>x</b>"\'&';
  const p = {
    uuid: 'id"with<b>quote</b>',
    title: `T${evil}`,
    info: `I${evil}`,
    version: `V${evil}`,
    servers: [{ name: `N${evil}`, online: '<b>1</b>"', max: '<i>2</i>', up: true }]
  };
  const page = await launcher({ ...TO_MENU, auto_login: { value: { user: { username: `U${evil}`, uuid: `Q${evil}` }, profiles: [p], lastProfile: p.uuid } }, play: { hold: true } });
  assert.equal(await text(page, '.srv__name'), p.title);
  assert.equal(await text(page, '.srv__state'), 'Онлайн - <b>1</b>" / <i>2</i>');
  assert.equal(await text(page, '#player-name'), `U${evil}`);
  await clickAt(page, '.srv__info');
  assert.equal(await text(page, '#info-title'), p.title);
  assert.equal(await text(page, '#info-text'), p.info);
  assert.equal(await text(page, '#info-state'), `Онлайн - <b>1</b>" / <i>2</i> - Minecraft ${p.version}`);
  // No element was made from server text: the only bold parts are the page's own.
  assert.equal(await page.evaluate(() => document.querySelectorAll('#server-list i:not(.ico), #info-modal i:not(.ico)').length), 0);
  assert.equal(await page.evaluate(() => document.querySelectorAll('#server-list b, #info-state b').length), 2);
  await clickAt(page, '#info-play');
  assert.deepEqual((await calls(page, 'play')).map((c) => c.args), [{ profileUuid: p.uuid }]);
  assert.equal(await text(page, '#launch-server'), p.title);
  assert.equal(await page.evaluate(() => document.querySelector('.srv').classList.contains('is-active')), true);
  assert.equal(await text(page, '.srv__label'), 'Запуск…');
  await page.close();
});

test('the information dialog', async () => {
  const res = loginResult(2);
  res.profiles[1].info = '';
  const page = await launcher({ ...TO_MENU, auto_login: { value: res }, play: { hold: true } });
  await page.evaluate(() => openInfo('no such uuid'));
  assert.deepEqual(await openOverlays(page), []);
  await clickAt(page, '.srv:nth-child(2) .srv__info');
  assert.equal(await text(page, '#info-text'), 'Описание сервера пока не добавлено.');
  assert.equal(await page.evaluate(() => document.getElementById('info-play').disabled), false);
  assert.deepEqual(await calls(page, 'play'), []);  // the information button does not play
  await clickAt(page, '#info-close');
  assert.deepEqual(await openOverlays(page), []);
  // While a launch runs the dialog still opens, its play button disabled.
  await clickAt(page, '.srv');
  await emit(page, 'launch:stage', { phase: 'running' });
  await page.clock.runFor(1000);
  await clickAt(page, '.srv:nth-child(2) .srv__info');
  assert.deepEqual(await openOverlays(page), ['info-modal']);
  assert.equal(await page.evaluate(() => document.getElementById('info-play').disabled), true);
  await page.close();
});

test('rows: a click or Enter or space plays, nothing while busy', async (t) => {
  for (const how of ['click', 'Enter', ' ']) {
    await t.test(JSON.stringify(how), async () => {
      const page = await launcher({ ...TO_MENU, play: { hold: true } });
      const second = profile(2).uuid;
      if (how === 'click') {
        await clickAt(page, '.srv:nth-child(2) .srv__name');
      } else {
        await page.focus('.srv:nth-child(2)');
        assert.equal(await keyCancelled(page, '.srv:nth-child(2)', { key: how }), true);
        await settle(page);
      }
      assert.deepEqual((await calls(page, 'play')).map((c) => c.args), [{ profileUuid: second }]);
      // Busy: neither a click nor a key starts another launch.
      await clickAt(page, '.srv:nth-child(1) .srv__name');
      await page.focus('.srv:nth-child(1)');
      await keyCancelled(page, '.srv:nth-child(1)', { key: 'Enter' });
      await settle(page);
      assert.equal((await calls(page, 'play')).length, 1);
      const classes = await page.evaluate(() => Array.from(document.querySelectorAll('.srv')).map((r) => r.className));
      assert.deepEqual(classes, ['mbtn srv is-up is-disabled', 'mbtn srv is-up is-disabled is-active']);
      await page.close();
    });
  }
});

test('refresh', async (t) => {
  const cases = [
    { name: 'new list', outcome: { value: [profile(7)] }, rows: 1, msg: null },
    { name: 'empty list', outcome: { value: [] }, rows: 0, msg: null, empty: true },
    { name: 'refused with a message', outcome: { reject: { code: 'network', message: 'Нет сети.' } }, rows: 2, msg: 'Нет сети.' },
    { name: 'refused without one', outcome: { reject: 'x' }, rows: 2, msg: 'Не удалось обновить список серверов.' }
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = await launcher({ ...TO_MENU, refresh_servers: c.outcome });
      await clickAt(page, '#btn-refresh');
      assert.equal(await page.locator('.srv').count(), c.rows);
      if (c.msg) {
        assert.deepEqual(await openOverlays(page), ['msg-modal']);
        assert.equal(await text(page, '#msg-text'), c.msg);
        assert.equal(await text(page, '#msg-title'), 'Ошибка');
        assert.equal(await focused(page), 'msg-ok');
      }
      if (c.empty) {
        assert.equal(await text(page, '#server-list'), 'Нет доступных серверов.');
        assert.equal(await isHidden(page, '#srv-bar'), true);
      }
      await page.close();
    });
  }
  await t.test('ignored while busy', async () => {
    const page = await launcher({ ...TO_MENU, play: { hold: true } });
    await clickAt(page, '.srv');
    await clickAt(page, '#btn-refresh');
    assert.deepEqual(await calls(page, 'refresh_servers'), []);
    await page.close();
  });
});

const scrollState = (page) => page.evaluate(() => {
  const list = document.getElementById('server-list');
  return { top: list.scrollTop, knob: parseFloat(document.querySelector('#srv-bar .sbar__knob').style.top || '0'), bar: !document.getElementById('srv-bar').hidden };
});

test('the server list scrolls a row at a time on the 2-pixel grid', async () => {
  const four = await launcher({ ...TO_MENU, auto_login: { value: loginResult(4) } });
  assert.equal(await four.evaluate(() => document.getElementById('server-list').getBoundingClientRect().height), 344);
  assert.equal((await scrollState(four)).bar, false);
  await four.close();

  const page = await launcher({ ...TO_MENU, auto_login: { value: loginResult(6) } });
  assert.deepEqual(await scrollState(page), { top: 0, knob: 0, bar: true });
  await page.mouse.move(500, 400);
  const seen = [];
  for (let i = 0; i < 3; i++) {
    await page.mouse.wheel(0, 100);
    await page.clock.runFor(1000);
    seen.push(await scrollState(page));
  }
  // 6 rows: two steps of 88 reach the last row; a third turn stays there.
  assert.deepEqual(seen.map((s) => s.top), [88, 176, 176]);
  const barHeight = await page.evaluate(() => document.getElementById('srv-bar').clientHeight);
  assert.equal(seen[2].knob, Math.round((barHeight - 52) / 2) * 2);
  for (const s of seen) assert.equal(s.knob % 2, 0);
  // The knob dragged to the middle glides to the nearest row.
  const knob = await page.evaluate(() => { const r = document.querySelector('#srv-bar .sbar__knob').getBoundingClientRect(); return { x: r.left + 10, y: r.top + 10 }; });
  await page.mouse.move(knob.x, knob.y);
  await page.mouse.down();
  await page.mouse.move(knob.x, knob.y - (barHeight - 52) * 0.45);
  await page.mouse.up();
  await page.clock.runFor(1000);
  assert.equal((await scrollState(page)).top, 88);
  // A press on the track below the knob steps down.
  const track = await page.evaluate(() => { const r = document.getElementById('srv-bar').getBoundingClientRect(); return { x: r.left + 10, y: r.bottom - 4 }; });
  await page.mouse.click(track.x, track.y);
  await page.clock.runFor(1000);
  assert.equal((await scrollState(page)).top, 176);
  await page.close();
});

test('the last profile is scrolled into view', async () => {
  const res = loginResult(6, { lastProfile: profile(6).uuid });
  const page = await launcher({ ...TO_MENU, auto_login: { value: res } });
  assert.equal((await scrollState(page)).top, 176);
  await page.close();
});
