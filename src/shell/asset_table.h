// One file of a table built into the executable by tools/assets: its key and brotli bytes.
#pragma once

#include <cstddef>
#include <span>

namespace quillmor {

struct AssetEntry {
  const char* path;             // "/index.html", "/img/logo.png", ...
  const unsigned char* data;    // brotli (RFC 7932)
  std::size_t size;             // compressed size
  std::size_t original_size;
};

namespace generated {
std::span<const AssetEntry> interface_files();  // everything under web/
std::span<const AssetEntry> window_icons();     // "/16.png" ... "/256.png", possibly empty
}  // namespace generated

}  // namespace quillmor
