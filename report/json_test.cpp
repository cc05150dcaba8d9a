/*
 * Compares whole lines from json_record, so key order and the closing newline count as much as the
 * values. Between them the tests cover the four states and sides that are a file, a directory, a
 * link, a special entry or absent.
 */
#include "report/json.h"

#include <gtest/gtest.h>

#include "compare/timestamp.h"
#include "tests/entry_records.h"

namespace tavorin {
namespace {

// For a terminal, every character past ASCII is escaped: the same JSON, and no C1 control
// character reaches the screen.
TEST(JsonRecord, AsciiForATerminal) {
  // C2 9B is U+009B and E6 97 A5 is U+65E5; ESC is below U+0020, so JSON has it escaped even
  // without ascii.
  EXPECT_EQ(json_record("\x1b[2J\xc2\x9b\xe6\x97\xa5", EntryState::Left, nullptr, nullptr, true),
            R"({"path":"\u001b[2J\u009b\u65e5","state":"left","left":null,"right":null})"
            "\n");
}

TEST(JsonRecord, EachStateAndSide) {
  EntryRecords e;
  const DirEntry* file = e.make("a.c", 12, 1700000000, kModeFile | kModeReadable);
  // The 4096 must not appear in the output: json_side writes 0 for a directory.
  const DirEntry* dir = e.make("lib", 4096, 1600000000, kModeDirectory | kModeReadable);
  const DirEntry* odd = e.make("fifo", 0, kNoTimeStamp, kModeSpecial | kModeReadable);
  // The byte FF is not valid UTF-8, so "target" shows a replacement character and "target_bytes"
  // carries the five raw bytes in base64.
  const DirEntry* link = e.link("to", "../x\xff", 1500000000);
  // The state is written as passed in: the same record stands on both sides here and the line
  // still says differ.
  EXPECT_EQ(json_record("src/a.c", EntryState::Differ, file, file),
            R"({"path":"src/a.c","state":"differ",)"
            R"("left":{"type":"file","size":12,"time":1700000000},)"
            R"("right":{"type":"file","size":12,"time":1700000000}})"
            "\n");
  EXPECT_EQ(json_record("lib", EntryState::Left, dir, nullptr),
            R"({"path":"lib","state":"left","left":{"type":"dir","size":0,"time":1600000000},)"
            R"("right":null})"
            "\n");
  EXPECT_EQ(json_record("fifo", EntryState::Right, nullptr, odd),
            R"({"path":"fifo","state":"right","left":null,)"
            R"("right":{"type":"other","size":0,"time":null}})"
            "\n");
  EXPECT_EQ(
      json_record("to", EntryState::Same, link, link),
      R"({"path":"to","state":"same",)"
      R"("left":{"type":"link","size":5,"time":1500000000,"target":"../x�","target_bytes":"Li4veP8="},)"
      R"("right":{"type":"link","size":5,"time":1500000000,"target":"../x�","target_bytes":"Li4veP8="}})"
      "\n");
}

}  // namespace
}  // namespace tavorin
