#include "api/api_client.h"

#include "build_config.h"

namespace quillmor {

std::vector<std::string> api_base_urls() {
  return {std::string("https://") + QUILLMOR_API_HOST, std::string("https://") + QUILLMOR_SITE_HOST};
}

}  // namespace quillmor
