// Test page for checking the window's outline pixel by pixel: no text, it only reports its
// pixel ratio and size.
'use strict';
window.webkit.messageHandlers.quillmorTest.postMessage(JSON.stringify(
    { outline: { ratio: window.devicePixelRatio, width: innerWidth, height: innerHeight } }));
