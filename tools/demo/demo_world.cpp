/*
 * Builds the world that the demo server serves: three profiles whose client, assets and java areas
 * come from a game jar, a runtime folder and generated noise, each with a manifest signed by the
 * test key, plus accounts and a profile list on the fake API. The constructor fills profiles_
 * first, then adds accounts, the profile list and the HTTP routes, which look profiles up by uuid
 * to serve manifests, signed launch parameters and single files, optionally delayed. A meta route
 * offers a signed launcher release until that release's bytes have been sent once, then offers
 * nothing. connect_to maps the API and site hosts on port 443 to the local server.
 */
#include "demo_world.h"

#include "build_config.h"
#include "selfupdate/update_check.h"
#include "support/test_signer.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>

namespace quillmor::demo {
namespace fs = std::filesystem;
using nlohmann::json;
using ordered = nlohmann::ordered_json;
using test::Reply;
using test::ReceivedRequest;
using test::sha256_hex;

namespace {

// Fixed uuids keep manifests and launch signatures the same from run to run; add_profiles lists
// the same three profile uuids.
constexpr const char* kCraftersUuid = "3f6c2a10-8d4e-4b7a-9c21-5e0d7a1b2c01";
constexpr const char* kHeapUuid = "3f6c2a10-8d4e-4b7a-9c21-5e0d7a1b2c02";
constexpr const char* kMaintenanceUuid = "3f6c2a10-8d4e-4b7a-9c21-5e0d7a1b2c03";
constexpr const char* kDemoPlayerUuid = "5d1e7f3a-2b4c-4d6e-8f10-a2b3c4d5e6f7";
// Where the jar sits in each client area; the launch parameters name the same path in classPath,
// so the two must agree.
constexpr const char* kGameJarPath = "libraries/demo-game.jar";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened throws, which in the constructor stops the world from being
  // built.
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every regular file under `root`, by its "/"-separated path inside it.
DemoFiles read_tree(const fs::path& root) {
  // Content is held through shared const pointers, so the three profiles share one copy of each
  // runtime file.
  if (!fs::is_directory(root)) throw std::runtime_error("no folder " + root.string());
  DemoFiles files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    // generic_string gives "/" separators, the form the manifest and the file route use as keys.
    files.emplace(fs::relative(entry.path(), root).generic_string(),
                  std::make_shared<const std::string>(read_file(entry.path())));
  }
  return files;
}

// Deterministic incompressible bytes, so the assets keep their hashes from run to run and the
// download progress shows real transfer.
std::string noise(std::size_t size, std::uint64_t seed) {
  std::string out(size, '\0');
  // The xorshift state advances once per 8 output bytes, written low byte first; the last step
  // writes only what still fits, so size 10 takes two steps and keeps 2 bytes of the second.
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t i = 0; i < size; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    for (std::size_t k = 0; k < 8 && i + k < size; ++k) out[i + k] = static_cast<char>(x >> (8 * k));
  }
  return out;
}

// A few large files and many small ones, like a game's asset index and objects.
DemoFiles make_assets(std::uint32_t megabytes) {
  DemoFiles area;
  // The total is megabytes MiB. Packs of total/8 are made while less than half is done: at 16 MiB,
  // four packs of 2 MiB reach 8 MiB. Zero megabytes makes no packs and no objects, only the index.
  const std::size_t total = std::size_t{megabytes} << 20;
  std::size_t made = 0;
  std::uint64_t seed = 1;
  for (int i = 0; i < 4 && made < total / 2; ++i) {
    const std::size_t size = std::min<std::size_t>(total / 8, total - made);
    area.emplace("packs/pack-" + std::to_string(i) + ".bin", std::make_shared<std::string>(noise(size, seed++)));
    made += size;
  }
  while (made < total) {
    // Object sizes vary from 16384 up to 216383 bytes and are capped by what is left: after the
    // four packs the seed is 5, so the first object is 16384 + 39595 = 55979 bytes.
    const std::size_t size = std::min<std::size_t>(16384 + (seed * 7919) % 200000, total - made);
    const std::string content = noise(size, seed++);
    const std::string hash = sha256_hex(content);
    // Objects are named by their own SHA-256 under a folder of its first two hex characters.
    area.emplace("objects/" + hash.substr(0, 2) + "/" + hash, std::make_shared<std::string>(content));
    made += size;
  }
  // The launch parameters pass "--assetIndex demo", which names this index.
  area.emplace("indexes/demo.json", std::make_shared<std::string>(R"({"objects":"demo"})" "\n"));
  return area;
}

// A 64x64 skin whose face (the 8x8 square at 8,8) is drawn, so the page's head is visible.
std::string make_demo_skin() {
  constexpr int kSize = 64;
  // Each of the 64 rows is a filter byte followed by 64 RGBA pixels, 257 bytes, so the raw image
  // is 16448 bytes before zlib at level 9.
  std::string raw;
  for (int y = 0; y < kSize; ++y) {
    raw.push_back('\0');  // filter: none
    for (int x = 0; x < kSize; ++x) {
      std::array<std::uint8_t, 4> rgba{0, 0, 0, 0};
      if (x >= 8 && x < 16 && y >= 8 && y < 16) {
        const int fx = x - 8, fy = y - 8;
        rgba = {0xC6, 0x8E, 0x6A, 0xFF};                          // skin
        if (fy < 2) rgba = {0x4A, 0x2E, 0x1B, 0xFF};              // hair
        if (fy == 4 && (fx == 1 || fx == 6)) rgba = {0xFF, 0xFF, 0xFF, 0xFF};
        if (fy == 4 && (fx == 2 || fx == 5)) rgba = {0x3B, 0x5B, 0xC8, 0xFF};  // eyes
        if (fy == 6 && fx >= 3 && fx <= 4) rgba = {0x8A, 0x4B, 0x3A, 0xFF};    // mouth
      } else if (y < 16 && x >= 0 && x < 32) {
        rgba = {0x4A, 0x2E, 0x1B, 0xFF};
      }
      raw.append(reinterpret_cast<const char*>(rgba.data()), rgba.size());
    }
  }
  // compressBound gives the worst-case output size; the buffer is then cut to the size compress2
  // reports.
  uLongf packed_size = compressBound(raw.size());
  std::string packed(packed_size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
            reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 9);
  packed.resize(packed_size);

  // PNG stores integers big-endian.
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  auto chunk = [&](std::string_view type, const std::string& data) {
    std::string body = std::string(type) + data;
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size());
    // A chunk's length counts only its data, while its CRC covers the type and the data.
    return be32(static_cast<std::uint32_t>(data.size())) + body + be32(static_cast<std::uint32_t>(crc));
  };
  // Width, height, bit depth 8, colour type 6 (RGBA), then compression, filter and interlace all
  // 0.
  const std::string ihdr = be32(kSize) + be32(kSize) + std::string{8, 6, 0, 0, 0};  // 8-bit RGBA
  // The eight-byte PNG signature, then IHDR, one IDAT holding the whole image and an empty IEND.
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", packed) + chunk("IEND", "");
}

// "/api/launcher/<kind>/<uuid>[/...]" -> uuid.
std::string uuid_after(std::string_view path, std::string_view prefix) {
  // The path must start with prefix; this is not checked. For "/api/launcher/launch/abc/x" the
  // result is "abc", and with no further "/" it is the rest of the path.
  path.remove_prefix(prefix.size());
  return std::string(path.substr(0, path.find('/')));
}

// A '%' followed by two hex digits of either case becomes that byte ("%2F" gives "/"); any other
// '%', including one too near the end, and '+' are kept as they are.
std::string percent_decode(std::string_view text) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && digit(text[i + 1]) >= 0 && digit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(digit(text[i + 1]) * 16 + digit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Refusals have the JSON body {"error": code}.
Reply refused(int status, const char* code) { return Reply::json(status, json{{"error", code}}.dump()); }


// The signed manifest of one profile, made by the tests' game-data builder.
void sign_manifest(DemoProfile& profile, const std::map<std::string, std::string>& dirs) {
  test::GameData data;
  data.profile = profile.uuid;
  for (const auto& [name, files] : profile.areas) {
    test::GameArea& area = data.area(name);
    area.dir = dirs.at(name);
    for (const auto& [path, content] : files) area.files.emplace(path, *content);
  }
  data.client.verify = {"libraries"};
  data.client.exclusions = {"options.txt"};
  data.java.verify = {""};
  profile.manifest = test::manifest_body(data);
  profile.manifest_signature = test::manifest_signature(profile.manifest);
}

}  // namespace

DemoWorld::DemoWorld(const DemoOptions& options) {
  // The jar and runtime files are read once and shared by all three profiles, and so is one set of
  // generated assets.
  const auto jar = std::make_shared<const std::string>(read_file(options.game_jar));
  const DemoFiles java = read_tree(options.runtime_dir);
  const DemoFiles assets = make_assets(options.asset_megabytes);
  const auto game_options = std::make_shared<const std::string>("lang:ru_ru\nrenderDistance:8\n");

  struct Spec {
    const char* uuid;
    const char* dir;
    const char* version;
    std::vector<std::string> jvm_args;
  };
  // The profiles differ in folder and version, and the heap profile also passes a JVM argument to
  // the game.
  const Spec specs[] = {{kCraftersUuid, "demo-crafters", "1.20.1", {}},
                        {kHeapUuid, "demo-heap", "1.12.2", {"-Ddemo.mode=oom"}},
                        {kMaintenanceUuid, "demo-maintenance", "1.16.5", {}}};
  for (const Spec& spec : specs) {
    DemoProfile& p = profiles_.emplace_back();
    p.uuid = spec.uuid;
    p.areas["client"] = {{kGameJarPath, jar}, {"options.txt", game_options}};
    p.areas["assets"] = assets;
    p.areas["java"] = java;
    // The client folder equals each profile's launch "dir", and "demo-assets" equals its assetDir.
    sign_manifest(p, {{"client", spec.dir}, {"assets", "demo-assets"}, {"java", "jre-64"}});
    // An ordered object keeps these keys in the order written, so the dumped body, and with it the
    // launch signature, is the same on every run.
    p.launch = {{"version", spec.version},
                {"dir", spec.dir},
                {"assetDir", "demo-assets"},
                {"mainClass", "demo.DemoGame"},
                {"classPath", {kGameJarPath}},
                {"jvmArgs", spec.jvm_args},
                {"clientArgs", {"--assetIndex", "demo"}},
                {"legacyNatives", false},
                {"properties", ordered::object()},
                {"verify", {"libraries"}},
                {"exclusions", {"options.txt"}},
                {"servers", {{{"address", "127.0.0.1"}, {"port", 25565}, {"is_default", true}}}}};
  }

  // Routes are added only after profiles_ is complete, so the pointers that find returns stay
  // valid while they run.
  add_accounts();
  add_profiles();
  add_game_routes(options.ms_per_mib);
  add_meta_route(options);
}

DemoWorld::~DemoWorld() = default;

std::string DemoWorld::connect_to() {
  const std::string target = ":443:127.0.0.1:" + std::to_string(api_.server().port());
  return std::string(QUILLMOR_API_HOST) + target + "," + QUILLMOR_SITE_HOST + target;
}

void DemoWorld::add_accounts() {
  // The demo account gets a fixed uuid and the generated skin; the two extra accounts use their
  // name as password, one banned and one with an unverified email.
  auto& demo = api_.add_account(kUser, kPassword);
  demo.uuid = kDemoPlayerUuid;
  demo.skin = make_demo_skin();
  api_.add_account("banned", "banned").banned = true;
  api_.add_account("unverified", "unverified").email_unverified = true;
}

void DemoWorld::add_profiles() {
  // The list is cleared before the three entries are added; their uuids and versions must match
  // the specs in the constructor, since clients ask for manifests and launch parameters by these
  // uuids.
  auto& list = api_.profiles();
  list.clear();
  list.push_back({kCraftersUuid, "Ремесленники",
                  "Демонстрационный сервер: игра выводит строки журнала, предупреждения и ошибки и "
                  "сама закрывается через двадцать секунд.",
                  "1.20.1",
                  {{"Ремесленники", 37, 100, true}, {"Творчество", 0, 50, false}}});
  list.push_back({kHeapUuid, "Нехватка памяти",
                  "Здесь игре не хватает памяти: после запуска она падает с OutOfMemoryError, и "
                  "лаунчер подсказывает, что делать.",
                  "1.12.2",
                  {{"Выживание", 5, 20, true}}});
  list.push_back({kMaintenanceUuid, "Техобслуживание", "Сервер выключен на техническое обслуживание.",
                  "1.16.5",
                  {{"Техобслуживание", 0, 100, false}}});
}

void DemoWorld::add_game_routes(std::uint32_t ms_per_mib) {
  // A linear search of profiles_; it returns null for an unknown uuid, which every route turns
  // into a 404.
  auto find = [this](std::string_view uuid) -> const DemoProfile* {
    for (const auto& p : profiles_) {
      if (p.uuid == uuid) return &p;
    }
    return nullptr;
  };

  // Manifests never change while the world runs: a tag from the body, 304 when it matches.
  server().on_prefix("GET", "/api/launcher/manifest/", [this, find](const ReceivedRequest& r) {
    if (!api_.check_bearer(r)) return refused(401, "invalid_token");
    const DemoProfile* p = find(uuid_after(r.path, "/api/launcher/manifest/"));
    if (p == nullptr) return refused(404, "profile_not_found");
    // The tag is the first 16 hex characters of the manifest's SHA-256, in quotes; If-None-Match
    // must equal it exactly, so a list of tags or a weak tag gets the full body.
    const std::string etag = "\"" + sha256_hex(p->manifest).substr(0, 16) + "\"";
    if (r.header("if-none-match") == etag) return Reply::text(304, "");
    return Reply::json(200, p->manifest)
        .with_header("x-manifest-signature", p->manifest_signature)
        .with_header("ETag", etag);
  });

  // Signed per player: the parameters name who plays.
  server().on_prefix("POST", "/api/launcher/launch/", [this, find](const ReceivedRequest& r) {
    // check_bearer yields the player's name, so the parameters begin with username and the
    // account's uuid; any profile launch key with the same name would overwrite them.
    const auto player = api_.check_bearer(r);
    if (!player) return refused(401, "invalid_token");
    const std::string uuid = uuid_after(r.path, "/api/launcher/launch/");
    const DemoProfile* p = find(uuid);
    if (p == nullptr) return refused(404, "profile_not_found");
    ordered params = {{"username", *player}, {"uuid", api_.account(*player).uuid.value_or("")}};
    for (const auto& [key, value] : p->launch.items()) params[key] = value;
    const std::string body = params.dump();
    // The signature covers the profile uuid and the exact dumped body, so the body must reach the
    // client byte for byte.
    return Reply::json(200, body).with_header("x-launch-signature", test::launch_params_signature(uuid, body));
  });

  // /api/launcher/file/<uuid>/<area>/<percent-encoded path>
  server().on_prefix("GET", "/api/launcher/file/", [this, find, ms_per_mib](const ReceivedRequest& r) {
    if (!api_.check_bearer(r)) return refused(401, "invalid_token");
    // The rest must be "<uuid>/<area>/<encoded path>": "U/client/libraries%2Fdemo-game.jar" gives
    // uuid U, area client and path "libraries/demo-game.jar"; without both slashes the answer is
    // not_found.
    std::string_view rest(r.path);
    rest.remove_prefix(std::string_view("/api/launcher/file/").size());
    const auto slash1 = rest.find('/');
    const auto slash2 = slash1 == std::string_view::npos ? slash1 : rest.find('/', slash1 + 1);
    if (slash2 == std::string_view::npos) return refused(404, "not_found");
    const DemoProfile* p = find(rest.substr(0, slash1));
    if (p == nullptr) return refused(404, "profile_not_found");
    const auto area = p->areas.find(rest.substr(slash1 + 1, slash2 - slash1 - 1));
    if (area == p->areas.end()) return refused(404, "not_found");
    const auto file = area->second.find(percent_decode(rest.substr(slash2 + 1)));
    if (file == area->second.end()) return refused(404, "not_found");
    // The delay is size × ms_per_mib / 2^20 ms, truncated: 3 MiB at 100 ms per MiB waits 300 ms,
    // and at 1 ms per MiB a file under 1 MiB waits 0.
    const auto wait = std::chrono::milliseconds(file->second->size() * ms_per_mib >> 20);
    return Reply::bytes(*file->second).delayed(wait);
  });
}

void DemoWorld::add_meta_route(const DemoOptions& options) {
  // With no update executable the meta route always answers these two nulls.
  const json none = {{"release", nullptr}, {"minVersion", nullptr}};
  json meta = none;
  // Once the release has gone out whole, the world offers nothing, as a project does once it
  // has published the release: the copy that the update restarts is the same build, so the
  // same version, and must not be offered the release it has just installed.
  auto fetched = std::make_shared<std::atomic<bool>>(false);
  if (options.update_executable) {
    const auto executable = std::make_shared<const std::string>(read_file(*options.update_executable));
    const std::string path = "/downloads/quillmor-launcher-" + options.update_version;
    const std::string url = std::string("https://") + QUILLMOR_SITE_HOST + path;
    const std::string sha256 = sha256_hex(*executable);
    const std::string message = release_message(options.update_version, url, sha256, executable->size());
    // The signature is made over release_message of the same version, URL, hash and size, so these
    // fields must not change without re-signing.
    meta["release"] = {{"version", options.update_version},
                       {"url", url},
                       {"sha256", sha256},
                       {"size", executable->size()},
                       {"signature", sign_with_test_key(message)}};
    server().on("GET", path, [executable, fetched](const ReceivedRequest&) {
      // fetched is set only once the whole body has been sent, so a download that breaks off
      // leaves the offer in place.
      return Reply::bytes(*executable).when_sent([fetched] { fetched->store(true); });
    });
  }
  // Both answers are serialized once here; each request only chooses between them by the flag.
  server().on("GET", "/api/launcher/meta", [offer = meta.dump(), none = none.dump(), fetched](const ReceivedRequest&) {
    return Reply::json(200, fetched->load() ? none : offer);
  });
}

}  // namespace quillmor::demo
