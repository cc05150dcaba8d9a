#include <openssl/evp.h>

#include "host/digest.h"

namespace tavorin {

namespace {

// The algorithm fetched once: a fetch per stream costs more than hashing a small file.
const EVP_MD* sha256_method() {
  static EVP_MD* const method = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return method;
}

class OpensslDigest final : public Hasher {
 public:
  OpensslDigest(const EVP_MD* method, EVP_MD_CTX* context) : method_(method), context_(context) {}
  ~OpensslDigest() override { EVP_MD_CTX_free(context_); }
  OpensslDigest(const OpensslDigest&) = delete;
  OpensslDigest& operator=(const OpensslDigest&) = delete;

  std::size_t size() const override { return static_cast<std::size_t>(EVP_MD_get_size(method_)); }
  bool start() override { return EVP_DigestInit_ex2(context_, method_, nullptr) == 1; }
  bool update(const void* data, std::size_t size) override {
    return size == 0 || EVP_DigestUpdate(context_, data, size) == 1;
  }
  std::string finish() override {
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_, bytes, &length) != 1) return {};
    return std::string(reinterpret_cast<const char*>(bytes), length);
  }

 private:
  const EVP_MD* method_;
  EVP_MD_CTX* context_;
};

}  // namespace

std::unique_ptr<Hasher> make_hasher(std::string_view algorithm) {
  if (algorithm != kSha256) return nullptr;
  const EVP_MD* method = sha256_method();
  if (!method) return nullptr;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (!context) return nullptr;
  return std::make_unique<OpensslDigest>(method, context);
}

}  // namespace tavorin
