/*
 * Produces the page-side bridge script. It wraps the "quillmor" WebKit message handler into
 * invoke, listen and a frozen appWindow with three window operations. It also exposes a hidden
 * __quillmorShell object, through which the native side delivers events and updates the pixel
 * ratio. Listeners are kept per event name and removed by the function that listen resolves to;
 * delivery iterates a copy, and a throwing listener is rethrown from a timer so the rest still
 * run. The page's devicePixelRatio becomes a getter over a ratio that starts at the value spliced
 * in here.
 */
#include "shell/bridge_script.h"

#include <charconv>

namespace quillmor {
namespace {

// Messages go out as JSON text over the "quillmor" handler, whose promise resolves with the
// JSON text of an envelope: {"ok":true,"value":...}, {"ok":false,"error":{code,message}} or
// {"ok":false,"text":"..."}.
constexpr const char* kBridge = R"JS(
(() => {
  'use strict';
  const handler = window.webkit.messageHandlers.quillmor;
  const post = handler.postMessage.bind(handler);
  const parse = JSON.parse;
  const stringify = JSON.stringify;

  const send = (message) => post(stringify(message)).then((text) => {
    const answer = parse(text);
    if (answer.ok) return answer.value;
    throw ('error' in answer) ? answer.error : answer.text;
  });

  const listeners = new Map();
  let nextListener = 1;

  const invoke = (name, args) => send({ kind: 'invoke', name, args: args === undefined ? {} : args });

  const listen = (name, handlerFn) => {
    if (typeof handlerFn !== 'function') return Promise.reject('listen: handler is not a function');
    const id = nextListener++;
    let forName = listeners.get(name);
    if (!forName) {
      forName = new Map();
      listeners.set(name, forName);
    }
    forName.set(id, handlerFn);
    return Promise.resolve(() => {
      const current = listeners.get(name);
      if (current) current.delete(id);
    });
  };

  const windowOp = (op) => () => send({ kind: 'window', op });
  const appWindow = Object.freeze({
    minimize: windowOp('minimize'),
    close: windowOp('close'),
    startDragging: windowOp('startDragging'),
  });

  let ratio = INITIAL_RATIO;
  Object.defineProperty(window, 'devicePixelRatio', { get: () => ratio, configurable: false });

  const deliver = (name, payloadText) => {
    const forName = listeners.get(name);
    if (!forName) return;
    for (const fn of Array.from(forName.values())) {
      try {
        fn({ event: name, payload: parse(payloadText) });
      } catch (e) {
        setTimeout(() => { throw e; });
      }
    }
  };

  Object.defineProperty(window, '__quillmorShell', {
    value: Object.freeze({ deliver, setRatio: (r) => { ratio = r; } }),
    writable: false, configurable: false, enumerable: false,
  });
  Object.defineProperty(window, '__QUILLMOR__', {
    value: Object.freeze({ invoke, listen, appWindow }),
    writable: false, configurable: false, enumerable: true,
  });
})();
)JS";

}  // namespace

std::string bridge_script(double device_pixel_ratio) {
  // NaN, zero, negative values and values above 1e6 all fall back to 1, so the spliced text is
  // always a positive finite number.
  if (!(device_pixel_ratio > 0) || device_pixel_ratio > 1e6) device_pixel_ratio = 1;
  // to_chars ignores the locale: GTK sets LC_NUMERIC from the user's environment, and a
  // decimal comma ("1,5") would break the script.
  char number[64];
  const auto written = std::to_chars(number, number + sizeof number, device_pixel_ratio);
  std::string script = kBridge;
  const std::string marker = "INITIAL_RATIO";
  // Only the first occurrence of the marker is replaced; for example, a ratio of 1.5 makes the
  // script read "let ratio = 1.5;".
  script.replace(script.find(marker), marker.size(), std::string(number, written.ptr));
  return script;
}

}  // namespace quillmor
