/*
 * Makes SHA-256 digests through the Windows CNG API. Every CngDigest shares one provider but owns
 * its hash handle, which start creates, update feeds and finish destroys. Without a handle, update
 * and finish report failure, so each stream has to begin with start.
 */
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include "host/digest.h"

namespace tavorin {

namespace {

// The algorithm's provider, opened once for the process; its handle serves every thread.
BCRYPT_ALG_HANDLE sha256_provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    // A failure is kept as well: the static is initialised once, so later calls also get null.
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
      return static_cast<BCRYPT_ALG_HANDLE>(nullptr);
    return handle;
  }();
  return provider;
}

class CngDigest final : public Hasher {
 public:
  explicit CngDigest(BCRYPT_ALG_HANDLE provider) : provider_(provider) {}
  ~CngDigest() override { close(); }
  CngDigest(const CngDigest&) = delete;
  CngDigest& operator=(const CngDigest&) = delete;

  std::size_t size() const override { return 32; }
  bool start() override {
    // A stream abandoned before finish still holds a handle, which would leak if overwritten.
    close();
    return BCRYPT_SUCCESS(BCryptCreateHash(provider_, &hash_, nullptr, 0, nullptr, 0, 0));
  }
  bool update(const void* data, std::size_t size) override {
    if (!hash_) return false;
    auto* bytes = static_cast<PUCHAR>(const_cast<void*>(data));
    // The call takes at most 4 GiB at a time.
    while (size > 0) {
      // Pieces of at most 1 GiB keep the length within ULONG: 2.5 GiB goes in as 1, 1 and 0.5.
      const ULONG n = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
      if (!BCRYPT_SUCCESS(BCryptHashData(hash_, bytes, n, 0))) return false;
      bytes += n;
      size -= n;
    }
    return true;
  }
  std::string finish() override {
    if (!hash_) return {};
    unsigned char bytes[32];
    const bool ok = BCRYPT_SUCCESS(BCryptFinishHash(hash_, bytes, sizeof bytes, 0));
    // Dropped on failure too, so nothing more can be added until start is called.
    close();
    if (!ok) return {};
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
  }

 private:
  void close() {
    if (hash_) BCryptDestroyHash(hash_);
    // Cleared so that a second close, as from the destructor after finish, does nothing.
    hash_ = nullptr;
  }
  BCRYPT_ALG_HANDLE provider_;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
};

}  // namespace

std::unique_ptr<Hasher> make_hasher(std::string_view algorithm) {
  if (algorithm != kSha256) return nullptr;
  const BCRYPT_ALG_HANDLE provider = sha256_provider();
  if (!provider) return nullptr;
  return std::make_unique<CngDigest>(provider);
}

}  // namespace tavorin
