// Test page: reports every win:minimized event, then minimises (or closes) its own window.
'use strict';

const report = (value) => window.webkit.messageHandlers.quillmorTest.postMessage(JSON.stringify(value));

document.addEventListener('DOMContentLoaded', async () => {
  const bridge = window.__QUILLMOR__;
  await bridge.listen('win:minimized', (event) => report({ event: 'win:minimized', payload: event.payload }));
  const unlisten = await bridge.listen('win:minimized', () => report({ event: 'removed listener called' }));
  unlisten();
  report({ stored: localStorage.getItem('quillmor.day') });
  localStorage.setItem('quillmor.day', '0');
  report({ ready: true });
  // "#close" in the address: the page closes its window instead of minimising it.
  if (location.hash === '#close') {
    setTimeout(() => bridge.appWindow.close(), 300);
  } else {
    setTimeout(() => bridge.appWindow.minimize().then((value) => report({ minimize: value })), 300);
  }
});
