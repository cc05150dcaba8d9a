// SHA-256 through OpenSSL's libcrypto, loaded the first time a digest is asked for: loading it
// with the program would cost every run a millisecond or two of start-up (its relocations and
// initialisers), and most runs make no digest.
#include <dlfcn.h>
#include <openssl/evp.h>

#include "host/digest.h"

namespace tavorin {

namespace {

// The library's calls the digest needs, resolved once; ok is false when the library or one of
// them could not be had.
struct Crypto {
  decltype(&EVP_MD_fetch) md_fetch = nullptr;
  decltype(&EVP_MD_get_size) md_get_size = nullptr;
  decltype(&EVP_MD_CTX_new) ctx_new = nullptr;
  decltype(&EVP_MD_CTX_free) ctx_free = nullptr;
  decltype(&EVP_DigestInit_ex2) init = nullptr;
  decltype(&EVP_DigestUpdate) update = nullptr;
  decltype(&EVP_DigestFinal_ex) final = nullptr;
  const EVP_MD* sha256 = nullptr;  // fetched once: a fetch per stream costs more than hashing
  bool ok = false;
};

template <typename F>
bool resolve(void* library, const char* name, F& out) {
  out = reinterpret_cast<F>(dlsym(library, name));
  return out != nullptr;
}

Crypto load_crypto() {
  Crypto c;
  // Kept loaded for the rest of the run.
  void* library = dlopen(TAVORIN_LIBCRYPTO, RTLD_NOW | RTLD_LOCAL);
  if (!library) return c;
  c.ok = resolve(library, "EVP_MD_fetch", c.md_fetch) &&
         resolve(library, "EVP_MD_get_size", c.md_get_size) &&
         resolve(library, "EVP_MD_CTX_new", c.ctx_new) &&
         resolve(library, "EVP_MD_CTX_free", c.ctx_free) &&
         resolve(library, "EVP_DigestInit_ex2", c.init) &&
         resolve(library, "EVP_DigestUpdate", c.update) &&
         resolve(library, "EVP_DigestFinal_ex", c.final);
  if (c.ok) c.sha256 = c.md_fetch(nullptr, "SHA256", nullptr);
  c.ok = c.ok && c.sha256;
  return c;
}

const Crypto& crypto() {
  static const Crypto loaded = load_crypto();
  return loaded;
}

class OpensslDigest final : public Hasher {
 public:
  OpensslDigest(const Crypto& c, EVP_MD_CTX* context) : c_(c), context_(context) {}
  ~OpensslDigest() override { c_.ctx_free(context_); }
  OpensslDigest(const OpensslDigest&) = delete;
  OpensslDigest& operator=(const OpensslDigest&) = delete;

  std::size_t size() const override { return static_cast<std::size_t>(c_.md_get_size(c_.sha256)); }
  bool start() override { return c_.init(context_, c_.sha256, nullptr) == 1; }
  bool update(const void* data, std::size_t size) override {
    return size == 0 || c_.update(context_, data, size) == 1;
  }
  std::string finish() override {
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (c_.final(context_, bytes, &length) != 1) return {};
    return std::string(reinterpret_cast<const char*>(bytes), length);
  }

 private:
  const Crypto& c_;
  EVP_MD_CTX* context_;
};

}  // namespace

std::unique_ptr<Hasher> make_hasher(std::string_view algorithm) {
  if (algorithm != kSha256) return nullptr;
  const Crypto& c = crypto();
  if (!c.ok) return nullptr;
  EVP_MD_CTX* context = c.ctx_new();
  if (!context) return nullptr;
  return std::make_unique<OpensslDigest>(c, context);
}

}  // namespace tavorin
