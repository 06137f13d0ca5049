#include "launch/game_process.h"

#include "app/utf8.h"
#include "launch/boot_archive.h"
#include "launch/class_path.h"
#include "launch/vouched_files.h"
#include "platform/child_locale.h"
#include "storage/storage.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <unordered_map>

namespace quillmor {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoJavaMessage = "Среда Java не установлена. Нажмите «Играть» ещё раз для докачки.";
constexpr std::string_view kLaunchFailedPrefix = "Не удалось запустить игру: ";
// A bootstrap that never got its block ends by itself at once; one that does not is stopped.
constexpr std::chrono::seconds kOrphanGrace{5};

bool is_runnable_file(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::faccessat(AT_FDCWD, file.c_str(), X_OK, AT_EACCESS) == 0;
}

// The "/"-separated form of `path` relative to `base`, or nothing when it lies outside.
std::optional<std::string> relative_inside(const fs::path& path, const fs::path& base) {
  const fs::path rel = path.lexically_normal().lexically_relative(base.lexically_normal());
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  return rel.generic_string();
}

// Closes the pipes so a child that waits on them ends, then reaps it; one that outlives the
// grace period is killed first.
void reap_unfed_child(SpawnedProcess& started) {
  started.stdin_pipe.close();
  started.stdout_pipe.close();
  started.stderr_pipe.close();
  if (!started.child.wait_for(kOrphanGrace)) {
    started.child.signal(SIGKILL);
    started.child.wait();
  }
}

}  // namespace

GamePlaces game_places(const GameStartInput& input) {
  GamePlaces p;
  const fs::path updates = updates_dir();
  p.boot_archive = launcher_dir() / kBootArchiveName;
  p.java_home = updates / "jre-64";
  p.java = p.java_home / "bin" / "java";
  p.game_dir = updates / input.dir;
  p.assets_dir = updates / input.asset_dir;
  p.natives_dir = input.legacy_natives ? p.game_dir / "natives" : p.game_dir / "natives" / "linux" / "x86-64";
  p.resource_pack_dir = p.game_dir / "resourcepacks";
  return p;
}

std::vector<std::string> jvm_options(const std::vector<std::string>& jvm_args, std::uint32_t memory_mib,
                                     const fs::path& natives_dir) {
  std::vector<std::string> options = jvm_args;
  if (memory_mib != 0) options.push_back("-Xmx" + std::to_string(memory_mib) + "M");
  options.emplace_back("-XX:+IgnoreUnrecognizedVMOptions");
  // No debugger or agent may attach to the running game (the second is only known from Java 21
  // on; older ones skip it because of the option above).
  options.emplace_back("-XX:+DisableAttachMechanism");
  options.emplace_back("-XX:-EnableDynamicAgentLoading");
  options.push_back("-Djava.library.path=" + natives_dir.native());
  return options;
}

std::pair<std::string, std::uint16_t> chosen_server(const std::vector<ServerEntry>& servers, bool auto_enter) {
  const ServerEntry* pick = auto_enter ? preferred_server(servers) : nullptr;
  if (pick == nullptr) return {"", 0};
  return {pick->address, pick->port};
}

Result<std::vector<IntegrityRoot>> integrity_roots(const GameStartInput& input, const GamePlaces& places,
                                                   const std::vector<fs::path>& class_path) {
  std::unordered_map<std::string, const ClientFile*> by_path;
  for (const auto& file : input.client_files) by_path.emplace(fs::path(file.path).lexically_normal().generic_string(), &file);

  IntegrityRoot client{"client", places.game_dir, {}};
  auto add = [&](const ClientFile& file) -> Status {
    SealedEntry entry{file.path, file.size, {}, std::nullopt};
    std::size_t len = 0;
    if (file.sha256.size() != 64 ||
        OPENSSL_hexstr2buf_ex(entry.sha256.data(), entry.sha256.size(), &len, file.sha256.c_str(), '\0') != 1 ||
        len != entry.sha256.size()) {
      return internal_error("bad digest for " + excerpt(file.path));
    }
    client.files.push_back(std::move(entry));
    return {};
  };

  // Archives the manifest describes, in class-path order (files the manifest does not know,
  // such as the bootstrap archive itself, have nothing to compare with).
  for (const auto& entry : class_path) {
    const auto rel = relative_inside(entry, places.game_dir);
    if (!rel) continue;
    const auto it = by_path.find(*rel);
    if (it == by_path.end()) continue;
    if (Status s = add(*it->second); !s) return std::move(s).error();
  }
  // Every native library below the library folder, in path order.
  if (const auto natives = relative_inside(places.natives_dir, places.game_dir)) {
    const std::string prefix = *natives + "/";
    std::vector<const ClientFile*> libraries;
    for (const auto& [path, file] : by_path) {
      if (path.starts_with(prefix)) libraries.push_back(file);
    }
    std::sort(libraries.begin(), libraries.end(),
              [](const ClientFile* a, const ClientFile* b) { return path_before(a->path, b->path); });
    for (const ClientFile* file : libraries) {
      if (Status s = add(*file); !s) return std::move(s).error();
    }
  }

  std::vector<IntegrityRoot> roots;
  roots.push_back(std::move(client));
  roots.push_back(IntegrityRoot{"assets", places.assets_dir, {}});
  roots.push_back(IntegrityRoot{"java", updates_dir() / input.java_dir, {}});
  return roots;
}

Result<GameProcess> start_game_process(const GameStartInput& input, std::string_view access_token) {
  const GamePlaces places = game_places(input);
  if (Status s = write_file_atomic(places.boot_archive, bootstrap_archive()); !s) return std::move(s).error();
  if (!is_runnable_file(places.java)) return new_command_error("no_java", kNoJavaMessage);

  const std::vector<fs::path> class_path = compose_class_path(places.boot_archive, places.game_dir, input.class_path);
  auto class_path_text = join_class_path(class_path);
  if (!class_path_text) return std::move(class_path_text).error();

  std::vector<std::string> options = jvm_options(input.jvm_args, input.memory_mib, places.natives_dir);
  auto roots = integrity_roots(input, places, class_path);
  if (!roots) return std::move(roots).error();

  SpawnRequest request;
  request.program = places.java;
  request.args = options;
  request.args.emplace_back("-cp");
  request.args.push_back(std::move(*class_path_text));
  request.args.emplace_back(kBootMainClass);
  request.working_dir = places.game_dir;
  request.env.emplace_back("JAVA_HOME", places.java_home.native());
  // Java reads the UTF-8 paths above in its locale's character type.
  EnvChanges locale = utf8_ctype_changes();
  request.env.insert(request.env.end(), locale.set.begin(), locale.set.end());
  request.env_removed = std::move(locale.removed);

  const auto [server_address, server_port] = chosen_server(input.servers, input.auto_enter);
  BlockFields fields;
  fields.username = input.username;
  fields.uuid = input.uuid;
  fields.access_token = access_token;
  fields.version = input.version;
  fields.game_dir = places.game_dir;
  fields.assets_dir = places.assets_dir;
  fields.resource_pack_dir = places.resource_pack_dir;
  fields.main_class = input.main_class;
  fields.client_args = &input.client_args;
  fields.properties = &input.properties;
  fields.server_address = server_address;
  fields.server_port = server_port;
  fields.fullscreen = input.fullscreen;
  fields.roots = &*roots;

  auto started = spawn_process(request);
  if (!started) {
    std::string message(kLaunchFailedPrefix);
    message += os_error_text(started.error());
    return new_command_error("launch_failed", message);
  }
  // The files are hashed while the virtual machine starts; the bootstrap waits for its block.
  vouch_for_files(places.game_dir, roots->front().files);
  const SecretBytes block = build_parameter_block(fields);

  GameProcess game;
  const int written = feed_child_input(started->stdin_pipe.get(), started->stdout_pipe.get(),
                                       started->stderr_pipe.get(), block, game.early_output);
  if (written != 0) {
    reap_unfed_child(*started);
    return io_internal_error(written);
  }
  started->stdin_pipe.close();  // the bootstrap sees the end of input right after the trailer

  game.child = std::move(started->child);
  game.stdout_pipe = std::move(started->stdout_pipe);
  game.stderr_pipe = std::move(started->stderr_pipe);
  game.java_path = places.java;
  game.jvm_args = std::move(options);
  game.class_path_count = class_path.size();
  return game;
}

}  // namespace quillmor
