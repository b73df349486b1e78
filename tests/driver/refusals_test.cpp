// Whole runs of the built programs on inputs that must be refused, warned
// about or stopped, and runs whose outputs cannot be written or are
// interrupted: each ends with its own status and one clear line, and no file
// is left half-written, mixed or overwritten.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/binaries.h"

namespace pwsurv {
namespace {

using namespace pwsurv::testing;

// Six unrelated animals, five records, a fixed effect of two levels and a
// covariate, no change point, 2 + 3 iterations.
std::map<std::string, std::string> small_model() {
  return {
      {"param.txt", "ped.txt\n6\ndata.txt\n5\n1 2\n1\n0\n0\n0\n0\n0\n2\n3\n"},
      {"ped.txt", "1 0 0\n2 0 0\n3 0 0\n4 0 0\n5 0 0\n6 0 0\n"},
      {"data.txt", "100 1 2 0.5 1\n150 0 1 -0.2 2\n200 1 2 0.1 3\n120 1 1 0.3 4\n90 0 2 -1 5\n"},
  };
}

struct Case {
  const char* what;
  std::map<std::string, std::string> files;  // put over the small model's
  int status;
  std::vector<std::string> err;  // each must appear on standard error
  std::string typed = "param.txt\n";
  const char* binary = PWSURV_BINARY;
  std::vector<std::string> absent = {};  // files that must not exist after the run
};

const char kParamWithData[] = "ped.txt\n6\n";

std::vector<Case> cases() {
  const std::string param_rest = "\n5\n1 2\n1\n0\n0\n0\n0\n0\n2\n3\n";
  return {
      // Refusals: status 2, one line naming file, line, record and field.
      {"an event code of 2",
       {{"data.txt", "100 1 2 0.5 1\n150 0 1 -0.2 2\n200 2 2 0.1 3\n120 1 1 0.3 4\n90 0 2 -1 5\n"}},
       2,
       {"pwsurv: data.txt, line 3: record 3: the event code is 2; it must be 1 (event observed) or "
        "0 (censored)"}},
      {"an event code of -1",
       {{"data.txt",
         "100 1 2 0.5 1\n150 -1 1 -0.2 2\n200 1 2 0.1 3\n120 1 1 0.3 4\n90 0 2 -1 5\n"}},
       2,
       {"data.txt, line 2: record 2: the event code is -1"}},
      {"an animal that is its own grandparent",
       {{"ped.txt", "1 2 0\n2 3 0\n3 0 1\n4 0 0\n5 0 0\n6 0 0\n"}},
       2,
       {"pwsurv: ped.txt, line 1: pedigree records 1, 2 and 3 make animal 1 its own ancestor",
        "1 -> 2 -> 3 -> 1"}},
      {"two animals that are each other's sire",
       {{"ped.txt", "3 0 0\n1 2 0\n2 1 0\n4 0 0\n5 0 0\n6 0 0\n"}},
       2,
       {"ped.txt, line 2: pedigree records 2 and 3 make animal 1 its own ancestor"}},
      {"no data records",
       {{"param.txt", "ped.txt\n6\ndata.txt\n0\n1 2\n1\n0\n0\n0\n0\n0\n2\n3\n"}},
       2,
       {"pwsurv: param.txt, line 4: item 4: the number of data records is 0; it must lie in "
        "1..20000"}},
      {"a data file named samples, which a run writes",
       {{"param.txt", std::string(kParamWithData) + "samples" + param_rest},
        {"samples", small_model()["data.txt"]}},
       2,
       {"pwsurv: param.txt, line 3: the data file (item 3) \"samples\" names a file that a run "
        "writes"}},
      {"sortida typed as the parameter file",
       {},
       2,
       {"pwsurv: standard input: the parameter file \"sortida\" names a file that a run writes"},
       "sortida\n"},
      {"a pedigree file reached through a link named coda_chain2.txt",
       {{"param.txt", "./coda_chain2.txt\n6\ndata.txt" + param_rest},
        {"coda_chain2.txt", small_model()["ped.txt"]}},
       2,
       {"\"./coda_chain2.txt\" names a file that a run writes"}},
      {"a missing data file",
       {{"param.txt", std::string(kParamWithData) + "nodata.txt" + param_rest}},
       2,
       {"pwsurv: param.txt, line 3: the data file (item 3) \"nodata.txt\" does not exist"},
       "param.txt\n",
       PWSURV_BINARY,
       {"nodata.txt"}},
      {"a name cut at 20 characters",
       {{"param.txt", "pedigree_holstein_2024.txt\n6\ndata.txt" + param_rest},
        {"pedigree_holstein_2024.txt", small_model()["ped.txt"]}},
       2,
       {"pwsurv: param.txt, line 1: the pedigree file (item 1) \"pedigree_holstein_20\" does not "
        "exist; the line reads \"pedigree_holstein_2024.txt\", and only its first 20 characters "
        "name the file"},
       "param.txt\n",
       PWSURV_BINARY,
       {"pedigree_holstein_20"}},
      {"a time-dependent effect of no levels",
       {{"param.txt", "ped.txt\n6\ndata.txt\n5\n1 2\n1\n0\n1 0\n0\n0\ntd.txt\n1\n0\n2\n3\n"}},
       2,
       {"param.txt, line 8: item 8: the level count of time-dependent fixed effect 1 is 0; it "
        "must lie in 1.."}},
      {"a CR-only data file, quoted with its CR shown",
       {{"data.txt", "100 1 2 0.5 1\r150 0 1 -0.2 2\r"}},
       2,
       {"found \"1\\r150\""}},
      {"a parent in both roles, for pwsurv-adaptive",
       {{"ped.txt", "1 0 0\n2 0 0\n3 1 2\n4 2 1\n5 0 0\n6 0 0\n"}},
       2,
       {"pwsurv-adaptive: ped.txt, line 4: pedigree record 4: animal 2 is given as the sire of "
        "animal 4, but as the dam in pedigree record 3"},
       "param.txt\n",
       PWSURV_ADAPTIVE_BINARY},
      {"one animal as sire and dam of another, for pwsurv-adaptive",
       {{"ped.txt", "1 0 0\n2 0 0\n3 1 1\n4 0 0\n5 0 0\n6 0 0\n"}},
       2,
       {"pwsurv-adaptive: ped.txt, line 3: pedigree record 3: animal 1 is given as both sire and "
        "dam of animal 3"},
       "param.txt\n",
       PWSURV_ADAPTIVE_BINARY},

      // Runs that go on, with a warning.
      {"a byte-order mark before the typed name and in the parameter file",
       {{"param.txt", "\xEF\xBB\xBF" + small_model()["param.txt"]}},
       0,
       {},
       "\xEF\xBB\xBFparam.txt\n"},
      {"one animal as sire and dam of another, for pwsurv",
       {{"ped.txt", "1 0 0\n2 0 0\n3 1 1\n4 0 0\n5 0 0\n6 0 0\n"}},
       0,
       {"pwsurv: warning: ped.txt, line 3: pedigree record 3: animal 1 is given as both sire and "
        "dam of animal 3; the relationship terms are formed as read"}},
      {"more records in the data file than declared",
       {{"data.txt", small_model()["data.txt"] + "80 1 1 0.2 6\n\n70 0 2 0.1 6\n"}},
       0,
       {"pwsurv: warning: data.txt, line 6: the file goes on for 2 more lines with values after "
        "record 5, the number of records the parameter file declares (item 4); they are not read"}},
      {"empty fields in data records",
       {{"data.txt", "100 1 2 0.5 1\n150,0,,-0.2,2\n200 1 2 0.1 3\n120,1,1,,4\n90 0 2 -1 5\n"}},
       0,
       {"pwsurv: warning: data.txt, line 2: record 2 has empty fields (the first: the level of "
        "fixed effect 1 of record 2), which keep the values of the record before; 2 records in "
        "all"}},
      {"time-dependent effects declared",
       {{"param.txt", "ped.txt\n6\ndata.txt\n5\n1 2\n1\n0\n1 2\n0\n0\ntd.txt\n1\n0\n2\n3\n"},
        {"td.txt", "1 1 0 2\n"}},
       0,
       {"pwsurv: warning: param.txt: time-dependent effects are declared (items 8 to 10); pwsurv "
        "reads and checks the time-dependent file, but the effects do not enter the analysis"}},
      {"a chain too short for its effective sample sizes",
       {},
       0,
       {"pwsurv: warning: ", "effective sample size cannot be computed from 3 draws",
        "run more iterations after burn-in"}},

      // A numerical failure: status 4.
      {"a covariate so large that the relative risks overflow",
       {{"data.txt",
         "100 1 2 10000 1\n150 0 1 -0.2 2\n200 1 2 0.1 3\n120 1 1 0.3 4\n90 0 2 -1 5\n"}},
       4,
       {"pwsurv: the chain stopped at iteration 1: the relative risk of record 1 is",
        "the largest covariate value in magnitude is 10000 (covariate 1, record 1): centre and "
        "scale the covariates"},
       "param.txt\n",
       PWSURV_BINARY,
       {"solutions", "posterior"}},
  };
}

TEST(Refusals, EachEndsWithItsStatusAndOneClearLine) {
  for (const Case& c : cases()) {
    ScratchFolder scratch;
    const fs::path dir = scratch.path() / "work";
    fs::create_directory(dir);
    std::map<std::string, std::string> files = small_model();
    for (const auto& [name, text] : c.files) files[name] = text;
    for (const auto& [name, text] : files) write_file(dir / name, text);
    const Outcome o = run_binary(c.binary, dir, c.typed);
    EXPECT_EQ(o.status, c.status) << c.what << "\n" << o.err;
    for (const std::string& part : c.err)
      EXPECT_NE(o.err.find(part), std::string::npos)
          << c.what << ": wanted\n  " << part << "\nin\n  " << o.err;
    // A refusal is one line; a run that goes on writes nothing but warnings.
    const std::vector<std::string> lines = lines_of(o.err);
    if (c.status == 2) {
      EXPECT_EQ(lines.size(), 1u) << c.what << "\n" << o.err;
    }
    if (c.status == 0) {
      for (const std::string& line : lines)
        EXPECT_NE(line.find(": warning: "), std::string::npos) << c.what << ": " << line;
    }
    // Inputs stay as they were.
    for (const auto& [name, text] : files)
      EXPECT_EQ(slurp(dir / name), text) << c.what << " " << name;
    for (const std::string& name : c.absent)
      EXPECT_FALSE(fs::exists(dir / name)) << c.what << " " << name;
  }
}

// pwsurv-adaptive fits time-dependent effects: the small model with a
// time-dependent fixed effect of 3 levels and a covariate whose values are
// real numbers (0 before a record's first entry).
std::map<std::string, std::string> timedep_model(const std::string& tdep) {
  std::map<std::string, std::string> files = small_model();
  int lines = 0;
  for (char ch : tdep) lines += ch == '\n';
  files["param.txt"] = "ped.txt\n6\ndata.txt\n5\n1 2\n1\n0\n1 3\n1\n0\ntdep.txt\n" +
                       std::to_string(lines) + "\n0\n2\n3\n";
  files["tdep.txt"] = tdep;
  return files;
}

const char kGoodTimedep[] =
    "1 1 0 2\n1 2 40 -0.75\n1 1 60 3\n2 1 0 1\n3 1 0 3\n3 2 0 1.25\n4 1 0 2\n5 1 0 1\n";

TEST(TimedepFile, PwsurvAdaptiveFitsTheEffectsAndNamesThemInItsOutputs) {
  ScratchFolder scratch;
  const fs::path dir = scratch.path() / "work";
  fs::create_directory(dir);
  for (const auto& [name, text] : timedep_model(kGoodTimedep)) write_file(dir / name, text);
  const Outcome o = run_binary(PWSURV_ADAPTIVE_BINARY, dir, "param.txt\n");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err.find("do not enter the analysis"), std::string::npos) << o.err;
  const std::string posterior = slurp(dir / "posterior");
  for (const char* name : {"\ntdfixed[1][2] ", "\ntdfixed[1][3] ", "\ntdcov[1] "})
    EXPECT_NE(posterior.find(name), std::string::npos) << name << " in\n" << posterior;
  EXPECT_EQ(posterior.find("tdfixed[1][1]"), std::string::npos) << "the reference level";
  const std::string solutions = slurp(dir / "solutions");
  for (const char* row : {"\ntdfixed 1 2 ", "\ntdfixed 1 3 ", "\ntdcovariate 1 NA "})
    EXPECT_NE(solutions.find(row), std::string::npos) << row << " in\n" << solutions;
  EXPECT_NE(slurp(dir / "samples1").find(" tdcov[1]"), std::string::npos);
}

TEST(TimedepFile, PwsurvAdaptiveRefusesABadEntryWithOneLine) {
  struct Case {
    const char* line;  // added as line 9 of the good file
    const char* says;
  };
  const Case cases[] = {
      {"6 1 0 1", "tdep.txt, line 9: time-dependent record 9: the record number is 6; it must lie in 1..5"},
      {"1 3 0 1", "tdep.txt, line 9: time-dependent record 9: the effect number is 3; it must lie in 1..2"},
      {"2 1 50 4", "tdep.txt, line 9: time-dependent record 9: the level is 4; it must be a whole number in 1..3"},
      {"5 1 -2 2", "tdep.txt, line 9: time-dependent record 9: the starting time is -2"},
      {"4 1 120 3", "tdep.txt, line 9: time-dependent record 9: the entry holds from time 120, but record 4 ends at time 120"},
      {"4 2 500 1", "tdep.txt, line 9: time-dependent record 9: the entry holds from time 500, but record 4 ends at time 120"},
  };
  for (const Case& c : cases) {
    ScratchFolder scratch;
    const fs::path dir = scratch.path() / "work";
    fs::create_directory(dir);
    for (const auto& [name, text] : timedep_model(std::string(kGoodTimedep) + c.line + "\n"))
      write_file(dir / name, text);
    const Outcome o = run_binary(PWSURV_ADAPTIVE_BINARY, dir, "param.txt\n");
    EXPECT_EQ(o.status, 2) << c.line << "\n" << o.err;
    EXPECT_EQ(lines_of(o.err).size(), 1u) << c.line << "\n" << o.err;
    EXPECT_EQ(o.err.rfind("pwsurv-adaptive: ", 0), 0u) << o.err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << "wanted " << c.says << "\nin " << o.err;
  }
}

// The demo's data set, run for many iterations so that a signal finds it busy.
struct LongRun {
  ScratchFolder scratch;
  fs::path dir = scratch.path() / "work";
  LongRun() {
    fs::create_directory(dir);
    for (const char* name : {"ped.txt", "data.txt", "stdin"})
      fs::copy_file(fs::path(PWSURV_EXAMPLES_DIR) / name, dir / name);
    std::string param = slurp(fs::path(PWSURV_EXAMPLES_DIR) / "param.txt");
    std::vector<std::string> lines = lines_of(param);
    lines[lines.size() - 2] = "20";        // burn-in
    lines[lines.size() - 1] = "10000000";  // far more than the test waits for
    param.clear();
    for (const std::string& l : lines) param += l + "\n";
    write_file(dir / "param.txt", param);
  }

  // Starts the program, sends `sig` once sortida holds `lines_before` lines,
  // and returns its exit status.
  int interrupt(const char* binary, int sig, size_t lines_before) {
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(99);
      int in = open("stdin", O_RDONLY), out = open("../stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644),
          err = open("../stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      execl(binary, binary, static_cast<char*>(nullptr));
      _exit(98);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      // sortida is written in blocks; its size says the run is under way.
      std::error_code ec;
      if (fs::exists(dir / "sortida") && fs::file_size(dir / "sortida", ec) >= 131 * lines_before)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, sig);
    int raw = 0;
    waitpid(pid, &raw, 0);
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  }
  std::string out() const { return slurp(scratch.path() / "stdout"); }
  std::string err() const { return slurp(scratch.path() / "stderr"); }
};

TEST(Interrupted, TheFilesAgreeOnTheLastIterationAndSayTheRunWasStopped) {
  for (int sig : {SIGINT, SIGTERM}) {
    LongRun run;
    write_file(run.dir / "solutions", "a file of an earlier run\n");
    const int status = run.interrupt(PWSURV_BINARY, sig, 1000);
    ASSERT_EQ(status, 128 + sig) << run.err();
    const std::vector<std::string> trace = lines_of(slurp(run.dir / "sortida"));
    const std::vector<std::string> screen = lines_of(run.out());
    const std::vector<std::string> samples = lines_of(slurp(run.dir / "samples"));
    ASSERT_GT(trace.size(), 20u);
    // The prompt, then one progress line per iteration, the last one whole.
    ASSERT_EQ(screen.size(), trace.size() + 1);
    EXPECT_EQ(std::stol(screen.back().substr(0, 6)), static_cast<long>(trace.size()));
    EXPECT_EQ(run.out().back(), '\n');
    // The header, then one line per iteration after the 20 of burn-in.
    ASSERT_EQ(samples.size(), trace.size() - 20 + 1);
    EXPECT_EQ(slurp(run.dir / "samples").back(), '\n');
    const std::string posterior = slurp(run.dir / "posterior");
    EXPECT_NE(posterior.find("# the run was stopped at iteration " + std::to_string(trace.size()) +
                             " of 10000020"),
              std::string::npos)
        << posterior;
    EXPECT_NE(slurp(run.dir / "solutions"), "a file of an earlier run\n");
    EXPECT_EQ(lines_of(slurp(run.dir / "coda_index.txt")).size(), 10u);
    EXPECT_NE(run.err().find("stopped by"), std::string::npos) << run.err();
  }
}

TEST(Outputs, AResultFileThatCannotBeWrittenEndsWithStatusThree) {
  struct WriteCase {
    const char* what;
    std::function<void(const fs::path&)> arrange;
    std::string prefix, stdout_to, err;
  };
  const std::vector<WriteCase> write_cases = {
      {"samples is a link to a full device",
       [](const fs::path& d) { fs::create_symlink("/dev/full", d / "samples"); }, "", "",
       "pwsurv: samples: cannot write the file: it is not a regular file"},
      {"samples is a folder", [](const fs::path& d) { fs::create_directory(d / "samples"); }, "",
       "", "pwsurv: samples: cannot write the file: it is not a regular file"},
      {"posterior is a folder that holds a file",
       [](const fs::path& d) {
         fs::create_directory(d / "posterior");
         write_file(d / "posterior" / "x", "x");
       },
       "", "", "pwsurv: posterior: cannot write the file"},
      {"standard output is a full device", [](const fs::path&) {}, "", "/dev/full",
       "pwsurv: standard output: cannot write: No space left on device"},
      {"too few file descriptors for the scratch files", [](const fs::path&) {}, "ulimit -n 6;", "",
       "pwsurv: a scratch file for the samples: cannot be created"},
  };
  for (const WriteCase& c : write_cases) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's own runtime needs more descriptors than the limit leaves.
    if (!c.prefix.empty()) continue;
#endif
    ScratchFolder scratch;
    const fs::path dir = scratch.path() / "work";
    fs::create_directory(dir);
    for (const auto& [name, text] : small_model()) write_file(dir / name, text);
    c.arrange(dir);
    const Outcome o = run_binary(PWSURV_BINARY, dir, "param.txt\n", "", c.prefix, c.stdout_to);
    EXPECT_EQ(o.status, 3) << c.what << "\n" << o.err;
    EXPECT_NE(o.err.find(c.err), std::string::npos) << c.what << "\n" << o.err;
    // Nothing half-written is left: no temporary file, no partial summary.
    for (const fs::directory_entry& e : fs::directory_iterator(dir))
      EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos)
          << c.what << " " << e.path();
  }
}

TEST(Outputs, ASecondRunInABusyFolderIsRefused) {
  ScratchFolder scratch;
  const fs::path dir = scratch.path() / "work";
  fs::create_directory(dir);
  for (const auto& [name, text] : small_model()) write_file(dir / name, text);
  // This process holds sortida's lock, as a running program does.
  const int fd = open((dir / "sortida").c_str(), O_RDWR | O_CREAT, 0644);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(fd, F_SETLK, &lock), 0);
  const Outcome o = run_binary(PWSURV_ADAPTIVE_BINARY, dir, "param.txt\n");
  close(fd);
  EXPECT_EQ(o.status, 5) << o.err;
  EXPECT_NE(
      o.err.find("pwsurv-adaptive: sortida: another run (process " + std::to_string(getpid())),
      std::string::npos)
      << o.err;
  EXPECT_FALSE(fs::exists(dir / "samples1"));
  // Released, the folder takes a run again.
  EXPECT_EQ(run_binary(PWSURV_BINARY, dir, "param.txt\n").status, 0);
}

TEST(Outputs, AnEarlierRunsResultsAreRemovedBeforeANewRunWritesItsOwn) {
  ScratchFolder scratch;
  const fs::path dir = scratch.path() / "work";
  fs::create_directory(dir);
  for (const auto& [name, text] : small_model()) write_file(dir / name, text);
  ASSERT_EQ(run_binary(PWSURV_ADAPTIVE_BINARY, dir, "param.txt\n").status, 0);
  ASSERT_TRUE(fs::exists(dir / "coda_chain2.txt"));
  write_file(dir / "coda_chain.txt", "1 0.5\n");  // an older pwsurv run's
  ASSERT_EQ(run_binary(PWSURV_BINARY, dir, "param.txt\n").status, 0);
  for (const char* gone : {"samples1", "samples2", "coda_chain1.txt", "coda_chain2.txt"})
    EXPECT_FALSE(fs::exists(dir / gone)) << gone;
  for (const char* kept : {"samples", "coda_chain.txt", "coda_index.txt", "solutions", "posterior"})
    EXPECT_TRUE(fs::exists(dir / kept)) << kept;
  EXPECT_NE(slurp(dir / "coda_chain.txt"), "1 0.5\n");
  ASSERT_EQ(run_binary(PWSURV_ADAPTIVE_BINARY, dir, "param.txt\n").status, 0);
  EXPECT_FALSE(fs::exists(dir / "coda_chain.txt"));
  EXPECT_FALSE(fs::exists(dir / "samples"));
}

}  // namespace
}  // namespace pwsurv

namespace pwsurv {
namespace {

using namespace pwsurv::testing;

TEST(Outputs, ASingleSampleHasNoSpreadAndNoReliability) {
  ScratchFolder scratch;
  const fs::path dir = scratch.path() / "work";
  fs::create_directory(dir);
  for (auto [name, text] : small_model()) {
    if (name == "param.txt") text = "ped.txt\n6\ndata.txt\n5\n1 2\n1\n0\n0\n0\n0\n0\n0\n1\n";
    write_file(dir / name, text);
  }
  ASSERT_EQ(run_binary(PWSURV_BINARY, dir, "param.txt\n").status, 0);
  const std::vector<std::string> rows = lines_of(slurp(dir / "solutions"));
  ASSERT_EQ(rows.size(), 1u + 2u + 6u);
  for (size_t k = 3; k < rows.size(); ++k) {
    EXPECT_EQ(rows[k].substr(0, 7), "animal ");
    char reliability[16];
    ASSERT_EQ(std::sscanf(rows[k].c_str(), "%*s %*s %*s %*s %*s %*s %15s", reliability), 1);
    EXPECT_STREQ(reliability, "NA") << rows[k];
  }
}

// pwsurv-adaptive on four unrelated animals with a record each (events at 10
// and 20, censored at 60 and 100), one change point, `burn_in` iterations of
// burn-in and 4 after it.
Outcome run_four_records(const ScratchFolder& scratch, int burn_in) {
  const fs::path dir = scratch.path() / "work";
  fs::create_directory(dir);
  write_file(dir / "param.txt", "ped.txt\n4\ndata.txt\n4\n0\n0\n0\n0\n0\n0\n1\n" +
                                    std::to_string(burn_in) + "\n4\n");
  write_file(dir / "ped.txt", "1 0 0\n2 0 0\n3 0 0\n4 0 0\n");
  write_file(dir / "data.txt", "10 1 1\n20 1 2\n100 0 3\n60 0 4\n");
  return run_binary(PWSURV_ADAPTIVE_BINARY, dir, "param.txt\n");
}

TEST(Outputs, AChainThatFollowsATailWithoutEndSaysSo) {
  // Four records, two events: with the flat priors on rho and vara nothing
  // holds a chain away from the posterior's tail in vara, and
  // pwsurv-adaptive's finds it within 200 iterations, until exp overflows.
  // The failure names the tail, not the covariates (there are none).
  ScratchFolder scratch;
  const Outcome o = run_four_records(scratch, 200);
  EXPECT_EQ(o.status, 4) << o.err;
  EXPECT_NE(o.err.find("the chain has followed a tail of the posterior without end"),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("on 4 records with 2 events"), std::string::npos) << o.err;
}

TEST(Outputs, EveryWarningStartsWithItsProgramsName) {
  // Events at 10 and 20 put the change point at 10, and the largest time of
  // 100 leaves it no admissible position (more than 50 from 0 and from 100):
  // each chain warns once, in its first iteration. The run is short: on four
  // records the flat priors leave the posterior without an upper bound in
  // rho, which a chain that mixes well runs into within a few dozen
  // iterations.
  ScratchFolder scratch;
  const Outcome o = run_four_records(scratch, 20);
  ASSERT_EQ(o.status, 0) << o.err;
  for (const std::string& line : lines_of(o.err))
    EXPECT_EQ(line.rfind("pwsurv-adaptive: warning: ", 0), 0u) << line;
  EXPECT_NE(o.err.find("pwsurv-adaptive: warning: chain 2: change point 2 at 10"),
            std::string::npos)
      << o.err;
}

}  // namespace
}  // namespace pwsurv

namespace pwsurv {
namespace {

using namespace pwsurv::testing;

TEST(AdaptiveDataModel, LongNamesBesideTheParameterFileAndNoLegacyLimits) {
  ScratchFolder scratch;
  const fs::path dir = scratch.path() / "work";
  fs::create_directories(dir / "run");
  // 25,000 animals: over pwsurv's limit of 20,000.
  std::string ped;
  for (int a = 1; a <= 25000; ++a) ped += std::to_string(a) + " 0 0\n";
  std::string data;
  for (int i = 1; i <= 60; ++i)
    data += std::to_string(50 + 7 * i) + " " + (i % 4 ? "1 " : "0 ") + std::to_string(1 + i % 2) +
            " " + std::to_string(i) + "\n";
  write_file(dir / "run" / "pedigree_holstein_2024.txt", ped);
  write_file(dir / "run" / "data_holstein_2024_december.txt", data);
  write_file(dir / "run" / "param.txt",
             "pedigree_holstein_2024.txt\n25000\ndata_holstein_2024_december.txt\n60\n1 2\n0\n0\n"
             "0\n0\n0\n0\n5\n10\n");
  const Outcome adaptive = run_binary(PWSURV_ADAPTIVE_BINARY, dir, "", "run/param.txt --quiet");
  EXPECT_EQ(adaptive.status, 0) << adaptive.err;
  EXPECT_TRUE(fs::exists(dir / "posterior"));
  // pwsurv keeps its data model: 20-character names from the working folder,
  // at most 20,000 animals.
  const Outcome legacy = run_binary(PWSURV_BINARY, dir, "", "run/param.txt");
  EXPECT_EQ(legacy.status, 2);
  EXPECT_NE(legacy.err.find("the number of animals is 25000; it must lie in 3..20000"),
            std::string::npos)
      << legacy.err;
}

TEST(AdaptiveDataModel, ARunTooLargeForTheMachineIsRefusedBeforeLoading) {
  ScratchFolder scratch;
  const fs::path dir = scratch.path() / "work";
  fs::create_directory(dir);
  write_file(dir / "param.txt",
             "ped.txt\n1000000000\ndata.txt\n1000000000\n1 2\n1\n0\n0\n0\n0\n2\n10\n10\n");
  const Outcome o = run_binary(PWSURV_ADAPTIVE_BINARY, dir, "param.txt\n");
  EXPECT_EQ(o.status, 2) << o.err;
  EXPECT_NE(o.err.find("pwsurv-adaptive: param.txt: the run needs about "), std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("1000000000 animals, 1000000000 records, 2 chains), and "),
            std::string::npos)
      << o.err;
  EXPECT_EQ(lines_of(o.err).size(), 1u) << o.err;
}

}  // namespace
}  // namespace pwsurv

namespace pwsurv {
namespace {

using namespace pwsurv::testing;

TEST(IndexBase, TheChosenAnimalsAverageOneHundred) {
  ScratchFolder scratch;
  const fs::path dir = scratch.path() / "work";
  fs::create_directory(dir);
  for (const auto& [name, text] : small_model()) write_file(dir / name, text);
  write_file(dir / "base.txt", "2, 6\n");
  const Outcome o = run_binary(PWSURV_BINARY, dir, "param.txt\n", "--index-base base.txt");
  ASSERT_EQ(o.status, 0) << o.err;
  std::map<int, double> index;
  for (const std::string& row : lines_of(slurp(dir / "solutions"))) {
    int a;
    double points;
    if (std::sscanf(row.c_str(), "animal 1 %d %*s %*s %*s %*s %lf", &a, &points) == 2)
      index[a] = points;
  }
  ASSERT_EQ(index.size(), 6u);
  EXPECT_NEAR((index[2] + index[6]) / 2, 100.0, 0.006);

  struct Bad {
    const char* text;
    const char* says;
  };
  for (Bad b :
       {Bad{"1 7\n",
            "base.txt, line 1: an animal of the index base must be a code in 1..6, found \"7\""},
        Bad{"1\n2\n1\n", "base.txt, line 3: animal 1 is listed twice"},
        Bad{"\n", "base.txt: the index base lists no animal"}}) {
    write_file(dir / "base.txt", b.text);
    const Outcome bad = run_binary(PWSURV_BINARY, dir, "param.txt\n", "--index-base base.txt");
    EXPECT_EQ(bad.status, 2) << b.text;
    EXPECT_NE(bad.err.find(b.says), std::string::npos) << bad.err;
  }
}

}  // namespace
}  // namespace pwsurv
