// Starting the game: the bootstrap archive, the Java command line, the parameter block on the
// game's standard input, and the running process with its output pipes.
#pragma once

#include "app/command_error.h"
#include "launch/parameter_block.h"
#include "launch/server_entry.h"
#include "platform/process.h"
#include "platform/unique_fd.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmor {

// A file of the client area as the verified manifest lists it.
struct ClientFile {
  std::string path;  // area-relative, "/"-separated
  std::uint64_t size = 0;
  std::string sha256;  // 64 hexadecimal digits
};

// What one game start needs, taken from the verified launch parameters and manifest of the
// profile and from its settings (the "play" command fills it in).
struct GameStartInput {
  std::string username;
  std::string uuid;
  std::string version;
  std::string dir;        // client area folder under the updates folder: the game folder
  std::string asset_dir;  // assets area folder
  std::string java_dir;   // java area folder (named in the integrity section)
  std::string main_class;
  std::vector<std::string> class_path;  // "/"-separated, relative to the game folder
  std::vector<std::string> jvm_args;
  std::vector<std::string> client_args;
  bool legacy_natives = false;
  std::map<std::string, std::string> properties;
  std::vector<ServerEntry> servers;
  std::vector<ClientFile> client_files;  // every file of the manifest's client area
  std::uint32_t memory_mib = 0;         // 0: no maximum-heap option
  bool fullscreen = false;
  bool auto_enter = false;
};

// The running game.
struct GameProcess {
  ChildProcess child;
  UniqueFd stdout_pipe;  // read ends; one output reader each
  UniqueFd stderr_pipe;
  // What the game wrote before its readers started (while its parameter block was being
  // written); the readers hand it on before anything they read themselves.
  EarlyOutput early_output;
  std::filesystem::path java_path;
  std::vector<std::string> jvm_args;  // the options before "-cp"
  std::size_t class_path_count = 0;   // the bootstrap archive included
};

inline constexpr std::string_view kBootMainClass = "com.quillmor.boot.Boot";
inline constexpr std::string_view kBootArchiveName = "quillmor-boot.jar";

// Places of one launch, from the updates and launcher folders.
struct GamePlaces {
  std::filesystem::path boot_archive;  // launcher folder / quillmor-boot.jar
  std::filesystem::path java_home;     // updates / jre-64
  std::filesystem::path java;          // java_home / bin / java
  std::filesystem::path game_dir;      // updates / dir
  std::filesystem::path assets_dir;    // updates / asset_dir
  std::filesystem::path natives_dir;   // game / natives [/ linux / x86-64]
  std::filesystem::path resource_pack_dir;
};
GamePlaces game_places(const GameStartInput& input);

// The JVM options, in order: the server's options, -Xmx (memory not 0), ignoring unknown
// options, the two that forbid attaching to the virtual machine, the native-library folder.
std::vector<std::string> jvm_options(const std::vector<std::string>& jvm_args, std::uint32_t memory_mib,
                                     const std::filesystem::path& natives_dir);

// The server the game joins directly: the first default one, else the first, when auto-enter
// is on; otherwise (or with no servers) an empty address and port 0.
std::pair<std::string, std::uint16_t> chosen_server(const std::vector<ServerEntry>& servers, bool auto_enter);

// The integrity section: one record per area; the client record lists the class-path archives
// and native libraries that the manifest describes, with size and SHA-256.
Result<std::vector<IntegrityRoot>> integrity_roots(const GameStartInput& input, const GamePlaces& places,
                                                   const std::vector<std::filesystem::path>& class_path);

// Writes the bootstrap archive, checks the Java runtime, starts Java on the bootstrap, vouches
// for the client record's files while it starts (vouched_files.h) and writes the parameter block
// (with `access_token`) to its standard input. Codes: the archive
// write's error, "no_java", "internal" (class path, block write), "launch_failed".
Result<GameProcess> start_game_process(const GameStartInput& input, std::string_view access_token);

}  // namespace quillmor
