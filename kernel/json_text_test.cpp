#include "kernel/json_text.h"

#include <gtest/gtest.h>

#include <utility>

namespace tavorin {
namespace {

TEST(Base64, Rows) {
  const std::pair<std::string_view, const char*> rows[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string_view("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto& [bytes, text] : rows) EXPECT_EQ(base64(bytes), text);
}

// A name in UTF-8 is the string itself; any other keeps its bytes beside a readable form.
TEST(PutText, NamesThatAreNotUtf8KeepTheirBytes) {
  const std::pair<std::string_view, const char*> rows[] = {
      {"main.c", R"({"path":"main.c"})"},
      {"日本.txt", R"({"path":"日本.txt"})"},
      {"a\"b\\c\n\x01", R"({"path":"a\"b\\c\n\u0001"})"},
      {"caf\xe9", R"({"path":"caf�","path_bytes":"Y2Fm6Q=="})"},
      {"\xed\xa0\x80", R"({"path":"���","path_bytes":"7aCA"})"},  // a surrogate's form
      {"\xc3", R"({"path":"�","path_bytes":"ww=="})"},            // cut short
  };
  for (const auto& [name, json] : rows) {
    Json object = Json::object();
    put_text(object, "path", name);
    EXPECT_EQ(object.dump(), json) << name;
  }
}

// Every text comes back byte for byte from what put_text wrote, through the JSON text.
TEST(GetText, ReadsBackWhatPutTextWrote) {
  const std::string_view texts[] = {"",
                                    "main.c",
                                    "日本.txt",
                                    "a\"b\\c\n\x01",
                                    "caf\xe9",
                                    "\xed\xa0\x80",
                                    std::string_view("nul\0byte", 8),
                                    "\xff\xfe\xfd\xfc"};
  for (std::string_view text : texts) {
    Json object = Json::object();
    put_text(object, "path", text);
    EXPECT_EQ(get_text(Json::parse(object.dump()), "path"), std::string(text))
        << ::testing::PrintToString(std::string(text));
  }
}

// Each row: a JSON object and the text read from its key "p" (nullopt: refused).
TEST(GetText, RefusesWhatPutTextCannotHaveWritten) {
  const std::pair<const char*, std::optional<std::string>> rows[] = {
      {R"({"p":"x"})", "x"},
      {R"({"q":"x"})", std::nullopt},
      {R"({"p":7})", std::nullopt},
      {R"({"p":null})", std::nullopt},
      {R"({"p":"caf\ufffd","p_bytes":"Y2Fm6Q=="})", "caf\xe9"},
      {R"({"p":"caf\ufffd","p_bytes":7})", std::nullopt},
      {R"({"p":"caf\ufffd","p_bytes":"Y2Fm6Q"})", std::nullopt},    // unpadded
      {R"({"p":"caf\ufffd","p_bytes":"Y2Fm6Q=!"})", std::nullopt},  // not base64
      {R"({"p":"cafe","p_bytes":"Y2Fm6Q=="})", std::nullopt},       // other bytes than shown
      {R"({"p":"abc","p_bytes":"YWJj"})", "abc"},  // UTF-8 given as bytes too: the same text
  };
  for (const auto& [json, text] : rows) EXPECT_EQ(get_text(Json::parse(json), "p"), text) << json;
}

TEST(FromBase64, Rows) {
  const std::pair<const char*, std::optional<std::string>> rows[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9vYmFy", "foobar"},
      {"//4A", std::string("\xff\xfe\x00", 3)},
      {"Zg=", std::nullopt},
      {"Zh==", std::nullopt},  // bits past the last byte
      {"Zm9=", std::nullopt},
      {"Z===", std::nullopt},
      {"Zg==Zg==", std::nullopt},  // padding inside
      {"Zm 9", std::nullopt},
  };
  for (const auto& [text, bytes] : rows) EXPECT_EQ(from_base64(text), bytes) << text;
}

}  // namespace
}  // namespace tavorin
