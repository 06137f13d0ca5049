#include "selfupdate/update_apply.h"

#include "api/api_request.h"
#include "app/app_state.h"
#include "app/window_host.h"
#include "selfupdate/update_check.h"
#include "storage/storage.h"
#include "updater/sha256.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <exception>
#include <memory>

namespace quillmor {

namespace {

using Clock = std::chrono::steady_clock;

bool trusted_address(const std::string& url) {
  const auto parsed = parse_url(url);
  return parsed && is_trusted_update_url(*parsed);
}

CommandError too_large_error() { return new_command_error("bad_release", "Файл обновления больше заявленного - отменено."); }
CommandError mismatch_error() {
  return new_command_error("bad_release", "Файл обновления повреждён - отменено. Попробуйте ещё раз.");
}

// One download in progress.
class Download {
 public:
  Download(const CheckedRelease& release, const DownloadTarget& target,
           const std::function<void(std::uint64_t)>& progress, std::optional<UniqueFd>& lock)
      : release_(release), target_(target), progress_(progress), lock_(lock) {}

  Status run(const ApiClient& api) {
    try {
      digest_.emplace();
    } catch (const std::exception& e) {
      return internal_error(e.what());
    }

    HttpRequest request;
    request.method = "GET";
    request.url = release_.url;
    // Called for an accepted reply only; a refusal's body is kept for its error code.
    request.stream_if = [this](const HttpResponse& head) {
      begin(head.url);
      return true;
    };
    request.body_sink = [this](std::string_view piece) { return take(piece); };

    auto accepted = send_api_request(api, std::move(request));
    if (failure_) return *failure_;
    if (!accepted) return accepted.error();
    if (!file_) {
      // An empty body never reached the stream: its checks happen now.
      begin(accepted->url);
      if (failure_) return *failure_;
    }
    return finish();
  }

 private:
  // The reply's head has come: check its address, create the file.
  void begin(const std::string& final_url) {
    if (!trusted_address(final_url)) {
      failure_ = bad_release_url_error();
      return;
    }
    if (int error = open_file()) {
      failure_ = update_write_error(error);
      return;
    }
    last_event_ = Clock::now();
  }

  // Creates or truncates the file and locks it. A second start may delete the name between the
  // open and the lock: then the descriptor is no longer the file of that name and we try again.
  int open_file() {
    for (int attempt = 0; attempt < 3; ++attempt) {
      const char* path = target_.path.c_str();
      file_.emplace(::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
      if (file_->get() < 0) return errno;
      lock_.emplace(::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
      if (lock_->get() < 0) return errno;
      if (::flock(lock_->get(), LOCK_EX | LOCK_NB) != 0) return errno;
      struct stat by_name {};
      struct stat by_fd {};
      if (::fstat(file_->get(), &by_fd) != 0) return errno;
      if (::stat(path, &by_name) == 0 && by_name.st_dev == by_fd.st_dev && by_name.st_ino == by_fd.st_ino) return 0;
    }
    return ENOENT;
  }

  bool take(std::string_view piece) {
    if (failure_) return false;
    total_ += piece.size();
    if (total_ > release_.size) {
      failure_ = too_large_error();
      return false;
    }
    digest_->update(piece);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size());
    if (int error = write_all(file_->get(), bytes)) {
      failure_ = update_write_error(error);
      return false;
    }
    if (Clock::now() - last_event_ >= kProgressInterval) {
      progress_(total_);
      last_event_ = Clock::now();
    }
    return true;
  }

  Status finish() {
    // write(2) keeps nothing of its own to flush: the data and metadata go to the disk, the file
    // gets the executable's permission bits, and it is closed before anything is compared (an
    // executable open for writing cannot be started).
    if (::fsync(file_->get()) != 0 || ::fchmod(file_->get(), target_.mode) != 0) return update_write_error(errno);
    if (file_->close() != 0) return update_write_error(errno);
    progress_(total_);
    if (total_ != release_.size || digest_->hex_digest() != release_.sha256) return mismatch_error();
    return {};
  }

  const CheckedRelease& release_;
  const DownloadTarget& target_;
  const std::function<void(std::uint64_t)>& progress_;
  std::optional<Sha256> digest_;
  std::optional<UniqueFd> file_;
  std::optional<UniqueFd>& lock_;
  std::uint64_t total_ = 0;
  Clock::time_point last_event_{};
  std::optional<CommandError> failure_;
};

}  // namespace

Json update_progress_json(const UpdateProgress& progress) {
  Json payload = Json::object();
  payload["done"] = progress.done;
  payload["total"] = progress.total;
  return payload;
}

void emit_update_progress(WindowHost* host, std::uint64_t done, std::uint64_t total) {
  if (host == nullptr) return;
  try {
    host->emit("update:progress", update_progress_json({done, total}));
  } catch (const std::exception&) {
    // A failed emission changes nothing of the update.
  }
}

CommandError update_write_error(int errno_value) {
  return new_command_error("update_failed", "Не удалось записать обновление рядом с лаунчером (" +
                                                os_error_text(errno_value) + "). Скачайте установщик с сайта.");
}

Status download_release(const ApiClient& api, const CheckedRelease& release, const DownloadTarget& target,
                        const std::function<void(std::uint64_t done)>& progress, std::optional<UniqueFd>& lock) {
  lock.reset();
  Status outcome;
  {
    Download download(release, target, progress, lock);
    outcome = download.run(api);
  }
  if (!outcome) {
    lock.reset();
    ::unlink(target.path.c_str());
  }
  return outcome;
}

Status apply_update(AppState& state, WindowHost* host, const std::optional<std::filesystem::path>& executable,
                    const SwapFunction& swap) {
  const LaunchPermit::Held permit = state.launchPermit.try_take();
  if (!permit) return new_command_error("busy", "Идёт запуск игры - обновите лаунчер после него.");
  if (state.runningGames->load() != 0) return new_command_error("busy", "Закройте игру, затем обновите лаунчер.");
  std::optional<CheckedRelease> release;
  {
    std::lock_guard guard(state.updateMutex);
    if (state.update) release = state.update->release;
  }
  if (!release) return new_command_error("no_update", "Обновлений нет.");
  if (!executable) return internal_error("cannot read the executable's path");

  DownloadTarget target;
  target.path = temp_path_for(*executable, "new");
  struct stat running {};
  if (::stat(executable->c_str(), &running) != 0) return io_internal_error(errno);
  // Read, write and run bits only: a set-id bit is never handed to a downloaded file.
  target.mode = running.st_mode & 0777;

  const std::uint64_t size = release->size;
  std::optional<UniqueFd> lock;
  if (auto downloaded = download_release(
          *state.api, *release, target, [&](std::uint64_t done) { emit_update_progress(host, done, size); },
          lock);
      !downloaded) {
    return downloaded;
  }

  Status swapped;
  try {
    swapped = swap(*executable, target.path);
  } catch (const std::exception& e) {
    return internal_error(std::string("swap failed: ") + e.what());
  }
  if (!swapped) return swapped;
  if (host != nullptr) host->exit(0);
  return {};
}

}  // namespace quillmor
