#include "app/setup.h"

#include "api/http_client.h"

#include <exception>
#include <system_error>
#include <thread>

namespace quillmor {

Result<std::shared_ptr<AppState>> build_app_state(const SetupSources& sources) {
  auto client = make_http_client();
  if (!client) return internal_error(client.error());

  // The site host is the base until the probe chooses one for this run.
  auto api = std::make_shared<ApiClient>(std::move(client).value(), api_base_urls().back());

  auto device_key = load_or_create_device_key();
  if (!device_key) return std::move(device_key).error();

  // The survey runs on a thread of its own; the setup waits for it at once.
  std::optional<Result<HardwareInfo, std::string>> survey;
  const auto run_survey = [&]() noexcept {
    try {
      survey.emplace(sources.survey());
    } catch (const std::exception& e) {
      survey.emplace(std::string(e.what()));
    } catch (...) {
      survey.emplace(std::string("unexpected failure"));
    }
  };
  try {
    std::thread(run_survey).join();
  } catch (const std::system_error&) {
    run_survey();  // no thread to be had: survey here rather than fail the start
  }
  if (!*survey) return new_command_error("hwid", "Не удалось прочитать железо: " + survey->error());

  auto state = std::make_shared<AppState>();
  state->api = std::move(api);
  state->deviceKey = std::move(device_key).value();
  state->hardware = std::make_shared<const HardwareInfo>(std::move(*survey).value());
  state->settings = read_settings_file();
  return state;
}

}  // namespace quillmor
