/*
 * Checks the digests of make_hasher against vectors read from a text file, and hex_text against
 * fixed bytes. One Hasher takes every vector in several piece sizes, so starting anew after a
 * finish is tested along with the digest. Results are compared as hexadecimal, so the vector test
 * relies on hex_text too.
 */
#include "host/digest.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace tavorin {
namespace {

struct Vector {
  std::string digest;
  std::string input;
};

// The vectors of tests/digest_vectors.txt, which the Windows build is checked against too.
std::vector<Vector> vectors() {
  // A file that cannot be opened gives an empty list, which the test's row count then rejects.
  std::ifstream file(std::string(TAVORIN_SOURCE_DIR) + "/tests/digest_vectors.txt");
  std::vector<Vector> out;
  for (std::string line; std::getline(file, line);) {
    if (line.empty() || line[0] == '#') continue;
    // A line holds digest, repeat count and text: a count of 3 with text "ab" makes the input
    // "ababab". The text runs to the line's end, so it may contain blanks.
    const std::size_t blank1 = line.find(' ');
    const std::size_t blank2 = line.find(' ', blank1 + 1);
    Vector v;
    v.digest = line.substr(0, blank1);
    const std::string text = line.substr(blank2 + 1);
    for (long n = std::stol(line.substr(blank1 + 1, blank2 - blank1 - 1)); n > 0; --n)
      v.input += text;
    out.push_back(std::move(v));
  }
  return out;
}

// Every vector, fed whole and in pieces that fall on either side of the 64-byte block, by one
// object used stream after stream.
TEST(Digest, Sha256MeetsTheVectorsInAnyPieces) {
  const std::vector<Vector> rows = vectors();
  ASSERT_GE(rows.size(), 9u);
  std::unique_ptr<Hasher> digest = make_hasher(kSha256);
  ASSERT_TRUE(digest);
  EXPECT_EQ(digest->size(), 32u);
  for (const Vector& row : rows) {
    // A piece of 0 means the whole input in one call.
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{63}, std::size_t{64},
                              std::size_t{65}, std::size_t{4096}}) {
      ASSERT_TRUE(digest->start());
      if (piece == 0) {
        ASSERT_TRUE(digest->update(row.input.data(), row.input.size()));
      } else {
        for (std::size_t at = 0; at < row.input.size(); at += piece)
          ASSERT_TRUE(
              digest->update(row.input.data() + at, std::min(piece, row.input.size() - at)));
      }
      EXPECT_EQ(hex_text(digest->finish()), row.digest)
          << row.input.size() << " bytes in pieces of " << piece;
    }
  }
}

TEST(Digest, OnlyKnownAlgorithms) {
  EXPECT_EQ(make_hasher("md5"), nullptr);
  EXPECT_EQ(make_hasher("SHA256"), nullptr);
  EXPECT_EQ(make_hasher(""), nullptr);
}

TEST(Digest, HexText) {
  EXPECT_EQ(hex_text(""), "");
  // The length is given because the bytes begin with a zero, where a plain literal would end.
  EXPECT_EQ(hex_text(std::string("\x00\x0f\xf0\xff", 4)), "000ff0ff");
}

}  // namespace
}  // namespace tavorin
