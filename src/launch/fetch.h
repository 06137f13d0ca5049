// The two signed downloads of a launch: the profile's manifest (cached on disk and revalidated
// with its entity tag) and its launch parameters (fetched fresh every time).
#pragma once

#include "api/api_client.h"
#include "app/command_error.h"
#include "launch/launch_params.h"
#include "updater/manifest.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string_view>

namespace quillmor {

inline constexpr std::size_t kMaxManifestBody = 64ull * 1024 * 1024;
inline constexpr std::size_t kMaxLaunchParamsBody = 1024 * 1024;
inline constexpr std::chrono::milliseconds kManifestTimeout{120'000};
inline constexpr std::chrono::milliseconds kLaunchParamsTimeout{30'000};

// launcher_dir()/manifests/<profile>.json; the signature and entity tag sit beside it with the
// extensions "sig" and "etag".
std::filesystem::path manifest_cache_path(std::string_view profile);

// GET /api/launcher/manifest/<profile>, with If-None-Match from the cache; 304 verifies the
// cached copy again, 200 is verified and then cached.
Result<Manifest> fetch_manifest(const ApiClient& api, std::string_view profile, std::string_view token);

// POST /api/launcher/launch/<profile>, verified against `manifest`. Nothing is stored.
Result<LaunchParams> fetch_launch_params(const ApiClient& api, std::string_view profile, std::string_view token,
                                         const Manifest& manifest);

}  // namespace quillmor
