// Test page: reports every win:minimized event, then minimises its own window.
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
  setTimeout(() => bridge.appWindow.minimize().then((value) => report({ minimize: value })), 300);
});
