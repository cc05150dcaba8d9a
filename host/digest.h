// Content digests by the platform's own library: OpenSSL's libcrypto on POSIX (which uses the
// processor's SHA instructions), the CNG API on Windows. One file per OS, picked by CMake.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace tavorin {

// The algorithm every digest of this program is made with, by the name a manifest gives it.
inline constexpr std::string_view kSha256 = "sha256";

// An incremental digest of one stream of bytes at a time. Objects are independent: threads
// that each have their own hash side by side.
class Hasher {
 public:
  virtual ~Hasher() = default;
  // Bytes of a finished digest.
  virtual std::size_t size() const = 0;
  // Begins a new stream, forgetting any before; false when the library fails.
  virtual bool start() = 0;
  // Adds size bytes to the stream; false when the library fails.
  virtual bool update(const void* data, std::size_t size) = 0;
  // The digest of the bytes added since start, size() bytes; empty when the library fails.
  // start must be called again before the next stream.
  virtual std::string finish() = 0;
};

// A digest of the named algorithm ("sha256"), or null when it is unknown or the library cannot
// make one.
std::unique_ptr<Hasher> make_hasher(std::string_view algorithm);

// The digest of bytes in lower-case hexadecimal, two digits a byte.
std::string hex_text(std::string_view bytes);

}  // namespace tavorin
