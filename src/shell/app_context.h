// The launcher's built-in configuration for the window shell: identity, the one window, the
// page's security policy and permissions, the window icons and the interface files.
#pragma once

#include "shell/asset_table.h"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmor {

// The interface files, looked up by exact path.
class InterfaceAssets {
 public:
  InterfaceAssets() = default;
  explicit InterfaceAssets(std::span<const AssetEntry> entries) : entries_(entries) {}

  const AssetEntry* find(std::string_view path) const;
  std::span<const AssetEntry> entries() const { return entries_; }

  // The file's original bytes; nothing when the stored data does not decompress to the size it
  // was built with.
  static std::optional<std::string> decompress(const AssetEntry& entry);

 private:
  std::span<const AssetEntry> entries_;
};

// By extension: .html, .js, .css, .ttf, .png (and a few neighbours); anything else is served as
// "application/octet-stream".
std::string_view content_type_for(std::string_view path);

struct MainWindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "Quillmor";
  double width = 1120;   // logical pixels
  double height = 710;
  bool center = true;
  bool resizable = false;
  bool maximizable = false;
  bool minimizable = true;
  bool closable = true;
  bool visible = false;  // start-up shows it once fitted, centred and outlined
  bool decorations = false;
  bool shadow = false;
  bool transparent = false;
  bool maximized = false;
  bool focusable = true;
};

// What the page may do to its window: minimise, close and drag it; the core does the rest.
struct MainCapability {
  std::string window = "main";
  std::array<std::string_view, 3> window_operations = {"minimize", "close", "startDragging"};

  bool allows(std::string_view operation) const;
};

struct AppContext {
  std::string product_name = "Quillmor Launcher";
  std::string version;
  std::string identifier = "com.quillmor.launcher";
  std::string package_name = "quillmor-launcher";
  MainWindowConfig window;
  std::string content_security_policy;
  MainCapability capability;
  bool global_bridge = true;
  std::vector<std::string> icon_pngs;  // decompressed PNG files, smallest first
  InterfaceAssets assets;
};

// "default-src 'self'; img-src 'self' data:; ...; connect-src 'self'". The bridge travels over
// WebKit script messages, which the policy does not govern, so connect-src needs nothing more.
std::string content_security_policy();

AppContext build_app_context(InterfaceAssets assets, std::span<const AssetEntry> icons);

// Builds the context on a thread of its own with an 8 MiB stack and joins it at once. A thread
// that cannot be made is a broken invariant: the process ends.
AppContext build_app_context_on_thread(InterfaceAssets assets, std::span<const AssetEntry> icons);

}  // namespace quillmor
