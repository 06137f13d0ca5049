// Test page: checks for an update and, when one is offered, applies it, reporting the offer,
// every progress event and the answer.
'use strict';

const report = (value) => window.webkit.messageHandlers.quillmorTest.postMessage(JSON.stringify(value));

document.addEventListener('DOMContentLoaded', async () => {
  const bridge = window.__QUILLMOR__;
  const offer = await bridge.invoke('check_update', {});
  report({ offer });
  if (offer === null) return;
  await bridge.listen('update:progress', (event) => report({ progress: event.payload }));
  try {
    report({ applied: await bridge.invoke('apply_update', {}) });
  } catch (error) {
    report({ applyFailed: error });
  }
});
