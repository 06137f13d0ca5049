// Screenshots of every screen and overlay of the launcher page, for people to look at, and a
// contact sheet of them: build/page-screens/ (or $QUILLMOR_SCREENS_DIR).
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { REPO_DIR } from './support/paths.mjs';
import { WAIT_SECONDS } from './support/browser.mjs';
import {
  useLauncher, clickAt, until, answer, reject, emit, settle, TO_LOGIN, TO_MENU, BOOT, loginResult,
  profile, SETTINGS
} from './support/launcher.mjs';

const OUT = process.env.QUILLMOR_SCREENS_DIR || path.join(REPO_DIR, 'build', 'page-screens');

const shots = [];
// Each page counts the files it is still fetching (an overlay's pictures load when it first
// opens); its clock runs a second first: the day picture faded, background frames.
const launcher = useLauncher(test, async (page) => {
  page.fetching = new Set();
  page.on('request', (r) => page.fetching.add(r));
  for (const done of ['requestfinished', 'requestfailed']) page.on(done, (r) => page.fetching.delete(r));
  await page.clock.runFor(1000);
});
fs.mkdirSync(OUT, { recursive: true });

// Waits until the page has every file it asked for, however slow the machine.
async function fetched(page) {
  const end = Date.now() + WAIT_SECONDS * 1000;
  while (page.fetching.size > 0) {
    if (Date.now() > end) throw new Error(`waited ${WAIT_SECONDS} s for the page's files`);
    await new Promise((ok) => setTimeout(ok, 25));
  }
}

async function shot(page, name) {
  await page.clock.runFor(300);
  await fetched(page);
  await page.mouse.move(1, 700);
  const file = path.join(OUT, `${name}.png`);
  await page.screenshot({ path: file });
  shots.push({ name, file });
}

const LOG_LINES = [
  '[лаунчер] Запуск Quillmor 1.20.1',
  '[12:00:01] [main/INFO]: Loading Minecraft 1.20.1',
  '[12:00:02] [main/WARN]: Missing sound for event: minecraft:item.goat_horn',
  '[12:00:03] [Render thread/ERROR]: Failed to load texture',
  'java.lang.IllegalStateException: broken',
  '\tat com.example.Foo.bar(Foo.java:10)',
  '\t... 12 more',
  '[12:00:04] [Server thread/INFO]: Done (1.2s)!'
];

test('every screen and overlay', async () => {
  let page = await launcher({ ...TO_LOGIN, boot: { hold: true } });
  await shot(page, '01-loading');
  await page.close();

  page = await launcher({ ...TO_LOGIN, boot: { value: { ...BOOT, savedUsername: 'Player' } },
    auto_login: { reject: { code: 'session_expired', message: 'Сессия истекла. Войдите снова.' } } });
  await page.fill('#login-password', 'secret');
  await shot(page, '02-login-error');
  // Signing in: the button busy and disabled (the sign-in waits for the test).
  await clickAt(page, '#login-submit');
  await shot(page, '16-login-busy');
  await page.close();

  // The keyboard's focus on "Запомнить меня".
  page = await launcher(TO_LOGIN);
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  await shot(page, '17-remember-focused');
  await page.close();

  const six = loginResult(6, { lastProfile: profile(2).uuid });
  six.profiles[1].servers = [];
  six.profiles[2].servers[0].up = false;
  page = await launcher({ ...TO_MENU, auto_login: { value: six }, play: { hold: true } });
  await shot(page, '03-menu-six');
  await clickAt(page, '[data-info="' + six.profiles[0].uuid + '"]');
  await shot(page, '04-info');
  await clickAt(page, '#info-close');

  await clickAt(page, '.srv');
  await emit(page, 'launch:stage', { phase: 'downloading', doneFiles: 120, totalFiles: 431, doneBytes: 157286400, totalBytes: 419430400 });
  await shot(page, '05-launch-downloading');
  await answer(page, 'play', null);
  await emit(page, 'launch:stage', { phase: 'running' });
  await shot(page, '06-launch-running');
  await page.clock.runFor(1000);
  await shot(page, '07-menu-in-game');
  await clickAt(page, '[data-info="' + six.profiles[0].uuid + '"]');
  await shot(page, '18-info-in-game');
  await clickAt(page, '#info-close');
  await emit(page, 'launch:exit', { code: 1, cause: null, hint: 'oom', hasLog: true });
  await shot(page, '08-exit-hint');
  await clickAt(page, '#msg-ok');

  await page.evaluate(() => window.__stub.setRules({
    total_memory_mb: { value: 16384 },
    get_settings: { value: { profiles: {}, hideOnLaunch: true, preferDgpu: true, lastProfile: null, remember: true, debug: true } }
  }));
  await page.evaluate((p) => window.__stub.setRules({
    get_settings: { value: { profiles: { [p]: { ram: 6144, fullscreen: true, autoEnter: false } }, hideOnLaunch: true,
      preferDgpu: true, lastProfile: null, remember: true, debug: true } }
  }), six.profiles[0].uuid);
  await clickAt(page, '#btn-settings');
  await settle(page);
  await shot(page, '09-settings');
  await clickAt(page, '#settings-close');
  await page.close();

  page = await launcher({ ...TO_MENU, get_settings: { value: { ...SETTINGS, debug: true } } });
  await emit(page, 'game:log', LOG_LINES);
  await clickAt(page, '#btn-console');
  await shot(page, '10-console');
  await page.close();

  page = await launcher({ ...TO_MENU, check_update: { value: { version: '2.3.0', current: '2.2.1', size: 48234496, required: true } } });
  await shot(page, '11-update-required');
  await page.close();

  page = await launcher({ ...TO_MENU, check_update: { value: { version: '2.3.0', current: '2.2.1', size: 48234496, required: false } } });
  await shot(page, '12-update-optional');
  await clickAt(page, '#upd-later');
  await page.evaluate(() => localStorage.setItem('quillmor.day', '0'));
  await clickAt(page, '#sky-toggle');
  // The fade of the day picture runs on the browser's own clock.
  await until(page, () => getComputedStyle(document.getElementById('bg-day')).opacity === '1', null, 'the day picture');
  await shot(page, '13-menu-day');
  await page.close();

  page = await launcher({ ...TO_MENU, refresh_servers: { reject: { code: 'network', message: 'Нет соединения с сервером. Проверьте интернет.' } } });
  await clickAt(page, '#btn-refresh');
  await settle(page);
  await shot(page, '14-message');
  await page.close();

  // Contact sheet: every screenshot at half size, four to a row, with its name.
  const sheet = await launcher.browser().newPage({ viewport: { width: 4 * 580, height: Math.ceil(shots.length / 4) * 390 } });
  const cells = shots.map((s) => `<figure><img src="data:image/png;base64,${fs.readFileSync(s.file).toString('base64')}"><figcaption>${s.name}</figcaption></figure>`).join('');
  await sheet.setContent(`<style>body{margin:0;background:#333;display:flex;flex-wrap:wrap}
    figure{margin:10px;width:560px}img{width:560px;height:355px;display:block}
    figcaption{color:#eee;font:14px sans-serif;padding:2px}</style>${cells}`);
  await sheet.screenshot({ path: path.join(OUT, 'contact_sheet.png'), fullPage: true });
  await sheet.close();
  assert.equal(shots.length, 17);
});

// A failed start-up stays on the loading screen.
test('start-up failure screen', async () => {
  const page = await launcher({ ...TO_LOGIN, boot: { hold: true } });
  await reject(page, 'boot', { code: 'internal', message: 'Внутренняя ошибка: нет доступа' });
  await shot(page, '15-boot-failed');
  await page.close();
});
