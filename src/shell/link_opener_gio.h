// Opens web addresses with the desktop's default browser and local paths with its file manager
// or the program associated with the file.
#pragma once

#include "platform/link_opener.h"

namespace quillmor {

class GioLinkOpener : public LinkOpener {
 public:
  // A target beginning with "/" is a local path and goes as a file URI; anything else is
  // handed over as a URI. Main thread.
  void open(std::string_view target) override;
};

}  // namespace quillmor
