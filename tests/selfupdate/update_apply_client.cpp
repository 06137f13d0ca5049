// Applies a release the way "apply_update" does, for the benchmark:
//   update_apply_client <executable> <url> <sha256> <size>
// downloads beside <executable> with the launcher's own client (development overrides from the
// environment), checks it, and instead of swapping deletes the file. Prints the events it would
// have sent and exits 0 on success.
#include "api/api_client.h"
#include "api/http_client.h"
#include "app/app_state.h"
#include "app/window_host.h"
#include "selfupdate/update_apply.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

class CountingHost : public quillmor::WindowHost {
 public:
  void emit(std::string_view, const quillmor::Json&) override { ++events; }
  void show_main() override {}
  void hide_main() override {}
  void focus_main() override {}
  void exit(int) override {}
  int events = 0;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace quillmor;
  if (argc != 5) {
    std::fprintf(stderr, "usage: update_apply_client <executable> <url> <sha256> <size>\n");
    return 2;
  }
  auto client = make_http_client();
  if (!client) {
    std::fprintf(stderr, "%s\n", client.error().c_str());
    return 1;
  }
  AppState state;
  state.api = std::make_shared<ApiClient>(*client, "https://localhost");
  state.update = UpdateSlot{CheckedRelease{"9.9.9", argv[2], argv[3], std::strtoull(argv[4], nullptr, 10)}, false};
  CountingHost host;
  const Status applied = apply_update(state, &host, std::filesystem::path(argv[1]),
                                      [](const std::filesystem::path&, const std::filesystem::path& file) -> Status {
                                        ::unlink(file.c_str());
                                        return {};
                                      });
  if (!applied) {
    std::fprintf(stderr, "%s: %s\n", applied.error().code.c_str(), applied.error().message.c_str());
    return 1;
  }
  std::printf("progress events: %d\n", host.events);
  return 0;
}
