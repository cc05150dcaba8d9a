#include "execute/xsystem.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "host/testing/fake_host.h"

namespace tavorin {
namespace {

using Service = FakeHost::Service;
using Strings = std::vector<std::string>;

// A DOS machine with a few programs along PATH C:\BIN, the interpreter C:\COMMAND.COM and the
// current directory C:\WORK:
//   say   writes its tail and a newline to handle 1, "say:" and the tail to handle 2
//   cat   copies handle 0 to handle 1          upper  the same in upper case
//   fail  exits with the number its tail holds  env    writes CMDLINE and a newline
class Runner : public ::testing::Test {
 protected:
  explicit Runner(const Rules& rules = kDosRules) : host(rules) {
    const bool dos = rules.drives;
    const std::string bin = dos ? "C:\\BIN\\" : "/bin/";
    const std::string ext = dos ? ".exe" : "";
    host.set_current_dir(dos ? 3 : 0, dos ? "C:\\WORK" : "/work");
    host.env["PATH"] = dos ? "C:\\BIN" : "/bin";
    host.env["COMSPEC"] = dos ? "C:\\COMMAND.COM" : "/bin/sh";
    host.add_program(dos ? "C:\\COMMAND.COM" : "/bin/sh");
    host.add_program(bin + "say" + ext, [](FakeHost& h, const Strings& argv) {
      const std::string tail = argv.size() > 1 ? argv[1] : "";
      h.write_text(1, tail + "\n");
      h.write_text(2, "say:" + tail + "\n");
      return 0;
    });
    host.add_program(bin + "cat" + ext, [](FakeHost& h, const Strings&) {
      h.write_text(1, h.read_all(0));
      return 0;
    });
    host.add_program(bin + "upper" + ext, [](FakeHost& h, const Strings&) {
      std::string text = h.read_all(0);
      for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      h.write_text(1, text);
      return 0;
    });
    host.add_program(bin + "fail" + ext,
                     [](FakeHost&, const Strings& argv) { return std::stoi(argv.back()); });
    host.add_program(bin + "env" + ext, [](FakeHost& h, const Strings&) {
      h.write_text(1, h.env["CMDLINE"] + "\n");
      return 0;
    });
  }

  int run(std::string_view line) {
    const int status = xsystem(host, line, "tavorin");
    EXPECT_TRUE(host.standard_handles_are_terminal()) << line;
    EXPECT_EQ(host.open_handles(), 0) << line;
    EXPECT_EQ(host.live_blocks(), 0u) << line;
    return status;
  }

  FakeHost host;
};

TEST_F(Runner, StatusOfTheLastStage) {
  EXPECT_EQ(run("fail 3"), 768);
  EXPECT_EQ(run("fail 0"), 0);
  EXPECT_EQ(run("fail 200"), static_cast<std::int16_t>(200 * 256));
  EXPECT_EQ(run("fail 3 | fail 0"), 0);
  EXPECT_EQ(run("nosuch x"), static_cast<std::int16_t>(0xFF00));
  EXPECT_EQ(run("nosuch | fail 0"), 0);
  EXPECT_EQ(host.calls(Service::CreateNew), 2);  // only the two lines with a pipe made a file
  host.env.erase("COMSPEC");
  EXPECT_EQ(run("dir"), 127);
  EXPECT_EQ(host.err,
            "tavorin: nosuch: program not found\n"
            "tavorin: nosuch: program not found\n"
            "tavorin: dir: no command interpreter: COMSPEC is not set\n");
}

TEST_F(Runner, ASingleStageMakesNoTemporaryFile) {
  EXPECT_EQ(run("say hi"), 0);
  EXPECT_EQ(host.screen, "hi\n");
  EXPECT_EQ(host.err, "say:hi\n");
  EXPECT_EQ(host.calls(Service::CreateNew), 0);
}

TEST_F(Runner, StagesAreJoinedThroughTwoTemporaryFilesThatAreGoneAfterwards) {
  host.env["TMP"] = "C:\\TEMP\\";
  host.add_dir("C:\\TEMP");
  std::vector<bool> seen;
  host.add_program("C:\\BIN\\PEEK.EXE", [&seen](FakeHost& h, const Strings&) {
    seen = {h.has_file("C:\\TEMP\\p1004242"), h.has_file("C:\\TEMP\\p2004242")};
    h.write_text(1, h.read_all(0));
    return 0;
  });
  EXPECT_EQ(run("say one|upper | peek"), 0);
  EXPECT_EQ(host.screen, "ONE\n");
  EXPECT_EQ(seen, (std::vector<bool>{true, true}));
  EXPECT_FALSE(host.has_file("C:\\TEMP\\p1004242"));
  EXPECT_FALSE(host.has_file("C:\\TEMP\\p2004242"));
  // Four stages: the first file is made anew for the third stage's output.
  host.screen.clear();
  EXPECT_EQ(run("say two|upper|cat|cat"), 0);
  EXPECT_EQ(host.screen, "TWO\n");
  EXPECT_EQ(host.calls(Service::CreateNew), 2 + 3);
}

TEST_F(Runner, ASignalDuringACommandRemovesThePipeFilesAndPutsTheHandlesBack) {
  host.env["TMP"] = "C:\\TEMP";
  host.add_dir("C:\\TEMP");
  host.add_program("C:\\BIN\\STOP.EXE", [](FakeHost& h, const Strings&) {
    h.raise_signal(15);  // held while the command runs
    return 143;
  });
  bool later_stage_ran = false;
  host.add_program("C:\\BIN\\LATER.EXE", [&later_stage_ran](FakeHost&, const Strings&) {
    later_stage_ran = true;
    return 0;
  });
  try {
    xsystem(host, "say x | stop > C:\\TEMP\\out | later", "tavorin");
    ADD_FAILURE() << "the runner did not end by the signal";
  } catch (const FakeExit& e) {
    EXPECT_EQ(e.status, 128 + 15);
  }
  EXPECT_EQ(host.ended_by_signal, 15);
  EXPECT_FALSE(later_stage_ran);
  EXPECT_FALSE(host.has_file("C:\\TEMP\\p1004242"));
  EXPECT_FALSE(host.has_file("C:\\TEMP\\p2004242"));
  EXPECT_TRUE(host.standard_handles_are_terminal());
  EXPECT_EQ(host.open_handles(), 0);
  EXPECT_EQ(host.live_blocks(), 0u);
}

TEST_F(Runner, TemporaryNames) {
  const struct {
    const Rules* rules;
    std::vector<std::pair<std::string, std::string>> env;
    std::string directory;
  } rows[] = {
      {&kDosRules, {}, ""},
      {&kDosRules, {{"TMP", ""}}, ""},
      {&kDosRules, {{"TMP", "C:\\TEMP\\"}}, "C:\\TEMP\\"},
      {&kDosRules, {{"TMP", "C:\\TEMP"}}, "C:\\TEMP\\"},
      {&kDosRules, {{"TMP", "c:/tmp/"}}, "c:/tmp/"},
      {&kDosRules, {{"TMP", "C:"}}, "C:\\"},
      {&kDosRules, {{"TMPDIR", "C:\\T"}}, ""},
      {&kPosixRules, {}, "/tmp/"},
      {&kPosixRules, {{"TMPDIR", "/var/tmp"}}, "/var/tmp/"},
      {&kPosixRules, {{"TMP", "/t/"}, {"TMPDIR", "/var/tmp"}}, "/t/"},
      {&kPosixRules, {{"TMP", ""}, {"TMPDIR", "/var/tmp"}}, "/var/tmp/"},
  };
  for (const auto& row : rows) {
    FakeHost h(*row.rules);
    for (const auto& [name, value] : row.env) h.env[name] = value;
    EXPECT_EQ(temp_directory(h), row.directory) << row.rules->name;
  }
  // Never an existing name: the process number first, then 'a' to 'z' in the first place.
  host.add_file("C:\\WORK\\p1004242", "keep");
  host.add_file("C:\\WORK\\p1a04242", "keep");
  std::string name;
  const int handle = create_temp_file(host, "", "p1XXXXXX", name);
  ASSERT_GE(handle, 0);
  host.close_file(handle);
  EXPECT_EQ(name, "p1b04242");
  EXPECT_EQ(host.contents("C:\\WORK\\p1004242"), "keep");
  EXPECT_EQ(host.contents("C:\\WORK\\p1a04242"), "keep");
  for (char c = 'b'; c <= 'z'; ++c) host.add_file(std::string("C:\\WORK\\p1") + c + "04242");
  EXPECT_EQ(create_temp_file(host, "", "p1XXXXXX", name), -1);
}

TEST_F(Runner, UnusableTemporaryDirectoryLeavesTheInheritedHandles) {
  host.env["TMP"] = "C:\\NOWHERE";
  host.input = "typed\n";
  EXPECT_EQ(run("say out|upper"), 0);
  EXPECT_EQ(host.screen, "out\nTYPED\n");
}

TEST_F(Runner, Redirections) {
  host.add_file("C:\\WORK\\IN", "input\n");
  host.add_file("C:\\WORK\\LOG", "old\n");
  host.add_file("C:\\WORK\\F", "previous contents\n");
  run("say a > f");
  EXPECT_EQ(host.contents("f"), "a \n");  // the blank before '>' is argument text
  run("say b >> log");
  run("say c >>log");
  EXPECT_EQ(host.contents("log"), "old\nb \nc \n");
  run("say d >> new.log");
  EXPECT_EQ(host.contents("new.log"), "d \n");
  run("upper < in");
  EXPECT_EQ(host.screen, "INPUT\n");
  run("cat < in > copy");
  EXPECT_EQ(host.contents("copy"), "input\n");
  EXPECT_EQ(host.err, "say:a \nsay:b \nsay:c \nsay:d \n");
  // In the order written, as the interpreter does: standard error goes where standard output
  // went before the file took it; with the file first, both go to it.
  host.screen.clear();
  run("say e 2>&1 > f");
  EXPECT_EQ(host.contents("f"), "e  \n");
  EXPECT_EQ(host.screen, "say:e  \n");
  run("say e > f 2>&1");
  EXPECT_EQ(host.contents("f"), "e  \nsay:e  \n");
  // Every file is opened; the last one of a handle gets the output.
  run("say f > first > second");
  EXPECT_EQ(host.contents("first"), "");
  EXPECT_EQ(host.contents("second"), "f  \n");
  // A file that cannot be opened is told, and the stage does not run.
  host.screen.clear();
  host.err_writes.clear();
  host.input = "from the terminal\n";
  EXPECT_EQ(run("cat < missing | say next"), 0);
  EXPECT_EQ(run("say x > nodir\\f"), 256);
  EXPECT_EQ(host.screen, "next\n");
  EXPECT_EQ(host.err_writes, (Strings{"tavorin: missing: No such file or directory\n",
                                      "tavorin: nodir\\f: No such file or directory\n"}));
  EXPECT_FALSE(host.has_file("nodir\\f"));
  // A handle closed for the stage is open again afterwards.
  host.screen.clear();
  run("say y 1>&- 2>&1");
  EXPECT_EQ(host.screen, "");
}

TEST_F(Runner, HandleDuplicationsSeeTheHandlesAsTheStepsBeforeLeftThem) {
  host.err.clear();
  run("say x 1>&2");
  EXPECT_EQ(host.screen, "");
  EXPECT_EQ(host.err, "x \nsay:x \n");
  // 0>&1 1>&2: handle 0 becomes the old handle 1, handle 1 the error stream.
  std::string zero_is;
  host.add_program("C:\\BIN\\PROBE.EXE", [&zero_is](FakeHost& h, const Strings&) {
    h.write_text(0, "to zero\n");
    zero_is = h.read_all(0);
    h.write_text(1, "one\n");
    return 0;
  });
  host.err.clear();
  host.input = "in\n";
  run("probe 0>&1 1>&2");
  EXPECT_EQ(zero_is, "");  // the terminal's output is not read
  EXPECT_EQ(host.screen, "to zero\n");
  EXPECT_EQ(host.err, "one\n");
  // A handle above 2 is open while the stage runs and closed again afterwards.
  bool five_open = false;
  host.add_program("C:\\BIN\\FIVE.EXE", [&five_open](FakeHost& h, const Strings&) {
    five_open = h.write_file(5, "5\n", 2) == 2;
    return 0;
  });
  host.screen.clear();
  run("five 5>&1");
  EXPECT_TRUE(five_open);
  EXPECT_EQ(host.screen, "5\n");
}

TEST_F(Runner, PipesAndRedirectionsTogether) {
  host.add_file("C:\\WORK\\F", "from f\n");
  // a > f | b: a writes f; b reads the empty pipe file.
  run("say x>out|upper");
  EXPECT_EQ(host.contents("out"), "x\n");
  EXPECT_EQ(host.screen, "");
  // a | b < f: b reads f.
  run("say y | upper < f");
  EXPECT_EQ(host.screen, "FROM F\n");
}

TEST_F(Runner, CommandLineForEachStageStaysAfterTheCall) {
  run("env");
  run("env a > f b");
  EXPECT_EQ(host.contents("f"), "env a  b\n");
  run("say q | env x");
  EXPECT_EQ(host.screen, "env \nenv x\n");
  EXPECT_EQ(host.env["CMDLINE"], "env x");
  // One the system would not pass on is left unset for that command, not an older one.
  host.fail(Service::SetEnv, 1);
  run("env z");
  EXPECT_EQ(host.screen, "env \nenv x\n\n");
  host.env_limit = 20;
  host.screen.clear();
  run("env " + std::string(8, 'y') + " | env " + std::string(9, 'y'));
  EXPECT_EQ(host.screen, "\n");
  EXPECT_EQ(host.env["CMDLINE"], "");
  host.env_limit = 0;
}

TEST_F(Runner, OutputWrittenBeforeTheCallReachesTheTerminalFirst) {
  host.write_output("the line\n");
  run("say x>f");
  EXPECT_EQ(host.screen, "the line\n");
  EXPECT_EQ(host.contents("f"), "x\n");
}

TEST_F(Runner, ExhaustedMemoryForTheCommandLineVariable) {
  // Allocations: the parse (split buffer, stage, name, args), then the CMDLINE block.
  host.fail(Service::Allocate, 5);
  try {
    xsystem(host, "say x", "tavorin");
    FAIL() << "no end";
  } catch (const FakeExit& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_EQ(host.err_writes, (Strings{"xsystem: Out of memory.!\n"}));
  EXPECT_TRUE(host.started.empty());
}

class PosixRunner : public Runner {
 protected:
  PosixRunner() : Runner(kPosixRules) {}
};

TEST_F(PosixRunner, PipeFilesGoToTheTemporaryDirectory) {
  host.add_dir("/tmp");
  bool made = false;
  host.add_program("/bin/peek", [&made](FakeHost& h, const Strings& argv) {
    made = h.has_file("/tmp/p1004242");
    h.write_text(1, argv.back() + ":" + h.read_all(0));
    return 0;
  });
  EXPECT_EQ(run("say 'a  b'|peek \"c d\""), 0);
  EXPECT_TRUE(made);
  EXPECT_EQ(host.screen, "c d:a  b\n");
  EXPECT_FALSE(host.has_file("/tmp/p1004242"));
  EXPECT_EQ(run("nosuch"), static_cast<std::int16_t>(0xFF00));
  EXPECT_EQ(host.err, "say:a  b\ntavorin: nosuch: program not found\n");
}

}  // namespace
}  // namespace tavorin
