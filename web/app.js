// The launcher page's logic: the only script that talks to the core, through the bridge that
// the window shell puts into the page before any script runs.
'use strict';

const bridge = window.__QUILLMOR__ || null;
const appWindow = bridge ? bridge.appWindow : null;

// A command's promise; without a bridge every command fails like a refusal of the shell.
function invoke(name, args) {
  if (!bridge) return Promise.reject('no bridge');
  return args === undefined ? bridge.invoke(name) : bridge.invoke(name, args);
}

function listen(name, handler) {
  if (!bridge) return;
  Promise.resolve(bridge.listen(name, handler)).catch(() => {});
}

const $ = (id) => document.getElementById(id);
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

// The text to show for a failed command: the core's message, or the action's own text when
// the rejection carries none (a refusal of the shell is plain text, not a CommandError).
function errText(err, fallback) {
  if (err && typeof err === 'object' && typeof err.message === 'string' && err.message !== '') return err.message;
  return fallback;
}

function node(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

function icon(name) {
  return node('i', 'ico ico--' + name);
}

// ---------------------------------------------------------------------------------------
// Page state, screens, messages

const state = {
  profiles: [],
  user: null,
  siteUrl: '',
  busy: false,
  last: null
};

const screens = {
  loading: $('screen-loading'),
  login: $('screen-login'),
  menu: $('screen-menu')
};

const NO_DRAG = 'button, a, input, textarea, select, label, .link, .check, .srv, .sbar, .range, .con__out, [data-site]';
const BROWSER_KEYS = ['r', 'p', 's', 'f', 'g', 'o', 'u', 'j', 'h', 'n', 't', '+', '-', '=', '0'];
const BLOCKED_KEYS = ['F3', 'F5', 'F7', 'F12', 'BrowserBack', 'BrowserForward', 'BrowserRefresh'];
const DAY_KEY = 'quillmor.day';

// The page's own hooded head, shown until the skin arrives or when there is none.
const NO_SKIN = ['hhhhhhhh', 'hhhhhhhh', 'hhffffhh', 'hffffffh', 'hfeffefh', 'hffffffh', 'hhfmmfhh', 'hhhffhhh'];
const NO_SKIN_COL = { h: '#2a3a44', f: '#c8a078', e: '#1e2a5a', m: '#8a5a40' };

function show(name) {
  for (const [key, el] of Object.entries(screens)) el.classList.toggle('is-active', key === name);
  document.body.classList.toggle('bg-menu', name === 'menu');
  if (window.Bg) Bg.scene(name === 'menu' ? 'menu' : 'login');
  $('player').hidden = !(name === 'menu' && state.user);
}

function showMsg(text, title, withLog) {
  $('msg-title').textContent = title === undefined ? 'Ошибка' : title;
  $('msg-text').textContent = text;
  $('msg-log').hidden = withLog !== true;
  $('msg-modal').hidden = false;
  focusWhenTop($('msg-ok'));
}

function showLoginError(msg) {
  const line = $('login-error');
  line.textContent = msg || '';
  line.hidden = !msg;
}

function setBusy(btn, busy) {
  state.busy = busy;
  btn.classList.toggle('is-busy', busy);
  btn.disabled = busy;
}

function profileOf(uuid) {
  return state.profiles.find((p) => p && p.uuid === uuid) || null;
}

// ---------------------------------------------------------------------------------------
// Window behaviour

// A window operation whose failure is ignored.
function windowOp(name) {
  if (!appWindow) return;
  try {
    Promise.resolve(appWindow[name]()).catch(() => {});
  } catch (e) {
    // ignored like a rejection
  }
}

// A press on the scroll bar of a box that scrolls (a long text's) works the bar, not the window.
function onScrollBar(e) {
  const el = e.target;
  return el instanceof HTMLElement && el.scrollHeight > el.clientHeight && e.offsetX >= el.clientWidth;
}

document.addEventListener('mousedown', (e) => {
  if (e.button !== 0) return;
  if (e.target instanceof Element && (e.target.closest(NO_DRAG) || onScrollBar(e))) return;
  windowOp('startDragging');
});

document.addEventListener('contextmenu', (e) => {
  if (e.target instanceof Element && e.target.closest('input, textarea')) return;
  e.preventDefault();
});

// Browser shortcuts that would reload, print, search or navigate; the event itself goes on.
window.addEventListener('keydown', (e) => {
  const key = typeof e.key === 'string' ? e.key : '';
  if (BLOCKED_KEYS.includes(key)
      || ((e.ctrlKey || e.metaKey) && BROWSER_KEYS.includes(key.toLowerCase()))
      || (e.altKey && (key === 'ArrowLeft' || key === 'ArrowRight'))) {
    e.preventDefault();
  }
}, true);

document.addEventListener('click', (e) => {
  const link = e.target instanceof Element ? e.target.closest('[data-site]') : null;
  if (!link) return;
  e.preventDefault();
  invoke('open_site', { url: state.siteUrl + link.getAttribute('data-site') }).catch(() => {});
});

$('btn-min').addEventListener('click', () => windowOp('minimize'));
$('btn-close').addEventListener('click', () => windowOp('close'));
$('btn-discord').addEventListener('click', () => invoke('open_social', { which: 'discord' }).catch(() => {}));
$('btn-vk').addEventListener('click', () => invoke('open_social', { which: 'vk' }).catch(() => {}));

$('msg-ok').addEventListener('click', () => { $('msg-modal').hidden = true; });
$('msg-log').addEventListener('click', () => invoke('open_game_log').catch(() => {}));

// ---------------------------------------------------------------------------------------
// Layers: only the topmost open overlay takes input

// The overlays in stacking order (later ones lie above earlier ones), and the page's own layers
// beneath them. Everything under the topmost open overlay is inert: neither the pointer nor the
// keyboard reaches it, and the focus stays in it. Each layer remembers the element last focused
// in it, which gets the focus back once the layers above it close; a dialog that opens beneath
// another (an update offer under the message box) only remembers the control it would focus; a
// dialog that opens without focusing a control of its own takes the focus on its panel, so the
// next Tab goes to its first control.
const OVERLAYS = Array.from(document.querySelectorAll('.overlay'));
const LAYERS = Array.from(document.body.children).filter((el) => el.tagName !== 'SCRIPT');
const FOCUSABLE = 'a[href], button, input, [tabindex]';
const lastFocus = new Map();

for (const o of OVERLAYS) o.querySelector('.panel').tabIndex = -1;

function openTop() {
  for (let i = OVERLAYS.length - 1; i >= 0; i--) if (!OVERLAYS[i].hidden) return OVERLAYS[i];
  return null;
}

// The overlay an element lies in, or the body for the page's own layers.
function layerOf(el) {
  return (el instanceof Element && el.closest('.overlay')) || document.body;
}

function reachable(el) {
  return el instanceof HTMLElement && el.isConnected && el.tabIndex >= 0 && !el.disabled
    && el.closest('[inert]') === null && el.getClientRects().length > 0;
}

// The elements that Tab visits in a layer (null: the page's own layers), in document order.
function focusables(top) {
  const roots = top ? [top] : LAYERS.filter((el) => !OVERLAYS.includes(el));
  return roots.flatMap((root) => Array.from(root.querySelectorAll(FOCUSABLE))).filter(reachable);
}

function syncLayers() {
  const top = openTop();
  // A closed overlay stays out of it, so that a dialog can focus its control as it opens.
  for (const el of LAYERS) el.inert = top !== null && el !== top && !(OVERLAYS.includes(el) && el.hidden);
  const layer = top || document.body;
  // Also when the topmost layer stays: a control beneath may have taken the focus before it
  // became inert, and the topmost layer takes its own back.
  if (layerOf(document.activeElement) === layer && document.activeElement !== document.body) return;
  const last = lastFocus.get(layer);
  if (last && reachable(last) && layerOf(last) === layer) last.focus();
  else if (top) top.querySelector('.panel').focus();
  else if (document.activeElement instanceof HTMLElement) document.activeElement.blur();
}

// Focuses an element now when its layer is the topmost, or else once the layers above it have
// closed (the sign-in form may appear under the update dialog, the update dialog under the
// message box).
function focusWhenTop(el) {
  const layer = layerOf(el);
  if (layer === (openTop() || document.body)) el.focus();
  else lastFocus.set(layer, el);
}

// A text box that has more lines than it shows (a long server or error text) scrolls; it joins
// the Tab order while it does, so the arrow and page keys scroll it as the wheel does. Its size
// changes whenever it shows, hides or gets another text, so it is looked at then.
const scrollBoxes = new ResizeObserver((entries) => {
  for (const { target: box } of entries) {
    if (box.getClientRects().length > 0 && box.scrollHeight > box.clientHeight) box.tabIndex = 0;
    else box.removeAttribute('tabindex');
  }
});
for (const id of ['info-title', 'info-state', 'info-text', 'login-error', 'msg-text', 'upd-text', 'loading-text']) {
  scrollBoxes.observe($(id));
}

// (The console's copy fallback focuses a text area of its own for a moment: not a layer's.)
document.addEventListener('focusin', (e) => {
  if (e.target instanceof HTMLElement && LAYERS.some((l) => l.contains(e.target))) lastFocus.set(layerOf(e.target), e.target);
});

// An overlay that closes forgets its focus: it opens afresh next time.
const layerWatch = new MutationObserver((records) => {
  for (const r of records) if (r.target.hidden) lastFocus.delete(r.target);
  syncLayers();
});
for (const o of OVERLAYS) layerWatch.observe(o, { attributeFilter: ['hidden'] });

// Tab goes round within the topmost layer: from its last control to its first and back, and
// from anywhere else (the body, a panel) into it. Inside, the browser's own order holds.
document.addEventListener('keydown', (e) => {
  if (e.key !== 'Tab' || e.altKey || e.ctrlKey || e.metaKey) return;
  const list = focusables(openTop());
  const at = list.indexOf(document.activeElement);
  let next = null;
  if (!list.length) {
    e.preventDefault();
    return;
  }
  if (at < 0) next = e.shiftKey ? list[list.length - 1] : list[0];
  else if (e.shiftKey && at === 0) next = list[list.length - 1];
  else if (!e.shiftKey && at === list.length - 1) next = list[0];
  if (next) {
    e.preventDefault();
    next.focus();
  }
});

// Escape closes at most one dialog, the topmost that a key may close.
document.addEventListener('keydown', (e) => {
  if (e.key !== 'Escape') return;
  if (!$('msg-modal').hidden) $('msg-modal').hidden = true;
  else if (!$('upd-modal').hidden) laterUpdate();
  else if (!$('console').hidden) $('console').hidden = true;
  else if (!$('info-modal').hidden) $('info-modal').hidden = true;
  else if (!$('settings-modal').hidden) $('settings-modal').hidden = true;
});

// Day and night of the menu picture: the switch lies over the moon.
let day = false;
(function setUpSky() {
  const moon = BG_DATA.menu.moon;
  const sky = $('sky-toggle');
  sky.style.left = (moon.x - moon.r) * 2 + 'px';
  sky.style.top = (moon.y - moon.r) * 2 + 'px';
  sky.style.width = moon.r * 4 + 'px';
  sky.style.height = moon.r * 4 + 'px';
  try {
    day = window.localStorage.getItem(DAY_KEY) === '1';
  } catch (e) {
    day = false;
  }
  applyDay();
  sky.addEventListener('click', () => {
    day = !day;
    try {
      window.localStorage.setItem(DAY_KEY, day ? '1' : '0');
    } catch (e) {
      // Not remembered, but switched all the same.
    }
    applyDay();
  });
})();

function applyDay() {
  document.body.classList.toggle('is-day', day);
  if (window.Bg) Bg.day(day);
}

// ---------------------------------------------------------------------------------------
// Sign-in and sign-out

// Each sign-in and sign-out moves this on, so a skin answer from an earlier account is dropped.
let skinTicket = 0;

$('screen-login').addEventListener('submit', (e) => {
  e.preventDefault();
  if (state.busy) return;
  const username = $('login-username').value.trim();
  const password = $('login-password').value;
  if (!username || !password) {
    showLoginError('Введите логин и пароль.');
    return;
  }
  showLoginError('');
  const btn = $('login-submit');
  setBusy(btn, true);
  invoke('login', { username, password, remember: $('login-remember').checked }).then((res) => {
    setBusy(btn, false);
    $('login-password').value = '';
    enterMenu(res);
  }, (err) => {
    setBusy(btn, false);
    showLoginError(errText(err, 'Не удалось войти.'));
  });
});

// The check box itself is never displayed: its label takes the focus, and Space ticks it.
document.querySelector('.check').addEventListener('keydown', (e) => {
  if (e.key !== ' ') return;
  e.preventDefault();
  if (!e.repeat) $('login-remember').checked = !$('login-remember').checked;
});

$('btn-logout').addEventListener('click', async () => {
  if (state.busy) return;
  try {
    await invoke('logout');
  } catch (e) {
    // The page signs out all the same.
  }
  skinTicket++;
  state.user = null;
  state.profiles = [];
  $('login-password').value = '';
  show('login');
  focusWhenTop($('login-password'));
});

function enterMenu(res) {
  res = res && typeof res === 'object' ? res : {};
  state.user = res.user && typeof res.user === 'object' ? res.user : null;
  state.profiles = Array.isArray(res.profiles) ? res.profiles : [];
  state.last = typeof res.lastProfile === 'string' ? res.lastProfile : null;
  $('player-name').textContent = state.user ? String(state.user.username) : '';
  const ticket = ++skinTicket;
  drawHead(null);
  invoke('player_skin').then((url) => {
    if (ticket === skinTicket) drawHead(url);
  }, () => {});
  show('menu');
  renderServers();
}

// ---------------------------------------------------------------------------------------
// Server list and information dialog

function srvOf(p) {
  return p && Array.isArray(p.servers) && p.servers.length ? p.servers[0] : null;
}

// The dot, "Онлайн" or "Закрыт", and the player counts when the server has a limit; server
// values go in as text only.
function stateNodes(s) {
  const nodes = [node('span', 'srv__dot'), document.createTextNode(s && s.up ? 'Онлайн' : 'Закрыт')];
  if (s && s.max) {
    nodes.push(document.createTextNode(' - '));
    nodes.push(node('b', '', String(s.online) + ' / ' + String(s.max)));
  }
  return nodes;
}

function rows() {
  return Array.from($('server-list').children).filter((el) => el.classList.contains('srv'));
}

function rowOf(uuid) {
  return rows().find((row) => row.dataset.uuid === uuid) || null;
}

function buildRow(p) {
  const s = srvOf(p);
  const row = node('div', 'mbtn srv' + (s && s.up ? ' is-up' : ''));
  row.setAttribute('role', 'button');
  row.tabIndex = 0;
  row.dataset.uuid = String(p.uuid);
  const name = node('span', 'srv__name', String(p.title));
  const st = node('span', 'srv__state');
  st.append(...stateNodes(s));
  const playPart = node('span', 'srv__play');
  playPart.append(node('span', 'srv__label', 'Играть'), document.createTextNode(' '), icon('play'));
  const info = node('button', 'wbtn wbtn--info srv__info');
  info.type = 'button';
  info.title = 'О сервере';
  info.dataset.info = String(p.uuid);
  info.append(icon('info'));
  row.append(name, st, playPart, info);
  return row;
}

function renderServers() {
  const list = $('server-list');
  list.textContent = '';
  if (!state.profiles.length) {
    list.append(node('p', 'server-empty t-dim', 'Нет доступных серверов.'));
    updateBar();
    return;
  }
  for (const p of state.profiles) list.append(buildRow(p));
  markBusy();
  updateBar();
  const row = state.last !== null ? rowOf(state.last) : null;
  if (row) {
    const r = row.getBoundingClientRect();
    const b = list.getBoundingClientRect();
    if (r.top < b.top) list.scrollTop += r.top - b.top;
    else if (r.bottom > b.bottom) list.scrollTop += r.bottom - b.bottom;
  }
}

$('server-list').addEventListener('click', (e) => {
  if (!(e.target instanceof Element)) return;
  const info = e.target.closest('.srv__info');
  if (info) {
    openInfo(info.dataset.info);
    return;
  }
  const row = e.target.closest('.srv');
  if (row && !state.busy) play(row.dataset.uuid);
});

$('server-list').addEventListener('keydown', (e) => {
  const row = e.target;
  if (!(row instanceof Element) || !row.classList.contains('srv')) return;
  if (e.key !== 'Enter' && e.key !== ' ') return;
  e.preventDefault();
  if (!state.busy) play(row.dataset.uuid);
});

let infoUuid = null;

function openInfo(uuid) {
  const p = profileOf(uuid);
  if (!p) return;
  $('info-title').textContent = String(p.title);
  const s = srvOf(p);
  const st = $('info-state');
  st.classList.toggle('is-up', !!(s && s.up));
  st.replaceChildren(...stateNodes(s), document.createTextNode(' - Minecraft ' + String(p.version)));
  const text = $('info-text');
  text.textContent = p.info ? String(p.info) : 'Описание сервера пока не добавлено.';
  updateInfoBar.stop();
  text.scrollTop = 0;
  $('info-play').disabled = state.busy;
  infoUuid = p.uuid;
  $('info-modal').hidden = false;
  updateInfoBar();
}

$('info-close').addEventListener('click', () => { $('info-modal').hidden = true; });
$('info-play').addEventListener('click', () => {
  $('info-modal').hidden = true;
  play(infoUuid);
});

$('btn-refresh').addEventListener('click', () => {
  if (state.busy) return;
  invoke('refresh_servers').then((list) => {
    state.profiles = Array.isArray(list) ? list : [];
    renderServers();
  }, (err) => showMsg(errText(err, 'Не удалось обновить список серверов.')));
});

// ---------------------------------------------------------------------------------------
// The page's own scroll bars: a 52-pixel knob on the 2-pixel grid, rows that glide into place

const KNOB_V = 52;

function pixelScroll(box, bar, step, snap) {
  const knob = bar.querySelector('.sbar__knob');
  let target = 0;
  let moving = false;
  let frame = 0;
  let grab = null;

  const maxTop = () => Math.max(0, box.scrollHeight - box.clientHeight);

  function update() {
    const max = maxTop();
    bar.hidden = max <= 1;
    if (bar.hidden) return;
    const room = bar.clientHeight - KNOB_V;
    knob.style.top = Math.round((box.scrollTop / max) * room / 2) * 2 + 'px';
  }

  function stop() {
    if (frame) cancelAnimationFrame(frame);
    frame = 0;
    moving = false;
  }

  function tick() {
    const before = box.scrollTop;
    const distance = target - before;
    if (Math.abs(distance) < 0.5) {
      box.scrollTop = target;
      stop();
      return;
    }
    box.scrollTop = before + Math.sign(distance) * Math.max(1, Math.abs(distance) / 5);
    if (box.scrollTop === before) {
      box.scrollTop = target;
      stop();
      return;
    }
    frame = requestAnimationFrame(tick);
  }

  function go(t) {
    const max = maxTop();
    target = clamp(t, 0, max);
    if (snap) target = Math.min(Math.floor(target / step + 0.5) * step, Math.floor(max / step) * step);
    if (!moving) {
      moving = true;
      frame = requestAnimationFrame(tick);
    }
  }

  function by(n) {
    go((moving ? target : box.scrollTop) + n * step);
  }

  box.addEventListener('scroll', update);
  box.addEventListener('wheel', (e) => {
    if (bar.hidden || !e.deltaY) return;
    e.preventDefault();
    by(e.deltaY > 0 ? 1 : -1);
  }, { passive: false });

  bar.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    const knobTop = knob.getBoundingClientRect().top;
    if (e.target !== knob) {
      by(e.clientY > knobTop ? 1 : -1);
      return;
    }
    stop();
    bar.setPointerCapture(e.pointerId);
    bar.classList.add('is-drag');
    grab = e.clientY - knobTop;
  });
  bar.addEventListener('pointermove', (e) => {
    if (grab === null) return;
    const top = bar.getBoundingClientRect().top;
    const f = clamp((e.clientY - top - grab) / Math.max(1, bar.clientHeight - KNOB_V), 0, 1);
    box.scrollTop = f * maxTop();
    target = f * maxTop();
  });
  const release = (e) => {
    if (grab === null) return;
    grab = null;
    if (bar.hasPointerCapture(e.pointerId)) bar.releasePointerCapture(e.pointerId);
    bar.classList.remove('is-drag');
    if (snap) go(box.scrollTop);
  };
  bar.addEventListener('pointerup', release);
  bar.addEventListener('pointercancel', release);

  update.stop = stop;
  return update;
}

const updateBar = pixelScroll($('server-list'), $('srv-bar'), 88, true);
const updateInfoBar = pixelScroll($('info-text'), $('info-bar'), 72, false);

// ---------------------------------------------------------------------------------------
// The player's head

let headTicket = 0;

function drawHead(dataUrl) {
  const canvas = $('player-head');
  const ctx = canvas.getContext('2d');
  ctx.imageSmoothingEnabled = false;
  ctx.clearRect(0, 0, 8, 8);
  const ticket = ++headTicket;
  if (!dataUrl || typeof dataUrl !== 'string') {
    NO_SKIN.forEach((line, y) => {
      for (let x = 0; x < 8; x++) {
        ctx.fillStyle = NO_SKIN_COL[line[x]];
        ctx.fillRect(x, y, 1, 1);
      }
    });
    return;
  }
  const img = new Image();
  img.onload = () => {
    if (ticket !== headTicket) return;
    ctx.imageSmoothingEnabled = false;
    ctx.clearRect(0, 0, 8, 8);
    ctx.drawImage(img, 8, 8, 8, 8, 0, 0, 8, 8);
    ctx.drawImage(img, 40, 8, 8, 8, 0, 0, 8, 8);
  };
  img.src = dataUrl;
}

// ---------------------------------------------------------------------------------------
// Launch progress

// Byte counts in the page's own format: a decimal point whatever the locale.
function fmtBytes(n) {
  n = Number(n) || 0;
  if (n >= 1073741824) return (n / 1073741824).toFixed(2) + ' ГБ';
  if (n >= 1048576) return (n / 1048576).toFixed(1) + ' МБ';
  return (n / 1024).toFixed(0) + ' КБ';
}

function setProgress(pct, title, detail) {
  const value = clamp(Number(pct) || 0, 0, 100);
  $('launch-bar').style.width = value + '%';
  $('launch-pct').textContent = Math.floor(value) + '%';
  if (title !== undefined && title !== null) $('launch-title').textContent = title;
  if (detail !== undefined && detail !== null) $('launch-detail').textContent = detail;
}

// Each opening of the overlay has its own number, so a timer of an earlier launch cannot
// close the overlay of a later one.
let overlaySeq = 0;

function showLaunch(on) {
  $('launch-overlay').hidden = !on;
  if (on) {
    overlaySeq++;
    if (window.Smithar) Smithar.start($('smithar'));
  } else if (window.Smithar) {
    Smithar.stop();
  }
}

function markBusy() {
  // The information dialog may be open while a launch starts or a game ends.
  $('info-play').disabled = state.busy;
  for (const row of rows()) {
    const active = state.busy && row.dataset.uuid === state.running;
    row.classList.toggle('is-disabled', state.busy);
    row.classList.toggle('is-active', active);
    const label = row.querySelector('.srv__label');
    if (label) label.textContent = active ? state.runLabel : 'Играть';
  }
}

function setServersBusy(busy, uuid, label) {
  state.busy = busy;
  state.running = busy ? (uuid === undefined ? state.running : uuid) : null;
  state.runLabel = label || state.runLabel || 'Запуск…';
  markBusy();
}

function play(uuid) {
  if (state.busy || updating) return;
  const p = profileOf(uuid);
  if (!p) return;
  setServersBusy(true, p.uuid, 'Запуск…');
  state.last = p.uuid;
  Console.clear();
  $('launch-server').textContent = String(p.title);
  setProgress(0, 'Проверка файлов…', '');
  showLaunch(true);
  invoke('play', { profileUuid: p.uuid }).then(() => {}, (err) => {
    showLaunch(false);
    setServersBusy(false);
    // Refused for a required update: the offer when the check has found one, else the
    // core's own words.
    if (err && err.code === 'update_required' && update) showUpdate();
    else showMsg(errText(err, 'Не удалось запустить игру.'));
  });
}

function onStage(s) {
  if (!s || typeof s !== 'object') return;
  const num = (v) => Number(v) || 0;
  switch (s.phase) {
    case 'checking': {
      const done = num(s.doneFiles);
      const total = num(s.totalFiles);
      if (total) setProgress(done / total * 100, 'Проверка файлов…', done + ' / ' + total + ' файлов');
      else setProgress(0, 'Проверка файлов…', '');
      break;
    }
    case 'downloading': {
      const doneFiles = num(s.doneFiles);
      const totalFiles = num(s.totalFiles);
      const doneBytes = num(s.doneBytes);
      const totalBytes = num(s.totalBytes);
      const pct = totalBytes ? doneBytes / totalBytes * 100 : doneFiles / Math.max(totalFiles, 1) * 100;
      setProgress(pct, 'Загрузка обновлений…',
        doneFiles + ' / ' + totalFiles + ' файлов - ' + fmtBytes(doneBytes) + ' из ' + fmtBytes(totalBytes));
      break;
    }
    case 'starting':
      setProgress(100, 'Запуск игры…', 'Подготовка Java…');
      break;
    case 'running': {
      setProgress(100, 'Игра запущена', 'Можно свернуть лаунчер.');
      setServersBusy(true, undefined, 'В игре');
      if (window.Bg) Bg.pause(true);
      const seq = overlaySeq;
      setTimeout(() => {
        if (seq !== overlaySeq) return;
        showLaunch(false);
        if (Console.enabled()) Console.open();
      }, 900);
      break;
    }
    default:
      break;
  }
}

function onExit(x) {
  x = x && typeof x === 'object' ? x : {};
  showLaunch(false);
  setServersBusy(false);
  if (window.Bg) Bg.pause(false);
  if (x.code === 0) return;
  let text;
  if (x.hint === 'oom') {
    text = 'Игре не хватило памяти. Выделите ей больше в настройках.';
  } else if (x.hint === 'heap') {
    text = 'Система не дала игре столько памяти. Уменьшите память в настройках.';
  } else {
    text = 'Игра закрылась с ошибкой (код ' + String(x.code) + ').';
    if (x.cause) text += '\n\n' + String(x.cause);
  }
  showMsg(text, 'Ошибка', x.hasLog === true);
}

// ---------------------------------------------------------------------------------------
// Memory slider and the settings dialog

const KNOB = 52;
const ram = { el: $('ram-slider'), value: 0, max: 16384, step: 512 };

function fmtGb(mib) {
  return (mib / 1024).toFixed(1).replace(/\.0$/, '') + ' ГБ';
}

function setRam(v) {
  const value = clamp(Math.floor((Number(v) || 0) / ram.step + 0.5) * ram.step, 0, ram.max);
  ram.value = value;
  const width = ram.el.clientWidth;
  const left = ram.max ? Math.round((value / ram.max) * (width - KNOB) / 2) * 2 : 0;
  ram.el.querySelector('.range__knob').style.left = left + 'px';
  ram.el.querySelector('.range__fill').style.width = Math.max(0, left + 26 - 6) + 'px';
  ram.el.setAttribute('aria-valuenow', String(value));
  $('ram-value').textContent = value === 0 ? 'авто' : fmtGb(value);
}

function ramFromPointer(e) {
  const r = ram.el.getBoundingClientRect();
  const f = clamp((e.clientX - r.left - 26) / Math.max(1, r.width - 52), 0, 1);
  setRam(f * ram.max);
}

ram.el.addEventListener('pointerdown', (e) => {
  if (e.button !== 0) return;
  ram.el.setPointerCapture(e.pointerId);
  ram.el.classList.add('is-drag');
  ramFromPointer(e);
});
ram.el.addEventListener('pointermove', (e) => {
  if (ram.el.hasPointerCapture(e.pointerId)) ramFromPointer(e);
});
const releaseRam = (e) => {
  if (ram.el.hasPointerCapture(e.pointerId)) ram.el.releasePointerCapture(e.pointerId);
  ram.el.classList.remove('is-drag');
};
ram.el.addEventListener('pointerup', releaseRam);
ram.el.addEventListener('pointercancel', releaseRam);
ram.el.addEventListener('keydown', (e) => {
  const moves = {
    ArrowLeft: () => ram.value - ram.step,
    ArrowDown: () => ram.value - ram.step,
    ArrowRight: () => ram.value + ram.step,
    ArrowUp: () => ram.value + ram.step,
    Home: () => 0,
    End: () => ram.max
  };
  if (!Object.prototype.hasOwnProperty.call(moves, e.key)) return;
  e.preventDefault();
  setRam(moves[e.key]());
});
ram.el.addEventListener('wheel', (e) => {
  e.preventDefault();
  if (e.deltaY < 0) setRam(ram.value + ram.step);
  else if (e.deltaY > 0) setRam(ram.value - ram.step);
}, { passive: false });

function setToggle(btn, on) {
  btn.setAttribute('aria-pressed', on ? 'true' : 'false');
}

function isOn(btn) {
  return btn.getAttribute('aria-pressed') === 'true';
}

for (const id of ['opt-fullscreen', 'opt-autoenter', 'opt-hide', 'opt-debug']) {
  $(id).addEventListener('click', () => setToggle($(id), !isOn($(id))));
}

// The profile whose settings the dialog shows ("" when none is known).
let settingsProfile = '';

async function openSettings() {
  const [got, memory] = await Promise.allSettled([invoke('get_settings'), invoke('total_memory_mb')]);
  if (got.status === 'rejected') {
    showMsg(errText(got.reason, 'Не удалось прочитать настройки.'));
    return;
  }
  const settings = got.value && typeof got.value === 'object' ? got.value : {};
  const mib = memory.status === 'fulfilled' && Number.isFinite(memory.value) ? memory.value : 16384;
  const first = state.profiles.length && state.profiles[0] ? state.profiles[0].uuid : null;
  const uuid = state.last || settings.lastProfile || first || '';
  const all = settings.profiles && typeof settings.profiles === 'object' ? settings.profiles : {};
  const own = uuid && Object.prototype.hasOwnProperty.call(all, uuid) && all[uuid] && typeof all[uuid] === 'object'
    ? all[uuid] : { ram: 0, fullscreen: false, autoEnter: false };
  ram.max = Math.max(2048, Math.floor((mib - 2048) / 512) * 512);
  setToggle($('opt-fullscreen'), own.fullscreen === true);
  setToggle($('opt-autoenter'), own.autoEnter === true);
  setToggle($('opt-hide'), settings.hideOnLaunch !== false);
  setToggle($('opt-debug'), settings.debug === true);
  settingsProfile = typeof uuid === 'string' ? uuid : '';
  $('settings-modal').hidden = false;
  setRam(own.ram);
}

$('btn-settings').addEventListener('click', () => { openSettings(); });
$('settings-close').addEventListener('click', () => { $('settings-modal').hidden = true; });

let saving = false;
$('settings-save').addEventListener('click', async () => {
  if (saving) return;
  saving = true;
  try {
    await invoke('set_hide_on_launch', { hide: isOn($('opt-hide')) });
    await invoke('set_debug', { on: isOn($('opt-debug')) });
    Console.enable(isOn($('opt-debug')));
    if (settingsProfile) {
      await invoke('save_profile_settings', {
        profileUuid: settingsProfile,
        settings: { ram: ram.value, fullscreen: isOn($('opt-fullscreen')), autoEnter: isOn($('opt-autoenter')) }
      });
    }
    $('settings-modal').hidden = true;
  } catch (err) {
    showMsg(errText(err, 'Не удалось сохранить настройки.'));
  } finally {
    saving = false;
  }
});

// ---------------------------------------------------------------------------------------
// Console

const Console = (() => {
  const MAX = 5000;
  const out = $('con-out');
  const counter = $('con-count');
  let filter = 'all';
  let query = '';
  let count = 0;
  let enabled = false;

  function level(s) {
    if (s.startsWith('[лаунчер]')) return 'l';
    if (/\[(?:[^\[\]]*[\/ ])?(?:SEVERE|ERROR|FATAL)\]/.test(s)
        || /^\s+at /.test(s)
        || s.startsWith('Caused by')
        || /^\s*\.\.\. \d+ more$/.test(s)
        || s.startsWith('Exception in thread')
        || /(?:Exception|Error)(?:: |$)/.test(s)) return 'e';
    if (/\[(?:[^\[\]]*[\/ ])?(?:WARNING|WARN)\]/.test(s)) return 'w';
    return 'i';
  }

  function matches(text) {
    return query === '' || text.toLowerCase().includes(query);
  }

  // Lines received but not yet drawn, oldest first; cut back to the newest MAX only once twice
  // that many wait, so that the queue is seldom copied.
  let queued = [];
  // Lines in the output. They are kept in blocks of BLOCK lines: a new line lays out and
  // paints its own block and the list of blocks, not every kept line.
  let kept = 0;
  const BLOCK = 100;
  // Each drawing costs the page a whole frame (layout, paint), whatever it adds: lines and the
  // counter are drawn at most once per DRAW_MS, at a frame, however often "game:log" comes.
  const DRAW_MS = 100;
  let drawnAt = -Infinity;
  let timer = 0;
  let frame = 0;
  // Whether the output shows its bottom, kept from its scroll events: deciding whether new
  // lines follow the bottom must not make the page lay out the kept lines.
  let atBottom = true;

  out.addEventListener('scroll', () => {
    atBottom = out.scrollHeight - out.scrollTop - out.clientHeight <= 24;
  }, { passive: true });

  function toBottom() {
    out.scrollTop = out.scrollHeight;
    atBottom = true;
  }

  function add(lines) {
    if (!Array.isArray(lines) || lines.length === 0) return;
    count += lines.length;
    for (let i = Math.max(0, lines.length - MAX); i < lines.length; i++) queued.push(String(lines[i]));
    if (queued.length >= 2 * MAX) queued = queued.slice(queued.length - MAX);
    if (timer !== 0 || frame !== 0) return;
    const wait = drawnAt + DRAW_MS - performance.now();
    if (wait > 0) {
      timer = setTimeout(() => {
        timer = 0;
        frame = requestAnimationFrame(draw);
      }, wait);
    } else {
      frame = requestAnimationFrame(draw);
    }
  }

  function cancelDrawing() {
    clearTimeout(timer);
    cancelAnimationFrame(frame);
    timer = 0;
    frame = 0;
  }

  // Draws the queued lines now; whatever shows or reads the output draws them first.
  function draw() {
    cancelDrawing();
    if (queued.length === 0) return;
    drawnAt = performance.now();
    const lines = queued.length > MAX ? queued.slice(queued.length - MAX) : queued;
    queued = [];
    // Room first: the oldest lines go, whole blocks at once where they can.
    let excess = kept + lines.length - MAX;
    if (excess >= kept) {
      out.textContent = '';
      kept = 0;
    } else {
      kept -= Math.max(0, excess);
      while (excess > 0) {
        const first = out.firstElementChild;
        if (first.childElementCount <= excess) {
          excess -= first.childElementCount;
          first.remove();
        } else {
          for (; excess > 0; excess--) first.firstElementChild.remove();
        }
      }
    }
    let block = out.lastElementChild;
    const fresh = document.createDocumentFragment();
    for (const text of lines) {
      if (block === null || block.childElementCount >= BLOCK) {
        block = node('div', 'con__block');
        fresh.append(block);
      }
      const ln = node('div', 'ln ' + level(text), text);
      if (!matches(text)) ln.classList.add('nq');
      block.append(ln);
    }
    out.append(fresh);
    kept += lines.length;
    counter.textContent = count + ' строк';
    if (atBottom && !$('console').hidden) toBottom();
  }

  function clear() {
    cancelDrawing();
    queued = [];
    out.textContent = '';
    kept = 0;
    count = 0;
    counter.textContent = '0 строк';
    atBottom = true;
  }

  function open() {
    draw();
    $('console').hidden = false;
    toBottom();
  }

  function enable(on) {
    enabled = on === true;
    $('btn-console').hidden = !enabled;
  }

  function shown(ln) {
    if (ln.classList.contains('nq')) return false;
    if (filter === 'warn') return ln.classList.contains('w') || ln.classList.contains('e');
    if (filter === 'err') return ln.classList.contains('e');
    return true;
  }

  for (const tab of document.querySelectorAll('.con__tab')) {
    tab.addEventListener('click', () => {
      draw();
      filter = tab.dataset.f;
      for (const t of document.querySelectorAll('.con__tab')) t.classList.toggle('is-on', t === tab);
      out.classList.toggle('con--warn', filter === 'warn');
      out.classList.toggle('con--err', filter === 'err');
      toBottom();
    });
  }

  $('con-search').addEventListener('input', () => {
    draw();
    query = $('con-search').value.trim().toLowerCase();
    for (const ln of out.getElementsByClassName('ln')) ln.classList.toggle('nq', !matches(ln.textContent));
    toBottom();
  });

  let copiedTimer = 0;
  $('con-copy').addEventListener('click', () => {
    draw();
    const text = Array.from(out.getElementsByClassName('ln')).filter(shown).map((ln) => ln.textContent).join('\n');
    const btn = $('con-copy');
    const copied = () => {
      btn.textContent = 'Скопировано';
      clearTimeout(copiedTimer);
      copiedTimer = setTimeout(() => { btn.textContent = 'Копировать'; }, 1200);
    };
    const viaTextArea = () => {
      const area = node('textarea');
      area.value = text;
      area.setAttribute('readonly', '');
      area.style.position = 'fixed';
      area.style.left = '-10000px';
      document.body.append(area);
      area.focus();
      area.select();
      try {
        document.execCommand('copy');
      } finally {
        area.remove();
      }
    };
    let written;
    try {
      written = navigator.clipboard ? navigator.clipboard.writeText(text) : Promise.reject(new Error('no clipboard'));
    } catch (e) {
      written = Promise.reject(e);
    }
    written.catch(viaTextArea).then(copied, copied);
  });

  $('con-log').addEventListener('click', () => invoke('open_game_log').catch(() => {}));
  $('con-dir').addEventListener('click', () => invoke('open_game_dir').catch(() => {}));
  $('con-close').addEventListener('click', () => { $('console').hidden = true; });
  $('btn-console').addEventListener('click', () => open());

  return { add, clear, open, enable, enabled: () => enabled, level };
})();

// ---------------------------------------------------------------------------------------
// Self-update

let update = null;
// True from sending "apply_update" until it fails: no launch and no second update meanwhile.
let updating = false;
// True once "apply_update" has succeeded: the launcher is restarting.
let restarting = false;

function checkUpdate() {
  return invoke('check_update').then((r) => r, () => null).then((offer) => {
    update = offer && typeof offer === 'object' ? offer : null;
    $('btn-update').hidden = !update;
    if (update) {
      $('upd-btn-text').textContent = 'Обновить до ' + String(update.version);
      showUpdate();
    }
  });
}

function showUpdate() {
  if (!update) return;
  const size = fmtBytes(update.size);
  const required = update.required === true;
  $('upd-text').textContent = required
    ? 'Версия ' + String(update.current) + ' устарела. Чтобы играть, обновите лаунчер до ' + String(update.version) + ' (' + size + ').'
    : 'Вышла версия ' + String(update.version) + ' (' + size + '). Обновить сейчас? Лаунчер перезапустится сам.';
  $('upd-later').hidden = required;
  $('upd-modal').hidden = false;
  focusWhenTop($('upd-go'));
}

function laterUpdate() {
  if (update && update.required === true) return;
  $('upd-modal').hidden = true;
}

$('btn-update').addEventListener('click', () => showUpdate());
$('upd-later').addEventListener('click', () => laterUpdate());
$('upd-go').addEventListener('click', () => {
  if (updating) return;
  if (state.busy) {
    showMsg('Дождитесь запуска игры, затем обновите лаунчер.');
    return;
  }
  $('upd-modal').hidden = true;
  $('launch-server').textContent = 'Quillmor Launcher';
  setProgress(0, 'Обновление лаунчера…', '');
  showLaunch(true);
  updating = true;
  invoke('apply_update').then(() => {
    restarting = true;
    setProgress(100, 'Перезапуск…', '');
  }, (err) => {
    updating = false;
    showLaunch(false);
    if (err && err.code === 'no_update') {
      update = null;
      $('btn-update').hidden = true;
    }
    showMsg(errText(err, 'Не удалось обновить лаунчер.'));
  });
});

// Events and the command's answer travel apart: progress that arrives after the answer (the
// restart under way, or the overlay closed on a failure) changes nothing.
function onUpdateProgress(p) {
  if (!updating || restarting) return;
  p = p && typeof p === 'object' ? p : {};
  const done = Number(p.done) || 0;
  const total = Number(p.total) || 0;
  setProgress(total ? done / total * 100 : 0, 'Обновление лаунчера…', fmtBytes(done) + ' из ' + fmtBytes(total));
}

// ---------------------------------------------------------------------------------------
// Events and start-up

listen('launch:stage', (e) => onStage(e && e.payload));
listen('launch:exit', (e) => onExit(e && e.payload));
listen('game:log', (e) => Console.add(e && e.payload));
listen('update:progress', (e) => onUpdateProgress(e && e.payload));
listen('win:minimized', (e) => { if (window.Bg) Bg.sleep(!!e && e.payload === true); });

async function init() {
  if (window.Bg) Bg.start($('bg-anim'));
  let boot;
  try {
    boot = await invoke('boot');
  } catch (err) {
    $('loading-text').textContent = errText(err, 'Ошибка запуска.');
    return;
  }
  boot = boot && typeof boot === 'object' ? boot : {};
  state.siteUrl = typeof boot.siteUrl === 'string' ? boot.siteUrl : '';
  invoke('get_settings').then((s) => Console.enable(!!s && s.debug === true), () => {});
  checkUpdate();
  const saved = typeof boot.savedUsername === 'string' && boot.savedUsername !== '';
  if (saved) $('login-username').value = boot.savedUsername;
  $('login-remember').checked = boot.remember !== false;
  let res = null;
  try {
    res = await invoke('auto_login');
  } catch (err) {
    showLoginError(errText(err, ''));
  }
  if (res) {
    enterMenu(res);
    return;
  }
  show('login');
  focusWhenTop(saved ? $('login-password') : $('login-username'));
}

init();
