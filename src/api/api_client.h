// The one HTTP client of the program with the current API base.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace quillmor {

class HttpClient;

// The two API base candidates from the build configuration, always in this order: the direct
// API host, then the site host. Each is "https://" + host, no path, no trailing "/".
std::vector<std::string> api_base_urls();

class ApiClient {
 public:
  ApiClient(std::shared_ptr<HttpClient> client, std::string base)
      : client_(std::move(client)), base_(std::move(base)) {}

  HttpClient& client() const { return *client_; }
  const std::shared_ptr<HttpClient>& shared_client() const { return client_; }

  std::string base() const {
    std::shared_lock lock(base_mutex_);
    return base_;
  }
  void set_base(std::string base) {
    std::unique_lock lock(base_mutex_);
    base_ = std::move(base);
  }

  // Held by the base choice for this run while it probes; `chosen` is read and written under it.
  std::mutex& choice_mutex() { return choice_mutex_; }
  bool& chosen() { return chosen_; }

 private:
  std::shared_ptr<HttpClient> client_;
  mutable std::shared_mutex base_mutex_;
  std::string base_;
  std::mutex choice_mutex_;
  bool chosen_ = false;
};

}  // namespace quillmor
