#include "platform/data_protection.h"

#include "build_config.h"
#include "platform/openssl_error.h"
#include "platform/random.h"
#include "platform/unique_fd.h"

#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace quillmor {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMagic = "QDP1";
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kOverhead = kMagic.size() + kNonceSize + kTagSize;
constexpr std::string_view kInfoPrefix = "quillmor-dp-v1";
constexpr const char* kMachineIdPath = "/etc/machine-id";

static_assert(sizeof(QUILLMOR_DP_ENTROPY) - 1 == 20, "the data-protection entropy is 20 bytes");

std::span<const std::uint8_t> builtin_entropy() {
  return {reinterpret_cast<const std::uint8_t*>(QUILLMOR_DP_ENTROPY), sizeof(QUILLMOR_DP_ENTROPY) - 1};
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct KdfFree {
  void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Keys and derived keys live only in wiped memory.
using KeyBytes = SecretBytes;

CommandError crypto_error(std::string_view what) { return internal_error(openssl_error_text(what)); }

// Reads at most kKeySize + 1 bytes so a longer file shows as the wrong size. Anything but a
// regular file or a folder (EISDIR) reads as empty, so it counts as damaged; opening never waits
// (a FIFO would hold the start-up forever). 0 or errno.
int read_key_file(const fs::path& file, KeyBytes& out) {
  out.clear();
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return errno;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return 0;
  out.assign(kKeySize + 1, 0);
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t got = ::read(fd.get(), out.data() + done, out.size() - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  out.resize(done);
  return 0;
}

// Writes a whole new 0600 file that must not exist yet, flushed to disk. 0 or errno.
int create_key_file(const fs::path& file, std::span<const std::uint8_t> key) {
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.get() < 0) return errno;
  int err = 0;
  if (::fchmod(fd.get(), 0600) != 0) err = errno;
  if (err == 0) err = write_all(fd.get(), key);
  if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
  if (fd.close() != 0 && err == 0 && errno != EINTR) err = errno;
  if (err != 0) ::unlink(file.c_str());
  return err;
}

std::optional<std::string> home_from_passwd() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
    return std::nullopt;
  }
  return std::string(found->pw_dir);
}

std::string machine_id() {
  std::ifstream in(kMachineIdPath, std::ios::binary);
  if (!in) return {};
  std::string text;
  std::getline(in, text, '\0');
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

Result<KeyBytes> derive_key(const KeyBytes& key_file, std::span<const std::uint8_t> entropy) {
  std::string info(kInfoPrefix);
  info += machine_id();

  std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  if (!kdf) return crypto_error("HKDF unavailable");
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) return crypto_error("HKDF unavailable");

  // OpenSSL wants non-const pointers even for inputs; an empty salt still needs a valid one.
  static const std::uint8_t kEmpty = 0;
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(key_file.data()),
                                        key_file.size()),
      OSSL_PARAM_construct_octet_string(
          OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(entropy.empty() ? &kEmpty : entropy.data()),
          entropy.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
      OSSL_PARAM_construct_end(),
  };
  KeyBytes derived(kKeySize, 0);
  if (EVP_KDF_derive(ctx.get(), derived.data(), derived.size(), params) != 1) {
    return crypto_error("key derivation failed");
  }
  return derived;
}

// The key file's content: nothing when it is missing or damaged (the caller decides whether to
// make one).
std::optional<KeyBytes> load_key_file(const fs::path& file) {
  KeyBytes key;
  if (read_key_file(file, key) != 0 || key.size() != kKeySize) return std::nullopt;
  return key;
}

// Reads the key file, making it first when it is missing or damaged. Sealers in this and other
// processes take turns through a lock on the folder, so a damaged file is replaced only once
// and nobody's key is replaced under a blob already sealed with it. The key is still written to
// a private temporary file and published with link(2), which never replaces an existing file.
Result<KeyBytes> load_or_create_key_file() {
  const auto dir = data_protection_key_dir();
  if (!dir) return internal_error("no home folder for the data-protection key");
  const fs::path file = *dir / kDataProtectionKeyFile;

  std::error_code ec;
  fs::create_directories(dir->parent_path(), ec);
  if (ec) return io_internal_error(ec);
  if (::mkdir(dir->c_str(), 0700) != 0 && errno != EEXIST) return io_internal_error(errno);
  UniqueFd folder(::open(dir->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return io_internal_error(errno);
  // Exact, whatever the umask or an earlier launcher left (best effort: the key file is 0600).
  ::fchmod(folder.get(), 0700);
  while (::flock(folder.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return io_internal_error(errno);
  }
  // The lock goes with the descriptor when this function returns.

  KeyBytes key;
  int err = read_key_file(file, key);
  if (err == 0 && key.size() == kKeySize) return key;
  if (err != 0 && err != ENOENT) return io_internal_error(err);

  // A file of the wrong size (or no file at all) can never have sealed anything readable:
  // replace it.
  if (err == 0) ::unlink(file.c_str());

  key.assign(kKeySize, 0);
  fill_random(key);

  std::array<std::uint8_t, 8> suffix{};
  fill_random(suffix);
  std::string tmp_name = std::string(kDataProtectionKeyFile) + ".tmp" + std::to_string(::getpid()) + "-";
  for (const std::uint8_t b : suffix) {
    static constexpr char kHex[] = "0123456789abcdef";
    tmp_name += kHex[b >> 4];
    tmp_name += kHex[b & 15];
  }
  const fs::path tmp = *dir / tmp_name;

  if ((err = create_key_file(tmp, key)) != 0) return io_internal_error(err);
  const int link_rc = ::link(tmp.c_str(), file.c_str());
  const int link_err = link_rc == 0 ? 0 : errno;
  ::unlink(tmp.c_str());
  if (link_err == 0) return key;
  if (link_err == EPERM || link_err == ENOTSUP || link_err == EOPNOTSUPP || link_err == EMLINK) {
    // A file system without hard links: create the file in place instead.
    err = create_key_file(file, key);
    if (err == 0) return key;
    if (err != EEXIST) return io_internal_error(err);
  } else if (link_err != EEXIST) {
    return io_internal_error(link_err);
  }
  // Another process was first (one that does not take the lock): use its key.
  if (auto winner = load_key_file(file)) return std::move(*winner);
  return internal_error("the data-protection key file is damaged");
}

struct GcmParts {
  std::span<const std::uint8_t> nonce;
  std::span<const std::uint8_t> ciphertext;
  std::span<const std::uint8_t> tag;
};

// EVP update calls take int lengths; GCM returns exactly what it is given.
constexpr std::size_t kChunk = std::size_t{1} << 30;

std::atomic<const std::optional<fs::path>*> fixed_key_dir{nullptr};

}  // namespace

std::optional<fs::path> resolve_data_protection_key_dir() {
  static constexpr char kFolder[] = "com.quillmor.launcher";
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    return fs::path(xdg) / kFolder;
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    const fs::path dir = fs::path(home) / ".local" / "share" / kFolder;
    std::error_code ec;
    fs::path absolute = fs::absolute(dir, ec);
    return ec ? dir : absolute;
  }
  if (auto home = home_from_passwd()) return fs::path(*home) / ".local" / "share" / kFolder;
  return std::nullopt;
}

void fix_data_protection_key_dir() {
  static const std::optional<fs::path> dir = resolve_data_protection_key_dir();
  fixed_key_dir.store(&dir, std::memory_order_release);
}

std::optional<fs::path> data_protection_key_dir() {
  if (const auto* dir = fixed_key_dir.load(std::memory_order_acquire)) return *dir;
  return resolve_data_protection_key_dir();
}

Result<std::vector<std::uint8_t>> protect_data_with_entropy(std::span<const std::uint8_t> plaintext,
                                                            std::span<const std::uint8_t> entropy) {
  auto file_key = load_or_create_key_file();
  if (!file_key) return std::move(file_key).error();
  auto key = derive_key(*file_key, entropy);
  if (!key) return std::move(key).error();

  std::vector<std::uint8_t> blob(kOverhead + plaintext.size());
  std::memcpy(blob.data(), kMagic.data(), kMagic.size());
  std::uint8_t* nonce = blob.data() + kMagic.size();
  std::uint8_t* out = nonce + kNonceSize;
  std::uint8_t* tag = out + plaintext.size();
  fill_random(std::span(nonce, kNonceSize));

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key->data(), nonce) != 1 ||
      (!entropy.empty() &&
       EVP_EncryptUpdate(ctx.get(), nullptr, &len, entropy.data(), static_cast<int>(entropy.size())) != 1)) {
    return crypto_error("encryption failed");
  }
  for (std::size_t done = 0; done < plaintext.size();) {
    const std::size_t chunk = std::min(kChunk, plaintext.size() - done);
    if (EVP_EncryptUpdate(ctx.get(), out + done, &len, plaintext.data() + done, static_cast<int>(chunk)) != 1 ||
        static_cast<std::size_t>(len) != chunk) {
      return crypto_error("encryption failed");
    }
    done += chunk;
  }
  std::uint8_t tail[16];  // GCM emits nothing here
  if (EVP_EncryptFinal_ex(ctx.get(), tail, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag) != 1) {
    return crypto_error("encryption failed");
  }
  return blob;
}

std::optional<SecretBytes> unprotect_data_with_entropy(std::span<const std::uint8_t> blob,
                                                       std::span<const std::uint8_t> entropy) {
  if (blob.size() < kOverhead || std::memcmp(blob.data(), kMagic.data(), kMagic.size()) != 0) return std::nullopt;
  const GcmParts parts{
      blob.subspan(kMagic.size(), kNonceSize),
      blob.subspan(kMagic.size() + kNonceSize, blob.size() - kOverhead),
      blob.last(kTagSize),
  };

  const auto dir = data_protection_key_dir();
  if (!dir) return std::nullopt;
  auto file_key = load_key_file(*dir / kDataProtectionKeyFile);
  if (!file_key) return std::nullopt;
  auto key = derive_key(*file_key, entropy);
  if (!key) return std::nullopt;

  SecretBytes plaintext(parts.ciphertext.size(), 0);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key->data(), parts.nonce.data()) != 1 ||
      (!entropy.empty() &&
       EVP_DecryptUpdate(ctx.get(), nullptr, &len, entropy.data(), static_cast<int>(entropy.size())) != 1)) {
    ERR_clear_error();
    return std::nullopt;
  }
  for (std::size_t done = 0; done < parts.ciphertext.size();) {
    const std::size_t chunk = std::min(kChunk, parts.ciphertext.size() - done);
    if (EVP_DecryptUpdate(ctx.get(), plaintext.data() + done, &len, parts.ciphertext.data() + done,
                          static_cast<int>(chunk)) != 1 ||
        static_cast<std::size_t>(len) != chunk) {
      ERR_clear_error();
      return std::nullopt;
    }
    done += chunk;
  }
  std::array<std::uint8_t, kTagSize> tag{};
  std::memcpy(tag.data(), parts.tag.data(), kTagSize);
  std::uint8_t tail[16];  // GCM emits nothing here
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), tail, &len) != 1) {
    ERR_clear_error();
    return std::nullopt;  // the plaintext buffer is wiped as it goes
  }
  return plaintext;
}

Result<std::vector<std::uint8_t>> protect_data(std::span<const std::uint8_t> plaintext) {
  return protect_data_with_entropy(plaintext, builtin_entropy());
}

std::optional<SecretBytes> unprotect_data(std::span<const std::uint8_t> blob) {
  return unprotect_data_with_entropy(blob, builtin_entropy());
}

}  // namespace quillmor
