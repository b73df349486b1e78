// Whole runs of the built program, as a user makes them: in a fresh
// directory, with the parameter file name typed on standard input.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/binaries.h"

namespace pwsurv {
namespace {

using namespace pwsurv::testing;

// Standard error without its warning lines.
std::string without_warnings(const std::string& err) {
  std::string out;
  for (const std::string& line : lines_of(err))
    if (line.rfind("pwsurv: warning: ", 0) != 0) out += line + "\n";
  return out;
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(dir_); }

  void put(const std::string& name, const std::string& text) { write_file(dir_ / name, text); }
  std::string file(const std::string& name) const { return slurp(dir_ / name); }
  bool exists(const std::string& name) const { return fs::exists(dir_ / name); }

  // Runs the program in the work directory with `typed` on standard input.
  Outcome run(const std::string& typed, const std::string& args = "") {
    return run_binary(PWSURV_BINARY, dir_, typed, args);
  }

  // A small complete model: six unrelated animals, five records, a fixed
  // effect of two levels, no change point.
  void small_model(const std::string& chain = "0\n2\n3\n") {
    put("param.txt", "ped.txt\n6\ndata.txt\n5\n1 2\n0\n0\n0\n0\n0\n" + chain);
    put("ped.txt", "1 0 0\n2 0 0\n3 0 0\n4 0 0\n5 0 0\n6 0 0\n");
    put("data.txt", "100 1 2 1\n150 0 1 2\n200 1 2 3\n120 1 1 4\n90 0 2 5\n");
  }

  ScratchFolder scratch_;
  fs::path dir_ = scratch_.path() / "work";
};

const char kPrompt[] = " Parameter file:\n";

TEST_F(EndToEnd, AMissingParameterFileIsNamedAndNotCreated) {
  Outcome o = run("param.txt\n");
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, kPrompt);
  EXPECT_NE(o.err.find("\"param.txt\" does not exist"), std::string::npos) << o.err;
  EXPECT_EQ(lines_of(o.err).size(), 1u) << o.err;
  EXPECT_FALSE(exists("param.txt"));
  ASSERT_TRUE(exists("sortida"));  // opened before anything was read
  EXPECT_EQ(file("sortida"), "");
}

TEST_F(EndToEnd, SortidaExistsEvenWhenNothingIsTyped) {
  Outcome o = run("");
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, kPrompt);
  EXPECT_FALSE(o.err.empty());
  EXPECT_TRUE(exists("sortida"));
}

TEST_F(EndToEnd, AFailedRunLeavesAnEarlierSortidaUnchanged) {
  put("sortida", "a line of an earlier run\n");
  put("param.txt", "ped.txt\n6\nnodata.txt\n5\n0\n0\n0\n0\n0\n0\n0\n2\n3\n");
  Outcome o = run("param.txt\n");
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("nodata.txt"), std::string::npos) << o.err;
  EXPECT_FALSE(exists("nodata.txt"));
  EXPECT_EQ(file("sortida"), "a line of an earlier run\n");
}

TEST_F(EndToEnd, ADataFileWithFewerRecordsThanDeclared) {
  small_model();
  put("data.txt", "100 1 2 1\n150 0 1 2\n");
  Outcome o = run("param.txt\n");
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, kPrompt);
  EXPECT_NE(o.err.find("data.txt"), std::string::npos) << o.err;
  EXPECT_EQ(file("sortida"), "");
}

TEST_F(EndToEnd, BadInputStopsBeforeTheChain) {
  const struct {
    const char* file;
    const char* text;
    const char* names;  // what standard error must mention
  } cases[] = {
      {"data.txt", "100 1 2 1\n150 0 1 2\n200 1 2 3\n120 1 1 1\n90 0 2 5\n", "record 4"},
      {"data.txt", "100 1 2 1\n150 0 3 2\n200 1 2 3\n120 1 1 4\n90 0 2 5\n", "record 2"},
      {"ped.txt", "1 0 0\n2 0 0\n3 0 9\n4 1 2\n5 0 0\n6 0 0\n", "record 3"},
      {"param.txt", "ped.txt\n2\ndata.txt\n5\n1 2\n0\n0\n0\n0\n0\n0\n2\n3\n", "item 2"},
  };
  for (const auto& c : cases) {
    small_model();
    put(c.file, c.text);
    Outcome o = run("param.txt\n");
    EXPECT_EQ(o.status, 2) << c.file;
    EXPECT_EQ(o.out, kPrompt) << c.file;
    EXPECT_NE(o.err.find(c.file), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(c.names), std::string::npos) << o.err;
    EXPECT_EQ(file("sortida"), "") << c.file;
  }
}

TEST_F(EndToEnd, AMissingTimeDependentFileWhenDeclared) {
  small_model();
  put("param.txt", "ped.txt\n6\ndata.txt\n5\n1 2\n0\n0\n0\n1\n0\ntd.txt\n4\n0\n2\n3\n");
  Outcome o = run("param.txt\n");
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("td.txt"), std::string::npos) << o.err;
  EXPECT_FALSE(exists("td.txt"));
}

TEST_F(EndToEnd, ACompleteRun) {
  small_model();
  std::string earlier;
  for (int i = 0; i < 50; ++i) earlier += "a longer line of an earlier run, to be discarded\n";
  put("sortida", earlier);
  Outcome o = run("param.txt\n");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(without_warnings(o.err), "");

  // The prompt, 2 + 3 progress lines, the criterion, MSE and correlation.
  const std::vector<std::string> out = lines_of(o.out);
  ASSERT_EQ(out.size(), 1u + 5u + 3u) << o.out;
  EXPECT_EQ(out[0] + "\n", kPrompt);
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(out[i].size(), 72u) << out[i];
    EXPECT_EQ(out[i].substr(0, 6), "     " + std::to_string(i));
  }
  EXPECT_EQ(out[6].size(), 26u) << out[6];
  EXPECT_EQ(out[7].substr(0, 5), " MSE:");
  EXPECT_EQ(out[8].substr(0, 13), " Correlacio: ");

  // sortida holds exactly this run's five trace lines.
  const std::vector<std::string> trace = lines_of(file("sortida"));
  ASSERT_EQ(trace.size(), 5u);
  for (const std::string& line : trace) {
    EXPECT_EQ(line.size(), 130u) << line;
    EXPECT_EQ(line.substr(30, 20), "         0       200");  // tau(1), and the last time
  }

  // The same input gives the same output, typed or given as the argument
  // (the prompt is written either way).
  const std::string sortida = file("sortida");
  Outcome again = run("", "param.txt");
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, o.out);
  EXPECT_EQ(again.err, o.err);
  EXPECT_EQ(file("sortida"), sortida);
  // An argument it does not know is refused before anything is written.
  fs::remove(dir_ / "sortida");
  Outcome refused = run("param.txt\n", "-x 7");
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "pwsurv: command line: unknown option \"-x\"; see pwsurv --help\n");
  EXPECT_FALSE(exists("sortida"));
}

TEST_F(EndToEnd, TheTypedNameIsCutAtTwentyCharacters) {
  small_model();
  Outcome o = run("param.txt           and more text\r\n");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_FALSE(exists("param.txt           and more text"));
}

TEST_F(EndToEnd, NoIterationsGoStraightToTheSummaries) {
  small_model("0\n0\n0\n");
  Outcome o = run("param.txt\n");
  ASSERT_EQ(o.status, 0) << o.err;
  const std::vector<std::string> out = lines_of(o.out);
  ASSERT_EQ(out.size(), 4u) << o.out;
  EXPECT_EQ(out[1], "                       NaN");
  EXPECT_EQ(file("sortida"), "");
}

TEST_F(EndToEnd, AStuckChangePointIsWarnedOnceAndTheRunGoesOn) {
  // Events at 10 and 20 put the one change point at 10; its window is
  // (50, 250) and out of reach for good.
  put("param.txt", "ped.txt\n4\ndata.txt\n4\n0\n0\n0\n0\n0\n0\n1\n2\n4\n");
  put("ped.txt", "1 0 0\n2 0 0\n3 0 0\n4 0 0\n");
  put("data.txt", "10 1 1\n20 1 2\n300 0 3\n120 0 4\n");
  Outcome o = run("param.txt\n");
  ASSERT_EQ(o.status, 0) << o.err;
  std::vector<std::string> err;
  for (const std::string& line : lines_of(o.err))
    if (line.find("change point") != std::string::npos) err.push_back(line);
  ASSERT_EQ(err.size(), 1u) << o.err;
  EXPECT_EQ(err[0].rfind("pwsurv: warning: change point 2", 0), 0u) << err[0];
  EXPECT_EQ(without_warnings(o.err), "");
  const std::vector<std::string> trace = lines_of(file("sortida"));
  ASSERT_EQ(trace.size(), 6u);
  for (const std::string& line : trace) {
    EXPECT_EQ(line.size(), 130u);
    EXPECT_EQ(line.substr(30, 30), "         0        10       300");
  }
  EXPECT_EQ(lines_of(o.out).size(), 1u + 6u + 3u);
}

}  // namespace
}  // namespace pwsurv
