// Stand-in page until the real interface lands: a title bar that drags, minimises and closes
// the window through the bridge, and a status line.
'use strict';

// Whether the bridge was there before this, the page's first script, ran.
window.quillmorBridgeSeenFirst = typeof window.__QUILLMOR__ === 'object' && window.__QUILLMOR__ !== null;

document.addEventListener('DOMContentLoaded', () => {
  const bridge = window.__QUILLMOR__;
  const status = document.getElementById('status');
  if (!bridge) {
    status.textContent = 'Мост к лаунчеру недоступен.';
    return;
  }
  document.getElementById('bar').addEventListener('mousedown', (event) => {
    if (event.button === 0 && event.target.tagName !== 'BUTTON') bridge.appWindow.startDragging();
  });
  document.getElementById('minimize').addEventListener('click', () => bridge.appWindow.minimize());
  document.getElementById('close').addEventListener('click', () => bridge.appWindow.close());
  bridge.invoke('get_settings').then(
    () => { status.textContent = 'Лаунчер готов. Интерфейс скоро появится.'; },
    (error) => { status.textContent = typeof error === 'string' ? error : error.message; });
});
