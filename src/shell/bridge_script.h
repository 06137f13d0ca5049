// The page's side of the bridge, injected at document start before any page script.
#pragma once

#include <string>

namespace quillmor {

// The script that defines window.__QUILLMOR__, with the pixel ratio the page should see.
std::string bridge_script(double device_pixel_ratio);

// Body of the function that delivers one event; arguments: name (text), payload (JSON text).
inline constexpr const char* kDeliverEventBody =
    "const shell = window.__quillmorShell; if (shell) shell.deliver(name, payload);";
// Body of the function that updates the pixel ratio; argument: ratio (number).
inline constexpr const char* kSetRatioBody =
    "const shell = window.__quillmorShell; if (shell) shell.setRatio(ratio);";

}  // namespace quillmor
