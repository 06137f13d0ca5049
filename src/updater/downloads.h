// Brings the game files of one profile in line with its verified manifest: local check, then up
// to sixteen downloads at once, each verified before it replaces the local file.
#pragma once

#include "api/api_client.h"
#include "app/command_error.h"
#include "app/window_host.h"
#include "updater/local_check.h"
#include "updater/manifest.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmor {

inline constexpr unsigned kMaxTransfers = 16;

struct SyncSummary {
  std::uint64_t checked = 0;           // files checked, as the "checking" events count them
  std::uint64_t downloaded = 0;        // files downloaded
  std::uint64_t downloaded_bytes = 0;  // their manifest sizes together
};

struct SyncOptions {
  LocalCheckOptions check;
  unsigned transfers = kMaxTransfers;  // at most this many downloads at once
};

// Percent-encodes every byte of each "/"-separated piece except A-Z a-z 0-9 - . _ ~.
std::string encode_url_path(std::string_view path);

// Runs check_local_files, downloads what is missing or damaged from
// GET /api/launcher/file/<profile>/<area>/<path>, and always rewrites "hash-cache.json". A failed
// download stops no other; the first failure (in the order transfers end) is the answer.
// Progress goes out as "launch:stage" events of phase "checking", then "downloading".
Result<SyncSummary> sync_game_files(WindowHost& host, const ApiClient& api, std::string_view profile,
                                    std::string_view token, const Manifest& manifest, SyncOptions options = {});

}  // namespace quillmor
