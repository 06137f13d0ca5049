/*
 * Hands a target to the desktop's default handler through GIO, ignoring any launch error.
 */
#include "shell/link_opener_gio.h"

#include <gio/gio.h>

#include <string>

namespace quillmor {

void GioLinkOpener::open(std::string_view target) {
  const std::string text(target);
  // Empty targets are dropped, and so are targets with an embedded NUL, which a C string would cut
  // short.
  if (text.empty() || text.find('\0') != std::string::npos) return;
  gchar* uri = nullptr;
  if (text.front() == '/') {
    uri = g_filename_to_uri(text.c_str(), nullptr, nullptr);  // escapes any byte
    if (uri == nullptr) return;
  } else {
    uri = g_strdup(text.c_str());
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) g_clear_error(&error);
  g_free(uri);
}

}  // namespace quillmor
