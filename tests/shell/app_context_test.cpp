/*
 * Checks the launcher's built-in shell setup. It covers the embedded table of interface files and
 * their content types, and the app context built from that table and the window icons. It also
 * covers the operations the page may ask of its window and the bridge script's ratio. The table is
 * compared file by file with the web folder of the source tree, so any file added, removed or
 * changed there but not in the table fails here. A context built on its own thread must match one
 * built directly.
 */
#include "shell/app_context.h"
#include "shell/asset_table.h"
#include "shell/bridge_script.h"

#include "build_config.h"

#include <gtest/gtest.h>

#include <clocale>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quillmor {
namespace {

// Reads a file from the source tree as raw bytes; a file that cannot be opened gives an empty
// string.
std::string read_source(const std::filesystem::path& relative) {
  std::ifstream in(std::filesystem::path(QUILLMOR_SOURCE_DIR) / relative, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(InterfaceAssets, EveryFileUnderWebIsServedByItsExactPath) {
  const InterfaceAssets assets(generated::interface_files());
  std::size_t on_disk = 0;
  const std::filesystem::path web = std::filesystem::path(QUILLMOR_SOURCE_DIR) / "web";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(web)) {
    // Folders and dot-files under web are not expected in the table.
    if (!entry.is_regular_file() || entry.path().filename().string().starts_with(".")) continue;
    ++on_disk;
    // Keys are the path relative to web, with forward slashes and one leading slash, as in
    // /img/crest.png.
    const std::string key = "/" + entry.path().lexically_relative(web).generic_string();
    const AssetEntry* found = assets.find(key);
    ASSERT_NE(found, nullptr) << key;
    const auto bytes = InterfaceAssets::decompress(*found);
    ASSERT_TRUE(bytes.has_value()) << key;
    EXPECT_EQ(*bytes, read_source(std::filesystem::path("web") / entry.path().lexically_relative(web))) << key;
  }
  // Every file on disk was found, so equal counts mean the table holds nothing extra.
  EXPECT_EQ(assets.entries().size(), on_disk);
}

// The page's own files and nothing else: its document, scripts, style sheets, font and images.
TEST(InterfaceAssets, TableHoldsExactlyThePageFiles) {
  const std::vector<std::string> expected = {
      "/app.css",
      "/app.js",
      "/bganim-data.js",
      "/bganim.js",
      "/fonts.css",
      "/fonts/RuneClient.ttf",
      "/img/anim_aurora.png",
      "/img/anim_clouds.png",
      "/img/bg_login.png",
      "/img/bg_menu.png",
      "/img/bg_menu_day.png",
      "/img/btn_brown.png",
      "/img/btn_brown_h.png",
      "/img/btn_gray.png",
      "/img/btn_gray_h.png",
      "/img/btn_green.png",
      "/img/btn_green_h.png",
      "/img/btn_info.png",
      "/img/btn_info_h.png",
      "/img/btn_red.png",
      "/img/btn_red_h.png",
      "/img/crest.png",
      "/img/crest_x2.png",
      "/img/fire_glow.png",
      "/img/frame.png",
      "/img/ico_check.png",
      "/img/ico_close.png",
      "/img/ico_console.png",
      "/img/ico_discord.png",
      "/img/ico_discord_w.png",
      "/img/ico_gear.png",
      "/img/ico_info.png",
      "/img/ico_logout.png",
      "/img/ico_min.png",
      "/img/ico_play.png",
      "/img/ico_refresh.png",
      "/img/ico_vk.png",
      "/img/ico_vk_w.png",
      "/img/knob.png",
      "/img/knob_h.png",
      "/img/knob_v.png",
      "/img/knob_v_h.png",
      "/img/line.png",
      "/img/mbtn.png",
      "/img/mbtn_h.png",
      "/img/mbtn_play.png",
      "/img/mbtn_play_h.png",
      "/img/panel.png",
      "/img/spark.png",
      "/img/track_v.png",
      "/img/vignette.png",
      "/img/wbtn_console.png",
      "/img/wbtn_console_h.png",
      "/img/wbtn_discord.png",
      "/img/wbtn_discord_h.png",
      "/img/wbtn_gray.png",
      "/img/wbtn_gray_h.png",
      "/img/wbtn_info.png",
      "/img/wbtn_info_h.png",
      "/img/wbtn_red.png",
      "/img/wbtn_red_h.png",
      "/img/wbtn_vk.png",
      "/img/wbtn_vk_h.png",
      "/index.html",
      "/smithar.js"};
  // The count guards the list itself, so a name dropped or added by mistake shows up here.
  ASSERT_EQ(expected.size(), 65U);
  std::vector<std::string> keys;
  for (const AssetEntry& entry : generated::interface_files()) keys.emplace_back(entry.path);
  // Sorted because the table's own order is not part of what is checked.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, expected);
}

TEST(InterfaceAssets, LookupIsExact) {
  const InterfaceAssets assets(generated::interface_files());
  ASSERT_NE(assets.find("/index.html"), nullptr);
  // No normalising happens: a missing or doubled slash, a trailing slash, other case, a query, a
  // dot segment, an empty path and the bare root all miss.
  for (const char* path : {"index.html", "/index.html/", "/INDEX.html", "//index.html", "/./index.html",
                           "/index.html?x", "/img/../index.html", "", "/"}) {
    EXPECT_EQ(assets.find(path), nullptr) << path;
  }
}

TEST(InterfaceAssets, DamagedDataDoesNotDecompress) {
  const unsigned char garbage[] = {0xff, 0x00, 0x12, 0x34};
  // Four bytes that are not valid compressed data, claiming 10 bytes once decompressed.
  EXPECT_FALSE(InterfaceAssets::decompress(AssetEntry{"/x", garbage, sizeof garbage, 10}).has_value());
  // Right data, wrong recorded size: refused rather than served cut or padded.
  const AssetEntry& real = *InterfaceAssets(generated::interface_files()).find("/index.html");
  // A recorded size one above or one below the true size makes decompression fail, so the size
  // check is exact in both directions.
  EXPECT_FALSE(InterfaceAssets::decompress(AssetEntry{real.path, real.data, real.size, real.original_size + 1}));
  EXPECT_FALSE(InterfaceAssets::decompress(AssetEntry{real.path, real.data, real.size, real.original_size - 1}));
}

TEST(ContentType, ByExtension) {
  // Only the lowercase extensions listed map to a type. A capitalised extension, a name that is
  // only an extension, a dot in a folder name and no extension at all give
  // application/octet-stream.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/app.js", "text/javascript; charset=utf-8"},
      {"/bganim-data.js", "text/javascript; charset=utf-8"},
      {"/app.css", "text/css; charset=utf-8"},
      {"/fonts/RuneClient.ttf", "font/ttf"},
      {"/img/logo.png", "image/png"},
      {"/img/logo.PNG", "application/octet-stream"},
      {"/img/.png", "application/octet-stream"},
      {"/js.folder/readme", "application/octet-stream"},
      {"/noextension", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(AppContext, BuiltInConfiguration) {
  const AppContext context = build_app_context(InterfaceAssets(generated::interface_files()), generated::window_icons());
  EXPECT_EQ(context.product_name, "Quillmor Launcher");
  EXPECT_EQ(context.version, QUILLMOR_VERSION);
  EXPECT_EQ(context.identifier, "com.quillmor.launcher");
  const MainWindowConfig& w = context.window;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  // 1120 by 710 is 560 by 355 at the step of 2 used by the window fit.
  EXPECT_EQ(w.width, 1120);
  EXPECT_EQ(w.height, 710);
  EXPECT_FALSE(w.visible);
  EXPECT_FALSE(w.decorations);
  EXPECT_FALSE(w.resizable);
  EXPECT_FALSE(w.maximizable);
  EXPECT_EQ(context.content_security_policy,
            "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self'; "
            "script-src 'self'; connect-src 'self'");
  EXPECT_EQ(context.icon_pngs.size(), generated::window_icons().size());
  EXPECT_GE(context.icon_pngs.size(), 1u);
  // Bytes 1 to 3 of every PNG signature spell PNG.
  for (const auto& png : context.icon_pngs) EXPECT_EQ(png.substr(1, 3), "PNG");
}

TEST(AppContext, PageMayOnlyMinimiseCloseAndDrag) {
  const MainCapability capability;
  // Exactly three operations are allowed; the refused list shows that names are matched exactly,
  // with case and spaces counting.
  for (const char* op : {"minimize", "close", "startDragging"}) EXPECT_TRUE(capability.allows(op)) << op;
  for (const char* op : {"maximize", "hide", "show", "setSize", "setPosition", "Minimize", "close ", "",
                         "unmaximize", "setFullscreen", "center"}) {
    EXPECT_FALSE(capability.allows(op)) << op;
  }
}

TEST(AppContext, BuiltOnItsOwnThreadTheSame) {
  const AppContext direct = build_app_context(InterfaceAssets(generated::interface_files()), generated::window_icons());
  const AppContext threaded =
      build_app_context_on_thread(InterfaceAssets(generated::interface_files()), generated::window_icons());
  EXPECT_EQ(threaded.content_security_policy, direct.content_security_policy);
  EXPECT_EQ(threaded.icon_pngs, direct.icon_pngs);
  // Equal data pointers show that both contexts use one table rather than copies of it.
  EXPECT_EQ(threaded.assets.entries().data(), direct.assets.entries().data());
}

TEST(BridgeScript, WritesTheRatioTheSameWayInACommaLocale) {
  // GTK takes LC_NUMERIC from the user's environment; "1,5" would break the whole script.
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  if (std::setlocale(LC_NUMERIC, "ru_RU.UTF-8") == nullptr) GTEST_SKIP() << "no ru_RU.UTF-8 locale";
  const std::string script = bridge_script(1.5);
  // Restored straight after the one call, so no other test runs with a comma locale.
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_NE(script.find("let ratio = 1.5;"), std::string::npos);
}

TEST(BridgeScript, CarriesTheRatioAsANumber) {
  EXPECT_NE(bridge_script(1.5).find("let ratio = 1.5;"), std::string::npos);
  EXPECT_NE(bridge_script(2).find("let ratio = 2;"), std::string::npos);
  // A zero, negative, NaN or huge ratio is written as 1.
  for (const double odd : {0.0, -1.0, std::nan(""), 1e300}) {
    EXPECT_NE(bridge_script(odd).find("let ratio = 1;"), std::string::npos) << odd;
  }
}

}  // namespace
}  // namespace quillmor
