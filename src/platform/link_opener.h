// Hands a web address, file or folder to the desktop's default handler.
#pragma once

#include <string_view>

namespace quillmor {

class LinkOpener {
 public:
  virtual ~LinkOpener() = default;
  // Opens the target (a URL, or a local path as text); the outcome is not reported.
  virtual void open(std::string_view target) = 0;
};

}  // namespace quillmor
