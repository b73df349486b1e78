/*
 * Checks reading an input file whole, the trace file that replaces an earlier one only at its
 * first line, and the pause that goes on only after a typed go. The file tests share a fixture
 * that gives each of them a new scratch folder, where they put a file, call the code and compare
 * the bytes left on disk. Loading and opening give back a fault that tests false on success. The
 * pause needs no folder: it runs on two temporary streams, one holding the answer and one catching
 * the prompt.
 */
#include "textio/files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/binaries.h"

namespace pwsurv {
namespace {

using namespace pwsurv::testing;

// Each test's own scratch folder.
class ScratchDir : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return (scratch_.path() / name).string(); }

  ScratchFolder scratch_;
};

using OpenByName = ScratchDir;

TEST_F(OpenByName, AMissingInputFileIsNamedAndNotCreated) {
  TextSource src;
  int error = 0;
  auto fault = load_text_file(path("noped.txt"), src, &error);
  ASSERT_TRUE(fault);
  // The optional third argument receives the errno of the failed open, beside the fault's own
  // wording.
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(fault->message, "the file does not exist");
  EXPECT_EQ(fault->file, path("noped.txt"));
  EXPECT_FALSE(fs::exists(path("noped.txt")));
}

TEST_F(OpenByName, AByteOrderMarkAtTheStartIsDropped) {
  // The escape \xBF ends before the p only because p is not a hexadecimal digit; a name starting
  // with a to f would be taken into it.
  write_file(path("param.txt"), "\xEF\xBB\xBFped.txt\n3\n");
  TextSource src;
  ASSERT_FALSE(load_text_file(path("param.txt"), src));
  EXPECT_EQ(src.text, "ped.txt\n3\n");
}

TEST_F(OpenByName, ReadsTheWholeTextAndNeverShortensTheFile) {
  // Carriage returns and a last line without a newline, both of which must come back byte for
  // byte.
  const std::string text = "1 0 0\r\n2 0 0\r\n3 1 2";
  write_file(path("ped.txt"), text);
  TextSource src;
  ASSERT_FALSE(load_text_file(path("ped.txt"), src));
  EXPECT_EQ(src.text, text);
  // Loading leaves the source at its start: offsets count from 0, lines from 1.
  EXPECT_EQ(src.pos, 0u);
  EXPECT_EQ(src.line, 1);
  EXPECT_EQ(slurp(path("ped.txt")), text);
}

TEST_F(OpenByName, AReadOnlyFileIsStillRead) {
  write_file(path("data.txt"), "12 1 3\n");
  // Only the owner's read bit is left, so for an ordinary user an open that also asked to write
  // would fail.
  fs::permissions(path("data.txt"), fs::perms::owner_read, fs::perm_options::replace);
  TextSource src;
  EXPECT_FALSE(load_text_file(path("data.txt"), src));
  EXPECT_EQ(src.text, "12 1 3\n");
  fs::permissions(path("data.txt"), fs::perms::owner_all, fs::perm_options::replace);
}

TEST_F(OpenByName, ABlankNameCannotBeOpened) {
  TextSource src;
  auto fault = load_text_file("", src);
  ASSERT_TRUE(fault);
  EXPECT_FALSE(fault->message.empty());
}

TEST_F(OpenByName, AFileInAMissingFolderIsAnOpenFault) {
  TextSource src;
  auto fault = load_text_file(path("no_such_folder/data.txt"), src);
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->file, path("no_such_folder/data.txt"));
  EXPECT_NE(describe(*fault).find("data.txt"), std::string::npos);
}

using TraceFileTest = ScratchDir;

TEST_F(TraceFileTest, IsCreatedEmptyAtOpen) {
  TraceFile trace;
  ASSERT_FALSE(trace.open(path("sortida")));
  EXPECT_TRUE(fs::exists(path("sortida")));
  EXPECT_EQ(fs::file_size(path("sortida")), 0u);
}

TEST_F(TraceFileTest, AnExistingFileIsKeptUntilTheFirstLineIsWritten) {
  write_file(path("sortida"), "line of an earlier run\n");
  {
    TraceFile trace;
    ASSERT_FALSE(trace.open(path("sortida")));
    // A flush with nothing written must not cut the file, and neither may the close at the end of
    // this scope.
    EXPECT_FALSE(trace.flush());
  }
  EXPECT_EQ(slurp(path("sortida")), "line of an earlier run\n");
}

TEST_F(TraceFileTest, HoldsExactlyTheLinesOfTheCurrentRun) {
  std::string earlier;
  // 42000 bytes against the 13 written below: without truncation the old tail would follow
  // "second".
  for (int i = 0; i < 1000; ++i) earlier += "an earlier, longer line of the trace file\n";
  write_file(path("sortida"), earlier);
  {
    TraceFile trace;
    ASSERT_FALSE(trace.open(path("sortida")));
    trace.write("first\n");
    trace.write("second\n");
  }  // closing writes out what is buffered
  EXPECT_EQ(slurp(path("sortida")), "first\nsecond\n");
}

// The pause after a capacity overflow, with its answer in `answer`; returns
// what was written to standard error and, in `consumed`, how many characters
// of the answer were read.
std::string pause_with(const std::string& answer, long& consumed) {
  std::FILE* in = std::tmpfile();
  std::FILE* err = std::tmpfile();
  std::fwrite(answer.data(), 1, answer.size(), in);
  // A stream open for both needs repositioning between writing and reading; this also makes the
  // later ftell equal the number of characters read.
  std::rewind(in);
  capacity_pause("FIN", in, err);
  consumed = std::ftell(in);
  std::rewind(err);
  std::string text;
  char buf[256];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, err)) > 0) text.append(buf, n);
  std::fclose(in);
  std::fclose(err);
  return text;
}

TEST(CapacityPause, ResumesOnlyAfterGo) {
  const std::string prompt =
      "PAUSE FIN\nTo resume execution, type go.  Other input will terminate the job.\n";
  // The counts follow from reading at most three characters and stopping after a newline or at the
  // end of input. "gone" is given up after "gon", "g" with its newline takes 2, and "go" without a
  // newline does not resume. What follows an accepted answer stays unread.
  const struct {
    const char* answer;
    bool resumed;
    long consumed;
  } cases[] = {
      {"go\n", true, 3},    {"go\nmore input\n", true, 3},
      {"go", false, 2},     {"", false, 0},
      {"gone\n", false, 3}, {"Go\n", false, 3},
      {" go\n", false, 3},  {"g\n", false, 2},
      {"\n", false, 1},     {"no\n", false, 3},
  };
  for (const auto& c : cases) {
    // Starts at a value that no case expects.
    long consumed = -1;
    const std::string err = pause_with(c.answer, consumed);
    EXPECT_EQ(err, prompt + (c.resumed ? "RESUMED\n" : "")) << "answer \"" << c.answer << "\"";
    EXPECT_EQ(consumed, c.consumed) << "answer \"" << c.answer << "\"";
  }
}

}  // namespace
}  // namespace pwsurv
