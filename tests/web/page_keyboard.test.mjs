// The launcher page under the keyboard against a stub bridge: nothing under the topmost dialog
// or overlay can be reached and Tab goes round inside it, a dialog that opens beneath the topmost
// one leaves it the focus, a running update counts as busy, the server dialog's play button
// follows the launch, disabled buttons look disabled, the slider's knob lights for keyboard focus
// only, and "Запомнить меня" takes the focus.
import test from 'node:test';
import assert from 'node:assert/strict';
import {
  useLauncher, settle, calls, answer, emit, reject, openOverlays, clickAt, setRules, TO_LOGIN, TO_MENU, SETTINGS, profile
} from './support/launcher.mjs';

const launcher = useLauncher(test);

const OFFER = { version: '2.3.0', current: '2.2.1', size: 4194304, required: false };

// Presses keys one after the other ("Shift+Tab", " " for the space bar), letting the page react.
async function press(page, ...keys) {
  for (const key of keys) {
    await page.keyboard.press(key === ' ' ? 'Space' : key);
    await settle(page);
  }
}

// Focuses an element the way the keyboard leaves it, then presses Enter on it.
async function enterOn(page, selector) {
  await page.focus(selector);
  await press(page, 'Enter');
}

// Where the keyboard is: the focused control, the topmost open overlay, whether the focus is
// inside it, and every control outside it that the keyboard could still reach. Controls go by
// short names: ids, console tabs by filter, rows and their information buttons by profile number.
const where = (page) => page.evaluate(() => {
  const name = (el) => {
    if (!el || el === document.body) return 'body';
    if (el.id) return el.id;
    if (el.dataset.f) return 'tab:' + el.dataset.f;
    if (el.dataset.info) return 'info:' + el.dataset.info.slice(-1);
    if (el.dataset.uuid) return 'row:' + el.dataset.uuid.slice(-1);
    if (el.classList.contains('panel')) return 'panel';
    if (el.classList.contains('check')) return 'check';
    return el.tagName.toLowerCase();
  };
  const open = Array.from(document.querySelectorAll('.overlay')).filter((o) => !o.hidden);
  const top = open.length ? open[open.length - 1] : null;
  const outside = top === null ? [] : Array.from(document.querySelectorAll('a[href], button, input, [tabindex]'))
    .filter((el) => !top.contains(el) && el.tabIndex >= 0 && !el.disabled && el.getClientRects().length > 0
      && el.closest('[inert]') === null)
    .map(name);
  return {
    focus: name(document.activeElement),
    layers: { top: top && top.id, focusInside: top !== null && top.contains(document.activeElement), outside }
  };
});

const focused = async (page) => (await where(page)).focus;
const layers = async (page) => (await where(page)).layers;

const windowOps = async (page) => (await calls(page)).filter((c) => c.kind === 'window' && c.name !== 'startDragging');
const sent = async (page) => (await calls(page)).filter((c) => c.kind === 'invoke').map((c) => c.name);

// Every overlay and dialog, opened from the keyboard where a player can, with what lies inside
// it for Tab, a run of keys that once reached the layers beneath, and where the focus is then.
const SCENES = [
  {
    name: 'update progress',
    rules: { ...TO_MENU, check_update: { value: OFFER }, apply_update: { hold: true } },
    // The update dialog opens at start-up with the focus on "Обновить".
    open: (page) => press(page, 'Enter'),
    top: 'launch-overlay',
    controls: [],
    keys: ['Tab', 'Enter', 'Enter', 'Tab', 'Tab', 'Enter', 'Enter', ' ', 'Escape'],
    after: { overlays: ['launch-overlay'], focus: 'panel' }
  },
  {
    name: 'launch progress',
    rules: { ...TO_MENU, play: { hold: true } },
    open: (page) => enterOn(page, '.srv'),
    top: 'launch-overlay',
    controls: [],
    keys: ['Tab', 'Tab', 'Tab', 'Enter', 'Shift+Tab', 'Enter', ' ', 'Escape'],
    after: { overlays: ['launch-overlay'], focus: 'panel' }
  },
  {
    name: 'settings',
    rules: { ...TO_MENU, get_settings: { value: SETTINGS }, total_memory_mb: { value: 8192 }, play: { hold: true } },
    open: (page) => enterOn(page, '#btn-settings'),
    top: 'settings-modal',
    controls: ['settings-close', 'ram-slider', 'opt-fullscreen', 'opt-autoenter', 'opt-hide', 'opt-debug', 'settings-save'],
    // Back past the dialog's start: once that was the last row, and Enter launched under the dialog.
    keys: ['Shift+Tab', 'Shift+Tab', 'Enter', 'Escape'],
    after: { overlays: [], focus: 'btn-settings' }
  },
  {
    name: 'console',
    rules: { ...TO_MENU, get_settings: { value: { ...SETTINGS, debug: true } }, open_social: { value: null } },
    open: async (page) => {
      await page.evaluate(() => { navigator.clipboard.writeText = () => Promise.reject(new Error('refused')); });
      await enterOn(page, '#btn-console');
    },
    top: 'console',
    controls: ['tab:all', 'tab:warn', 'tab:err', 'con-search', 'con-close', 'con-copy', 'con-log', 'con-dir'],
    // A filter, then "Копировать" (the clipboard refuses: the copy goes through a text area).
    keys: ['Tab', 'Tab', 'Enter', 'Tab', 'Tab', 'Tab', 'Tab', 'Enter', 'Escape'],
    after: { overlays: [], focus: 'btn-console' }
  },
  {
    name: 'server dialog',
    rules: { ...TO_MENU, play: { hold: true } },
    open: (page) => enterOn(page, '.srv:nth-child(2) .srv__info'),
    top: 'info-modal',
    controls: ['info-close', 'info-play'],
    keys: ['Tab', 'Enter'],
    after: { overlays: [], focus: 'info:2' }
  },
  {
    name: 'message box',
    rules: { ...TO_MENU, refresh_servers: { reject: { code: 'network', message: 'Нет сети.' } } },
    open: (page) => enterOn(page, '#btn-refresh'),
    top: 'msg-modal',
    controls: ['msg-ok'],
    keys: ['Tab', 'Tab', 'Enter'],
    after: { overlays: [], focus: 'btn-refresh' }
  },
  {
    name: 'update dialog',
    rules: { ...TO_MENU, check_update: { value: OFFER } },
    // Open from start-up; again through the update button.
    open: (page, again) => (again ? enterOn(page, '#btn-update') : settle(page)),
    top: 'upd-modal',
    controls: ['upd-go', 'upd-later'],
    keys: ['Tab', 'Tab', 'Tab', 'Enter'],
    after: { overlays: [], focus: 'body' }
  }
];

test('under every dialog and overlay nothing can be reached; Tab goes round inside it', async (t) => {
  for (const c of SCENES) {
    await t.test(c.name, async (t2) => {
      const page = await launcher(c.rules);
      await c.open(page, false);
      const before = await sent(page);

      await t2.test('everything beneath is out of reach, the focus is inside', async () => {
        assert.deepEqual(await layers(page), { top: c.top, focusInside: true, outside: [] });
      });

      await t2.test('keys that once reached beneath: ' + c.keys.join(' '), async () => {
        await press(page, ...c.keys);
        assert.deepEqual(await windowOps(page), [], 'no window operation');
        const now = await sent(page);
        assert.deepEqual(now.slice(0, before.length), before);
        assert.deepEqual(now.slice(before.length), [], 'nothing sent by the keys');
        assert.deepEqual(await openOverlays(page), c.after.overlays);
        assert.equal(await focused(page), c.after.focus);
      });

      if (c.after.overlays.length === 0) await c.open(page, true);

      for (const [key, order] of [['Tab', c.controls], ['Shift+Tab', c.controls.slice().reverse()]]) {
        await t2.test(key + ' goes round inside', async () => {
          let previous = await focused(page);
          for (let i = 0; i < 2 * order.length + 2; i++) {
            await press(page, key);
            const now = await focused(page);
            if (order.length === 0) {
              assert.equal(now, 'panel');
            } else {
              const at = order.indexOf(previous);
              assert.equal(now, order[at < 0 ? 0 : (at + 1) % order.length], `${key} from ${previous}`);
            }
            previous = now;
          }
          assert.deepEqual(await layers(page), { top: c.top, focusInside: true, outside: [] });
        });
      }
      await page.close();
    });
  }
});

test('a form that appears under a dialog gets its focus once the dialog closes', async () => {
  const page = await launcher({ ...TO_LOGIN, check_update: { value: OFFER }, auto_login: { hold: true }, login: { hold: true } });
  assert.deepEqual(await layers(page), { top: 'upd-modal', focusInside: true, outside: [] });
  await answer(page, 'auto_login', null);
  assert.equal(await page.evaluate(() => document.querySelector('.screen.is-active').id), 'screen-login');
  assert.equal(await focused(page), 'upd-go', 'the dialog keeps the focus');
  await press(page, 'Escape');
  assert.deepEqual(await openOverlays(page), []);
  assert.equal(await focused(page), 'login-username');
  await page.keyboard.type('Player');
  await press(page, 'Tab');
  await page.keyboard.type('secret');
  await press(page, 'Enter');
  assert.deepEqual((await calls(page, 'login')).map((c) => c.args), [{ username: 'Player', password: 'secret', remember: true }]);
  await page.close();
});

// A dialog that opens beneath the topmost one, as answers and events can order them: the focus
// stays in the topmost, whose keys act there; each dialog that becomes topmost then gets the
// focus it would have had ("panel": a dialog without a control of its own). Each step: the keys,
// then the open overlays and the focused control.
const DEBUG = { ...SETTINGS, debug: true };
const SETTINGS_ON_THEIR_WAY = async (page) => {
  await setRules(page, { get_settings: { hold: true } });
  await enterOn(page, '#btn-settings');
};
const GAME_RUNNING = async (page) => {
  await enterOn(page, '.srv');
  await emit(page, 'launch:stage', { phase: 'running' });
  await page.clock.runFor(1000);
};
const GAME_FAILED = { code: 1, cause: null, hint: null, hasLog: false };
const BENEATH = [
  {
    name: 'the update offer under the message of a refused refresh',
    rules: { ...TO_MENU, check_update: { hold: true }, apply_update: { hold: true },
      refresh_servers: { reject: { code: 'network', message: 'Нет сети.' } } },
    open: async (page) => {
      await enterOn(page, '#btn-refresh');
      await answer(page, 'check_update', OFFER);
    },
    opened: [['upd-modal', 'msg-modal'], 'msg-ok'],
    steps: [[['Enter'], ['upd-modal'], 'upd-go'], [[' '], ['launch-overlay'], 'panel']],
    sends: ['apply_update']
  },
  {
    name: 'the console under the message of a game that failed within 900 ms of running',
    rules: { ...TO_MENU, get_settings: { value: DEBUG }, play: { value: null } },
    open: async (page) => {
      await enterOn(page, '.srv');
      await emit(page, 'launch:stage', { phase: 'running' });
      await emit(page, 'launch:exit', GAME_FAILED);
      await page.clock.runFor(1000);
    },
    opened: [['console', 'msg-modal'], 'msg-ok'],
    steps: [[[' '], ['console'], 'panel'], [['Tab', 'Tab', 'Enter'], ['console'], 'tab:warn']],
    sends: []
  },
  {
    name: 'the settings under the message of a game that ended while they were on their way',
    rules: { ...TO_MENU, play: { value: null }, total_memory_mb: { value: 8192 } },
    open: async (page) => {
      await GAME_RUNNING(page);
      await SETTINGS_ON_THEIR_WAY(page);
      await emit(page, 'launch:exit', GAME_FAILED);
      await answer(page, 'get_settings', SETTINGS);
    },
    opened: [['settings-modal', 'msg-modal'], 'msg-ok'],
    steps: [[['Enter'], ['settings-modal'], 'panel']],
    sends: []
  },
  {
    name: 'the settings under an update offer that came first',
    rules: { ...TO_MENU, check_update: { hold: true }, total_memory_mb: { value: 8192 } },
    open: async (page) => {
      await SETTINGS_ON_THEIR_WAY(page);
      await answer(page, 'check_update', OFFER);
      await answer(page, 'get_settings', SETTINGS);
    },
    opened: [['settings-modal', 'upd-modal'], 'upd-go'],
    steps: [[['Tab', ' '], ['settings-modal'], 'panel']],
    sends: []
  },
  {
    name: 'the console under an update offer that came during the launch',
    rules: { ...TO_MENU, get_settings: { value: DEBUG }, check_update: { hold: true }, play: { value: null } },
    open: async (page) => {
      await enterOn(page, '.srv');
      await answer(page, 'check_update', OFFER);
      await emit(page, 'launch:stage', { phase: 'running' });
      await page.clock.runFor(1000);
    },
    opened: [['console', 'upd-modal'], 'upd-go'],
    // "Обновить" while the game runs: the message, then back to the offer, then "Позже".
    steps: [
      [['Enter'], ['console', 'upd-modal', 'msg-modal'], 'msg-ok'],
      [['Enter'], ['console', 'upd-modal'], 'upd-go'],
      [['Escape'], ['console'], 'panel']
    ],
    sends: []
  },
  {
    name: 'the settings under the console opened while they were on their way',
    rules: { ...TO_MENU, get_settings: { value: DEBUG }, total_memory_mb: { value: 8192 } },
    open: async (page) => {
      await SETTINGS_ON_THEIR_WAY(page);
      await enterOn(page, '#btn-console');
      await answer(page, 'get_settings', DEBUG);
    },
    opened: [['settings-modal', 'console'], 'panel'],
    steps: [[['Escape'], ['settings-modal'], 'panel']],
    sends: []
  }
];

test('a dialog that opens beneath the topmost one leaves it the focus until it is topmost itself', async (t) => {
  for (const c of BENEATH) {
    await t.test(c.name, async () => {
      const page = await launcher(c.rules);
      await c.open(page);
      const before = await sent(page);
      const [overlays, focus] = c.opened;
      assert.deepEqual(await openOverlays(page), overlays);
      assert.deepEqual(await layers(page), { top: overlays[overlays.length - 1], focusInside: true, outside: [] });
      assert.equal(await focused(page), focus);
      for (const [keys, after, then] of c.steps) {
        await press(page, ...keys);
        assert.deepEqual(await openOverlays(page), after, keys.join(' '));
        assert.equal(await focused(page), then, keys.join(' '));
        assert.deepEqual(await layers(page), { top: after[after.length - 1], focusInside: true, outside: [] });
      }
      assert.deepEqual((await sent(page)).slice(before.length), c.sends);
      await page.close();
    });
  }
});

test('a running update counts as busy: no launch and no second update', async () => {
  const page = await launcher({ ...TO_MENU, check_update: { hold: true }, apply_update: { hold: true }, play: { hold: true } });
  await page.focus('.srv');
  await answer(page, 'check_update', OFFER);
  assert.equal(await focused(page), 'upd-go');
  await press(page, 'Enter');
  assert.deepEqual(await openOverlays(page), ['launch-overlay']);
  // What the rows and the update button would do if anything reached them.
  await page.evaluate(() => {
    play(state.profiles[0].uuid);
    document.getElementById('upd-go').click();
    document.querySelector('.srv').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  });
  await settle(page);
  assert.deepEqual(await sent(page).then((s) => s.filter((n) => n === 'play' || n === 'apply_update')), ['apply_update']);
  assert.equal(await page.evaluate(() => document.getElementById('launch-title').textContent), 'Обновление лаунчера…');
  assert.deepEqual(await openOverlays(page), ['launch-overlay']);
  // A failed update is over: a launch can start again.
  await reject(page, 'apply_update', { code: 'network', message: 'Нет сети.' });
  await press(page, 'Enter');
  assert.deepEqual(await openOverlays(page), []);
  assert.equal(await focused(page), 'row:1', 'the focus is back where it was');
  await press(page, 'Enter');
  assert.deepEqual((await calls(page, 'play')).map((c) => c.args), [{ profileUuid: profile(1).uuid }]);
  await page.close();
});

test('"Играть" in the server dialog follows the launch state while the dialog is open', async () => {
  const page = await launcher({ ...TO_MENU, play: { value: null } });
  await enterOn(page, '.srv');
  await emit(page, 'launch:stage', { phase: 'running' });
  await page.clock.runFor(1000);
  await enterOn(page, '.srv:nth-child(2) .srv__info');
  assert.deepEqual(await openOverlays(page), ['info-modal']);
  const disabled = () => page.evaluate(() => document.getElementById('info-play').disabled);
  assert.equal(await disabled(), true);
  await emit(page, 'launch:exit', { code: 0, cause: null, hint: null, hasLog: false });
  assert.equal(await disabled(), false);
  await press(page, 'Tab', 'Tab');
  assert.equal(await focused(page), 'info-play');
  await press(page, 'Enter');
  assert.deepEqual((await calls(page, 'play')).map((c) => c.args), [{ profileUuid: profile(1).uuid }, { profileUuid: profile(2).uuid }]);
  assert.deepEqual(await openOverlays(page), ['launch-overlay']);
  await page.close();
});

// The filter over a button's sprite and text.
const filterOf = (page, selector) => page.evaluate((s) => getComputedStyle(document.querySelector(s)).filter, selector);

test('a disabled button looks disabled', async (t) => {
  const cases = [
    {
      name: '"Играть" of the server dialog while a game runs',
      rules: { ...TO_MENU, play: { value: null } },
      button: '#info-play',
      enabled: (page) => enterOn(page, '.srv .srv__info'),
      disabled: async (page) => {
        await press(page, 'Escape');
        await enterOn(page, '.srv');
        await emit(page, 'launch:stage', { phase: 'running' });
        await page.clock.runFor(1000);
        await enterOn(page, '.srv .srv__info');
      }
    },
    {
      name: '"Войти в аккаунт" while signing in',
      rules: { ...TO_LOGIN, login: { hold: true } },
      button: '#login-submit',
      enabled: (page) => settle(page),
      disabled: async (page) => {
        await page.fill('#login-username', 'Player');
        await page.fill('#login-password', 'secret');
        await press(page, 'Enter');
      }
    }
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = await launcher(c.rules);
      await c.enabled(page);
      assert.equal(await filterOf(page, c.button), 'none');
      await c.disabled(page);
      assert.equal(await page.evaluate((s) => document.querySelector(s).disabled, c.button), true);
      assert.match(await filterOf(page, c.button), /grayscale\(.*brightness\(/, 'greyed and dimmed');
      await page.close();
    });
  }
});

test('the slider\'s knob lights for hover, keyboard focus and drag, not after a press', async () => {
  const page = await launcher({ ...TO_MENU, get_settings: { value: SETTINGS }, total_memory_mb: { value: 8192 } });
  await enterOn(page, '#btn-settings');
  const knob = () => page.evaluate(() => getComputedStyle(document.querySelector('.range__knob')).backgroundImage.replace(/^.*\/(knob[^/]*\.png).*$/, '$1'));
  assert.equal(await knob(), 'knob.png');
  const box = await page.evaluate(() => document.getElementById('ram-slider').getBoundingClientRect().toJSON());
  await page.mouse.move(box.left + 60, box.top + 10);
  assert.equal(await knob(), 'knob_h.png', 'hover');
  await page.mouse.down();
  await page.mouse.move(box.left + 120, box.top + 10);
  assert.equal(await knob(), 'knob_h.png', 'drag');
  await page.mouse.up();
  await page.mouse.move(box.left + 60, box.top + 200);
  await settle(page);
  assert.equal(await focused(page), 'ram-slider');
  assert.equal(await knob(), 'knob.png', 'focused by the press, the pointer gone');
  await press(page, 'Shift+Tab', 'Tab');
  assert.equal(await focused(page), 'ram-slider');
  assert.equal(await knob(), 'knob_h.png', 'keyboard focus');
  await page.close();
});

test('"Запомнить меня" takes the focus and Space ticks it; the box stays hidden', async () => {
  const page = await launcher({ ...TO_LOGIN, login: { hold: true } });
  assert.equal(await focused(page), 'login-username');
  await page.keyboard.type('Player');
  await press(page, 'Tab');
  assert.equal(await focused(page), 'login-password');
  await page.keyboard.type('secret');
  await press(page, 'Tab');
  assert.equal(await focused(page), 'check');
  const ticked = () => page.evaluate(() => document.getElementById('login-remember').checked);
  assert.equal(await ticked(), true);
  await press(page, ' ');
  assert.equal(await ticked(), false);
  await press(page, ' ', ' ');
  assert.equal(await ticked(), false);
  assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('login-remember')).display), 'none');
  await press(page, 'Shift+Tab', 'Enter');
  assert.deepEqual((await calls(page, 'login')).map((c) => c.args), [{ username: 'Player', password: 'secret', remember: false }]);
  // The pointer still ticks it through the label.
  await clickAt(page, '.check');
  assert.equal(await ticked(), true);
  await page.close();
});
