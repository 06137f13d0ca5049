// Test page: checks the bridge from the page's side and reports through the dev-only channel.
'use strict';

const bridgeSeenFirst = typeof window.__QUILLMOR__ === 'object' && window.__QUILLMOR__ !== null;
const report = (value) => window.webkit.messageHandlers.quillmorTest.postMessage(JSON.stringify(value));

// How a promise settled: {resolved: value} or {rejected: reason}.
const settle = (promise) => promise.then((value) => ({ resolved: value }), (reason) => ({ rejected: reason }));

async function run() {
  const bridge = window.__QUILLMOR__;
  const storedBefore = localStorage.getItem('quillmor.test');
  localStorage.setItem('quillmor.test', 'kept');

  // Every win:minimized payload, reported as it arrives.
  await bridge.listen('win:minimized', (event) => report({ event: 'win:minimized', payload: event.payload }));
  // A listener that is removed again must not be called.
  const unlisten = await bridge.listen('win:minimized', () => report({ event: 'removed listener called' }));
  unlisten();

  const raw = (message) => settle(window.webkit.messageHandlers.quillmor.postMessage(JSON.stringify(message)));
  const results = {
    bridgeSeenFirst,
    inlineScriptRan: window.inlineScriptRan === true,
    ratio: window.devicePixelRatio,
    storedBefore,
    appWindowKeys: Object.keys(bridge.appWindow),
    frozen: Object.isFrozen(bridge) && Object.isFrozen(bridge.appWindow),
    settings: await settle(bridge.invoke('get_settings')),
    failed: await settle(bridge.invoke('save_profile_settings', { profileUuid: 'not-a-uuid', settings: {} })),
    unknown: await settle(bridge.invoke('no_such_command', {})),
    wrongCase: await settle(bridge.invoke('Get_settings')),
    badArgument: await settle(bridge.invoke('set_debug', { on: 1 })),
    siteNull: await settle(bridge.invoke('open_site', { url: 'https://elsewhere.invalid/' })),
    maximizeMissing: typeof bridge.appWindow.maximize,
    rawMaximize: await raw({ kind: 'window', op: 'maximize' }),
    rawSetSize: await raw({ kind: 'window', op: 'setSize' }),
    rawHide: await raw({ kind: 'window', op: 'hide' }),
    rawGarbage: await settle(window.webkit.messageHandlers.quillmor.postMessage(42)),
    missingAsset: (await fetch('/no-such-file.js')).status,
    index: await fetch('/index.html').then((r) => ({
      status: r.status,
      type: r.headers.get('content-type'),
      csp: r.headers.get('content-security-policy'),
    })),
    popup: window.open('quillmor://app/index.html') === null,
  };
  report({ results });
  // The page stays where it is when asked to go elsewhere (a loopback address, never reached).
  location.assign('http://127.0.0.1:65000/elsewhere');
  setTimeout(() => report({ stillHere: location.href }), 500);
}

document.addEventListener('DOMContentLoaded', () => {
  run().catch((e) => report({ error: String(e) }));
});
