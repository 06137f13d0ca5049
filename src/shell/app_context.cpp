/*
 * Assembles the shell's AppContext from brotli asset tables built into the executable.
 * InterfaceAssets finds files by path and decompresses them on demand, content_type_for picks a
 * MIME type by extension, and build_app_context decodes the icons up front.
 * build_app_context_on_thread runs the same build on its own pthread and blocks until it finishes.
 */
#include "shell/app_context.h"

#include "build_config.h"

#include <brotli/decode.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace quillmor {

// Linear scan with an exact match, so "index.html" misses "/index.html"; with duplicate paths the
// first entry wins.
const AssetEntry* InterfaceAssets::find(std::string_view path) const {
  for (const AssetEntry& entry : entries_) {
    if (path == entry.path) return &entry;
  }
  return nullptr;
}

std::optional<std::string> InterfaceAssets::decompress(const AssetEntry& entry) {
  // Sized to the recorded original size, so longer output fails the decode and shorter output
  // fails the size check.
  std::string out(entry.original_size, '\0');
  std::size_t size = out.size();
  if (BrotliDecoderDecompress(entry.size, entry.data, &size, reinterpret_cast<std::uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      size != entry.original_size) {
    return std::nullopt;
  }
  return out;
}

std::string_view content_type_for(std::string_view path) {
  struct Type {
    std::string_view extension, type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".ttf", "font/ttf"},
      {".png", "image/png"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".woff2", "font/woff2"},
  };
  const auto slash = path.rfind('/');
  // Only the last segment counts, and it must be longer than the extension: "/img/logo.png" gives
  // image/png, while "/.png" gives the fallback.
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (const Type& t : kTypes) {
    if (name.size() > t.extension.size() && name.ends_with(t.extension)) return t.type;
  }
  return "application/octet-stream";
}

bool MainCapability::allows(std::string_view operation) const {
  for (const std::string_view allowed : window_operations) {
    if (operation == allowed) return true;
  }
  return false;
}

std::string content_security_policy() {
  return "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self'; "
         "script-src 'self'; connect-src 'self'";
}

AppContext build_app_context(InterfaceAssets assets, std::span<const AssetEntry> icons) {
  AppContext context;
  context.version = QUILLMOR_VERSION;
  context.content_security_policy = content_security_policy();
  context.assets = assets;
  // A damaged icon is left out; the window simply has fewer sizes to choose from.
  for (const AssetEntry& icon : icons) {
    if (auto png = InterfaceAssets::decompress(icon)) context.icon_pngs.push_back(std::move(*png));
  }
  return context;
}

namespace {

struct ContextJob {
  InterfaceAssets assets;
  std::span<const AssetEntry> icons;
  std::optional<AppContext> result;
};

void* context_thread_main(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  // Runs on the new thread; the caller reads the result only after pthread_join.
  job->result = build_app_context(job->assets, job->icons);
  return nullptr;
}

[[noreturn]] void context_thread_failed(const char* what, int error) {
  std::fprintf(stderr, "context thread: %s: %s\n", what, std::strerror(error));
  std::abort();
}

}  // namespace

AppContext build_app_context_on_thread(InterfaceAssets assets, std::span<const AssetEntry> icons) {
  // The job is on this stack frame; the join below keeps it alive for the thread's whole run.
  ContextJob job{assets, icons, std::nullopt};
  pthread_attr_t attr;
  if (int e = pthread_attr_init(&attr)) context_thread_failed("attributes", e);
  if (int e = pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u)) context_thread_failed("stack size", e);
  pthread_t thread;
  if (int e = pthread_create(&thread, &attr, context_thread_main, &job)) context_thread_failed("create", e);
  pthread_attr_destroy(&attr);
  if (int e = pthread_join(thread, nullptr)) context_thread_failed("join", e);
  // An unset result ends the process like a thread failure.
  if (!job.result) context_thread_failed("no context", 0);
  return std::move(*job.result);
}

}  // namespace quillmor
