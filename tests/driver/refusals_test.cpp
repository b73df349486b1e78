// Whole runs of the built programs on inputs that must be refused, warned
// about or stopped, on outputs that cannot be written, and under the limits
// of the machine: each ends with its own status and one clear line, before
// any file is touched when the input is refused, and no file is left
// half-written, mixed or overwritten.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "driver/small_runs.h"
#include "support/binaries.h"

namespace pwsurv {
namespace {

using namespace pwsurv::testing;

// One run and what it must leave behind. Rows of the table fill the fields by position, so the
// order here matters: a field put in before the end shifts the values of the rows that reach past
// it, and a row that needs a late field must write out the ones before it. The row with the
// address-space limit, for instance, gives absent, args, arrange and untouched their defaults just
// to set under_sanitizer to false.
struct Case {
  const char* what;
  std::map<std::string, std::string> files;  // put over the small model's
  // The exit status wanted. It also picks the checks: 2 asks for exactly one line on standard
  // error and, unless untouched says otherwise, for unchanged earlier results; 0 lets nothing but
  // warnings through; 3 and 4 bring no check of the number or kind of lines.
  int status;
  // Matched as substrings, in no set order, so several entries may be parts of the same line. An
  // empty list asks for no particular text.
  std::vector<std::string> err;  // each must appear on standard error
  // Sent to the program's standard input as it stands, so a row that replaces it has to bring its
  // own newline.
  std::string typed = "param.txt\n";
  // A row for pwsurv-adaptive names its binary here, and so has to spell out typed as well, even
  // when it keeps the usual name.
  const char* binary = PWSURV_BINARY;
  // Must not overlap with the earlier results planted when untouched holds: a name in both would
  // be written by the test itself and then reported as present. That is why the refusals list just
  // mistyped input names here, and the result names stand in rows that do not ask for untouched.
  std::vector<std::string> absent = {};  // files that must not exist after the run
  // Shell text, so several options stand in one string, separated by spaces.
  std::string args = "";                 // after the program's name
  // Run in the shell before the program, in its subshell: a limit, or a
  // standard stream closed (exec 1>&-).
  std::string prefix = "";
  // Called once the input files are written and before the earlier results are planted, so that a
  // folder, FIFO or link it puts under a result's name is found there and kept.
  std::function<void(const fs::path&)> arrange = {};  // the folder before the run
  // Whether the run must leave an earlier run's results as they were: by
  // default, when it refuses its input (status 2).
  std::optional<bool> untouched = std::nullopt;
  // Read only in a build with the address or thread sanitizer, where false skips the row. Such a
  // runtime reserves far more address space than a small limit allows, so the program would fail
  // before reaching the message under test.
  bool under_sanitizer = true;  // false: the limit leaves a sanitizer's runtime too little
};

const char kParamWithData[] = "ped.txt\n6\n";

// The small model with a time-dependent fixed effect of 3 levels and a
// covariate whose values are real numbers (0 before a record's first entry).
std::map<std::string, std::string> timedep_model(const std::string& tdep) {
  // The pedigree and the data file stay those of the small model, so the record numbers and times
  // in tdep must suit its five data records.
  std::map<std::string, std::string> files = small_model();
  // The parameter file declares how many time-dependent records follow, so the count is taken from
  // the text and the two cannot drift apart when a test adds a line.
  int lines = 0;
  // Counts newlines, not lines: a last line without its newline would be left out of the declared
  // count. Callers therefore end each added entry with one.
  for (char ch : tdep) lines += ch == '\n';
  // Item 8, "1 3", declares one time-dependent fixed effect of 3 levels, and the 1 after it one
  // covariate. Because effects are declared, the name of their file and its record count come
  // next; a parameter file without them goes straight on to the last three numbers. With the 8
  // lines of kGoodTimedep the text reads "tdep.txt", "8", "0", "2", "3".
  files["param.txt"] = "ped.txt\n6\ndata.txt\n5\n1 2\n1\n0\n1 3\n1\n0\ntdep.txt\n" +
                       std::to_string(lines) + "\n0\n2\n3\n";
  // The name must be the one written into param.txt above, and the expected messages quote it too.
  files["tdep.txt"] = tdep;
  return files;
}

const char kGoodTimedep[] =
    "1 1 0 2\n1 2 40 -0.75\n1 1 60 3\n2 1 0 1\n3 1 0 3\n3 2 0 1.25\n4 1 0 2\n5 1 0 1\n";

// The small model with 300 iterations after burn-in: sortida grows to 40 kB.
std::string long_param() { return "ped.txt\n6\ndata.txt\n5\n1 2\n1\n0\n0\n0\n0\n0\n2\n300\n"; }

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
      // Values left over where a record ends: pwsurv-adaptive refuses the
      // line; pwsurv warns, or names the line in the fault that follows.
      {"a decimal comma in a data line, for pwsurv-adaptive",
       {{"data.txt", "100 1 2 0.5 1\n150 0 1 -0.2 2\n200 1 2 0,1 3\n120 1 1 0.3 4\n90 0 2 -1 5\n"}},
       2,
       {"pwsurv-adaptive: data.txt, line 3: record 3: the line holds 6 values where a record has 5 "
        "(time, event code, 1 fixed level, 1 covariate, animal code); commas separate values, so a "
        "decimal comma (0,5) reads as two values: write 0.5"},
       "param.txt\n",
       PWSURV_ADAPTIVE_BINARY},
      {"a decimal comma in a data line, for pwsurv",
       {{"data.txt", "100 1 2 0.5 1\n150 0 1 -0.2 2\n200 1 2 0,1 3\n120 1 1 0.3 4\n90 0 2 -1 5\n"}},
       2,
       {"pwsurv: data.txt, line 3: record 3: animal 1 already has record 1; each animal may have "
        "one record; note that record 3 on line 3 has values left over (a decimal comma, or a "
        "value too many)"}},
      {"a value too many in a data line, for pwsurv",
       {{"data.txt",
         "100 1 2 0.5 1\n150 0 1 -0.2 2\n200 1 2 0.1 3 7\n120 1 1 0.3 4 8\n90 0 2 -1 5\n"}},
       0,
       {"pwsurv: warning: data.txt, line 3: record 3: the line holds 6 values where a record has 5 "
        "(time, event code, 1 fixed level, 1 covariate, animal code); the values left over are not "
        "read (2 records in all)"}},
      {"a founder written as its code alone, for pwsurv-adaptive",
       {{"ped.txt", "1 0 0\n2\n3 0 0\n4 0 0\n5 0 0\n6 0 0\n"}},
       2,
       {"pwsurv-adaptive: ped.txt, line 2: pedigree record 2: line 2 holds 1 of the record's 3 "
        "values (animal, sire, dam; 0 for an unknown parent), and the record takes the rest from "
        "line 3, which then has 1 value left over: a line is short (every record whole on its "
        "line; a founder is written \"1 0 0\")"},
       "param.txt\n",
       PWSURV_ADAPTIVE_BINARY},
      {"a founder written with empty fields, for pwsurv-adaptive",
       {{"ped.txt", "1 0 0\n2,,\n3 0 0\n4 0 0\n5 0 0\n6 0 0\n"}},
       2,
       {"pwsurv-adaptive: ped.txt, line 2: pedigree record 2: line 2 holds 2 of the record's 3 "
        "values"},
       "param.txt\n",
       PWSURV_ADAPTIVE_BINARY},
      {"a founder written as its code alone, for pwsurv",
       {{"ped.txt", "1 0 0\n2\n3 0 0\n4 0 0\n5 0 0\n6 0 0\n"}},
       2,
       {"pwsurv: ped.txt, line 7: the file ends where the animal code of record 6 was expected; "
        "note that pedigree record 2 on line 2 is short and takes values from the line after it"}},
      {"a mistyped value after a record's last",
       {{"data.txt",
         "100 1 2 0.5 1\n150 0 1 -0.2 2 12abc\n200 1 2 0.1 3\n120 1 1 0.3 4\n90 0 2 -1 5\n"}},
       2,
       {"pwsurv-adaptive: data.txt, line 2: record 2: the line holds 6 values where a record has "
        "5"},
       "param.txt\n",
       PWSURV_ADAPTIVE_BINARY},
      {"an item of the parameter file short of a level count, for pwsurv",
       {{"param.txt", "ped.txt\n6\ndata.txt\n5\n2 2\n1\n0\n0\n0\n0\n0\n2\n3\n"}},
       2,
       {"note that item 5 on line 5 takes values from line 6, which puts the items after it out "
        "of step if its own line is short"}},
      {"a typed name of 5,000 characters, shown cut",
       {},
       2,
       {"pwsurv-adaptive: \"" + std::string(200, 'x') +
        "...\" (5000 characters in all): cannot open the file: File name too long"},
       std::string(5000, 'x') + "\n",
       PWSURV_ADAPTIVE_BINARY},
      {"a value too many in an item of the parameter file, for pwsurv-adaptive",
       {{"param.txt", "ped.txt\n6\ndata.txt\n5\n1 2 3\n1\n0\n0\n0\n0\n0\n2\n3\n"}},
       2,
       {"pwsurv-adaptive: param.txt, line 5: item 5: the line holds 3 values where the item has 2 "
        "(the number of fixed effects, then its level count)"},
       "param.txt\n",
       PWSURV_ADAPTIVE_BINARY},

      // Refused before any file is touched, whatever comes late.
      {"too few events for the change points, with a warning before",
       {{"param.txt", "ped.txt\n6\ndata.txt\n5\n1 2\n1\n0\n0\n0\n0\n5\n2\n3\n"},
        {"data.txt", small_model()["data.txt"] + "80 1 1 0.2 6\n"}},
       2,
       {"pwsurv: data.txt: the data hold 3 observed events"}},
      {"too few events for the change points, for pwsurv-adaptive",
       {{"param.txt", "ped.txt\n6\ndata.txt\n5\n1 2\n1\n0\n0\n0\n0\n5\n2\n3\n"}},
       2,
       {"pwsurv-adaptive: data.txt: the data hold 3 observed events"},
       "param.txt\n",
       PWSURV_ADAPTIVE_BINARY},
      {"--index-base naming a file that a run writes",
       {},
       2,
       {"pwsurv: command line: --index-base \"posterior\" names a file that a run writes"},
       "param.txt\n",
       PWSURV_BINARY,
       {},
       "--index-base posterior"},
      {"--index-base naming a chain's samples, for pwsurv-adaptive",
       {},
       2,
       {"pwsurv-adaptive: command line: --index-base \"samples2\" names a file that a run writes"},
       "param.txt\n",
       PWSURV_ADAPTIVE_BINARY,
       {},
       "--index-base samples2"},
      {"a prior file with a bad line, for pwsurv-adaptive",
       {{"priors.txt", "# mine\nrho lognormal 0.2 0.5\nvara scaled-inv-chi2 4 -0.1\n"}},
       2,
       {"pwsurv-adaptive: priors.txt, line 3: S2 \"-0.1\": expected a positive number"},
       "param.txt\n",
       PWSURV_ADAPTIVE_BINARY,
       {},
       "--priors priors.txt"},
      {"a prior file that is missing, for pwsurv-adaptive",
       {},
       2,
       {"pwsurv-adaptive: ", "nowhere.txt"},
       "param.txt\n",
       PWSURV_ADAPTIVE_BINARY,
       {},
       "--priors nowhere.txt"},
      {"--priors naming a file that a run writes",
       {},
       2,
       {"pwsurv-adaptive: command line: --priors \"solutions\" names a file that a run writes"},
       "param.txt\n",
       PWSURV_ADAPTIVE_BINARY,
       {},
       "--priors solutions"},
      {"--thin beyond the iterations after burn-in",
       {},
       2,
       {"pwsurv-adaptive: command line: --thin 4 is larger than the 3 iterations after burn-in: "
        "no sample would be kept"},
       "param.txt\n",
       PWSURV_ADAPTIVE_BINARY,
       {},
       "--thin 4"},
      {"--chain-id beyond --chains",
       {},
       2,
       {"pwsurv-adaptive: command line: --chain-id 3 names a chain beyond the 2 of --chains 2"},
       "param.txt\n",
       PWSURV_ADAPTIVE_BINARY,
       {},
       "--chains 2 --chain-id 3"},
      {"an option given twice",
       {},
       2,
       {"pwsurv-adaptive: command line: --seed is given twice; give it once"},
       "param.txt\n",
       PWSURV_ADAPTIVE_BINARY,
       {},
       "--seed 1 --seed 2"},
      {"standard input closed",
       {},
       2,
       {"pwsurv: standard input: is closed, so no parameter file name can be typed"},
       "param.txt\n",
       PWSURV_BINARY,
       {},
       "",
       "exec 0<&-;"},
      {"an address-space limit too small for the run, for pwsurv-adaptive",
       {},
       2,
       {"pwsurv-adaptive: param.txt: the run ran out of memory before it started"},
       "param.txt\n",
       PWSURV_ADAPTIVE_BINARY,
       {},
       "",
       "ulimit -v 60000;",
       {},
       std::nullopt,
       false},
      {"a time-dependent covariate beyond single precision, for pwsurv-adaptive",
       timedep_model(std::string(kGoodTimedep) + "2 2 0 1e308\n"),
       2,
       {"pwsurv-adaptive: tdep.txt, line 9: time-dependent record 9: the value of time-dependent "
        "covariate 1 is 1e+308; it must be a finite single-precision number"},
       "param.txt\n",
       PWSURV_ADAPTIVE_BINARY},

      // Outputs that are not regular files, or cannot be written: status 3.
      {"sortida is a folder",
       {},
       3,
       {"pwsurv: sortida: is a folder, where the run writes one of its results"},
       "param.txt\n",
       PWSURV_BINARY,
       {},
       "",
       "",
       [](const fs::path& d) { fs::create_directory(d / "sortida"); },
       true},
      {"samples is a FIFO, which would block the run",
       {},
       3,
       {"pwsurv: samples: is a FIFO, where the run writes one of its results"},
       "param.txt\n",
       PWSURV_BINARY,
       {},
       "",
       "",
       [](const fs::path& d) { ASSERT_EQ(mkfifo((d / "samples").c_str(), 0644), 0); },
       true},
      {"a chain's samples a link to a device, for pwsurv-adaptive",
       {},
       3,
       {"pwsurv-adaptive: samples2: is a link to a device, where the run writes one of its "
        "results"},
       "param.txt\n",
       PWSURV_ADAPTIVE_BINARY,
       {},
       "",
       "",
       [](const fs::path& d) { fs::create_symlink("/dev/full", d / "samples2"); },
       true},
      {"sortida a link into a folder that does not exist",
       {},
       3,
       {"pwsurv: sortida: cannot create the file: No such file or directory"},
       "param.txt\n",
       PWSURV_BINARY,
       {},
       "",
       "",
       [](const fs::path& d) { fs::create_symlink("no/such/folder/sortida", d / "sortida"); }},
      {"standard output redirected into sortida",
       {},
       3,
       {"pwsurv-adaptive: standard output: is the file sortida, which the run writes itself"},
       "param.txt\n",
       PWSURV_ADAPTIVE_BINARY,
       {},
       "",
       "exec 1>>sortida;",
       {},
       true},
      {"standard output closed",
       {},
       3,
       {"pwsurv: standard output: cannot write: it is closed"},
       "param.txt\n",
       PWSURV_BINARY,
       {"sortida"},
       "",
       "exec 1>&-;"},
      {"a file-size limit that the trace reaches",
       {{"param.txt", long_param()}},
       3,
       {"pwsurv: sortida: cannot write the file: File too large"},
       "param.txt\n",
       PWSURV_BINARY,
       {"posterior", "solutions"},
       "",
       "ulimit -f 8;"},
      {"a file-size limit that the trace reaches, for pwsurv-adaptive",
       {{"param.txt", long_param()}},
       3,
       {"pwsurv-adaptive: ", "cannot write the file: File too large"},
       "param.txt\n",
       PWSURV_ADAPTIVE_BINARY,
       {"posterior", "solutions"},
       "",
       "ulimit -f 8;"},

      // Runs that go on, with a warning.
      {"a parent in both roles, for pwsurv-adaptive",
       {{"ped.txt", "1 0 0\n2 0 0\n3 1 2\n4 2 1\n5 0 0\n6 0 0\n"}},
       0,
       {"pwsurv-adaptive: warning: ped.txt, line 4: pedigree record 4: animal 2 is given as the "
        "sire of animal 4, but as the dam in pedigree record 3; the relationship terms are formed "
        "as read (they do not depend on the sexes)"},
       "param.txt\n",
       PWSURV_ADAPTIVE_BINARY},
      {"the typed name padded to 20 characters with a comment, for pwsurv-adaptive",
       {},
       0,
       {},
       "param.txt           <- the typed name, in 20 characters\n",
       PWSURV_ADAPTIVE_BINARY},
      {"a fixed level that no record carries",
       {{"param.txt", "ped.txt\n6\ndata.txt\n5\n1 3\n1\n0\n0\n0\n0\n0\n2\n3\n"}},
       0,
       {"pwsurv: warning: data.txt: fixed effect 1: level 3 has no record; with the flat prior of "
        "a fixed effect the data do not determine its effect, which drifts without bound"}},
      {"a fixed level whose records have no event, for pwsurv-adaptive",
       {{"data.txt", "100 0 2 0.5 1\n150 0 1 -0.2 2\n200 0 2 0.1 3\n120 1 1 0.3 4\n90 0 2 -1 5\n"}},
       0,
       {"pwsurv-adaptive: warning: data.txt: fixed effect 1: level 2 has records but no event; "
        "only the prior (normal(0, 2)) holds its effect from minus infinity"},
       "param.txt\n",
       PWSURV_ADAPTIVE_BINARY},
      {"a fixed level whose records have no event, for pwsurv-adaptive with flat priors",
       {{"data.txt", "100 0 2 0.5 1\n150 0 1 -0.2 2\n200 0 2 0.1 3\n120 1 1 0.3 4\n90 0 2 -1 5\n"}},
       0,
       {"pwsurv-adaptive: warning: data.txt: fixed effect 1: level 2 has records but no event; "
        "with the flat prior of a fixed effect its effect drifts toward minus infinity"},
       "param.txt\n",
       PWSURV_ADAPTIVE_BINARY,
       {},
       "--priors flat"},
      {"a time-dependent covariate that is 0 at every time, for pwsurv-adaptive",
       timedep_model("1 1 0 2\n1 1 60 3\n2 1 0 1\n3 1 0 3\n3 2 0 0\n4 1 0 2\n5 1 0 1\n"),
       0,
       {"pwsurv-adaptive: warning: tdep.txt: time-dependent covariate 1 is 0 on every record: the "
        "data do not determine its coefficient, which is drawn from its prior alone (normal(0, "
        "2)); leave it out"},
       "param.txt\n",
       PWSURV_ADAPTIVE_BINARY},
      {"a covariate that is the same on every record",
       {{"data.txt", "100 1 2 1.5 1\n150 0 1 1.5 2\n200 1 2 1.5 3\n120 1 1 1.5 4\n90 0 2 1.5 5\n"}},
       0,
       {"pwsurv: warning: data.txt: covariate 1 is 1.5 on every record: the data do not determine "
        "its coefficient, which trades with the baseline scale lambda without bound"}},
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
      {"a time-dependent covariate so large that the stretches' risks overflow",
       timedep_model(std::string(kGoodTimedep) + "2 2 0 1e30\n"),
       4,
       {"pwsurv-adaptive: the chain stopped at iteration 1: the time-dependent relative risk of "
        "record 2 is inf (exp overflowed); likely cause: time-dependent covariate 1 of record 2 "
        "is 1e+30 (line 9 of tdep.txt): centre and scale"},
       "param.txt\n",
       PWSURV_ADAPTIVE_BINARY,
       {"solutions", "posterior"}},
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

// Sets up a folder for each row, runs the program in it and compares the exit status, standard
// error and the files left behind. The checks do not stop the loop on failure, so one broken row
// does not hide the others; each message therefore carries the row's description.
TEST(Refusals, EachEndsWithItsStatusAndOneClearLine) {
  // The table is a temporary that the range-based loop keeps alive to its end, so the reference to
  // a row stays valid throughout the body.
  for (const Case& c : cases()) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    if (!c.under_sanitizer) continue;
#endif
    // Made inside the loop, so that no output of one row can pass for an earlier result or a
    // leftover of the next.
    ScratchFolder scratch;
    // The run has a folder to itself, so the scan at the end sees just what the test and the
    // program put there.
    const fs::path dir = scratch.path() / "work";
    fs::create_directory(dir);
    // Kept after the files are written, as it serves twice more: to keep an earlier result from
    // being planted over an input, and to check that the run left its inputs alone.
    std::map<std::string, std::string> files = small_model();
    // Assignment replaces a file of the small model or adds a new one. The row whose data file is
    // named samples, for example, keeps the model's own data.txt and gains a second file with the
    // same text.
    for (const auto& [name, text] : c.files) files[name] = text;
    for (const auto& [name, text] : files) write_file(dir / name, text);
    // An earlier run's results, which a refusal leaves as they were.
    if (c.arrange) c.arrange(dir);
    // A refusal must come before the first write, so status 2 implies the check. Rows with status
    // 3 ask for it themselves when the obstacle can be seen beforehand, such as a folder in place
    // of sortida. A run stopped by a file-size limit has already begun to write, so its row leaves
    // the check off.
    const bool untouched = c.untouched.value_or(c.status == 2);
    // Stays empty when the check is off, which makes the loops over it below do nothing.
    std::map<std::string, std::string> earlier;
    // A result is planted only under a free name. An input named samples must keep its text, and
    // writing to a FIFO named samples would block the test itself. symlink_status looks at the
    // link and not at its target, so a link that leads nowhere also counts as taken and is not
    // written through.
    if (untouched)
      for (const char* name : {"sortida", "samples", "samples1", "solutions", "posterior"})
        if (!files.count(name) && !fs::exists(fs::symlink_status(dir / name)))
          earlier[name] = "an earlier run's\n";
    // The text is one no run would produce, so even a complete and correct result written over it
    // shows up as a change. The row that sends standard output to sortida opens this file for
    // appending, which leaves it unchanged unless something is printed.
    for (const auto& [name, text] : earlier) write_file(dir / name, text);
    // A row's prefix takes effect in the shell that starts the program, so its limits and closed
    // streams do not reach the test process or later rows.
    const Outcome o = run_binary(c.binary, dir, c.typed, c.args, c.prefix);
    // Standard error goes into the message because a wrong status is seldom clear without it.
    EXPECT_EQ(o.status, c.status) << c.what << "\n" << o.err;
    for (const std::string& part : c.err)
      EXPECT_NE(o.err.find(part), std::string::npos)
          << c.what << ": wanted\n  " << part << "\nin\n  " << o.err;
    // A refusal is one line; a run that goes on writes nothing but warnings.
    const std::vector<std::string> lines = lines_of(o.err);
    // Exactly one line also means that no warning may come before the refusal. In the first
    // change-point row the data file holds a sixth record where five are declared, which earns a
    // warning in a run that goes on; here the refusal over the 3 observed events must stand alone.
    if (c.status == 2) {
      EXPECT_EQ(lines.size(), 1u) << c.what << "\n" << o.err;
    }
    // Applies to each successful row, including those that expect no particular text: they may
    // still warn, for instance about effective sample sizes from 3 draws, but any other line
    // fails.
    if (c.status == 0) {
      for (const std::string& line : lines)
        EXPECT_NE(line.find(": warning: "), std::string::npos) << c.what << ": " << line;
    }
    // Inputs stay as they were.
    for (const auto& [name, text] : files)
      EXPECT_EQ(slurp(dir / name), text) << c.what << " " << name;
    // Covers two kinds of file: a mistyped input name, which the program must not create by trying
    // to open it, and a result that a stopped run must not leave as if it were finished.
    for (const std::string& name : c.absent)
      EXPECT_FALSE(fs::exists(dir / name)) << c.what << " " << name;
    for (const auto& [name, text] : earlier) {
      // Checked before the text, so that a file that was removed or replaced by something else is
      // reported as such and not as a changed text.
      EXPECT_TRUE(fs::is_regular_file(dir / name)) << c.what << ": " << name << " was removed";
      // Compares contents, not times, so rewriting a file with the same text would go unnoticed.
      EXPECT_EQ(slurp(dir / name), text) << c.what << ": " << name << " was touched";
    }
    // Done for every status, successful runs included: a name with ".tmp" in it means that a file
    // written under a passing name was neither renamed nor removed. Only the run's own folder is
    // searched, not folders inside it.
    for (const fs::directory_entry& e : fs::directory_iterator(dir))
      EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos)
          << c.what << " left " << e.path();
  }
}

// The counterpart of the refusals: the same model with valid entries must run to the end, and its
// effects must appear in the posterior summary, the solutions and the samples.
TEST(TimedepFile, PwsurvAdaptiveFitsTheEffectsAndNamesThemInItsOutputs) {
  ScratchFolder scratch;
  const fs::path dir = scratch.path() / "work";
  fs::create_directory(dir);
  for (const auto& [name, text] : timedep_model(kGoodTimedep)) write_file(dir / name, text);
  const Outcome o = run_binary(PWSURV_ADAPTIVE_BINARY, dir, "param.txt\n");
  // Stops the test on failure, since the output files read below would be missing or incomplete.
  ASSERT_EQ(o.status, 0) << o.err;
  // This is the warning pwsurv gives when it reads such a file without using it; here the effects
  // do enter the analysis, so it would be wrong.
  EXPECT_EQ(o.err.find("do not enter the analysis"), std::string::npos) << o.err;
  // The names are searched with a newline before and a space after, which ties each to the start
  // of a line and to its full length. It follows that none of them may stand on the very first
  // line of the file.
  const std::string posterior = slurp(dir / "posterior");
  for (const char* name : {"\ntdfixed[1][2] ", "\ntdfixed[1][3] ", "\ntdcov[1] "})
    EXPECT_NE(posterior.find(name), std::string::npos) << name << " in\n" << posterior;
  // Of the 3 levels, the first is the reference the other two are measured against, so it has no
  // estimate and must not be listed.
  EXPECT_EQ(posterior.find("tdfixed[1][1]"), std::string::npos) << "the reference level";
  // Here effect and level are separate columns, and the space at the end keeps level 2 from
  // matching 20. A covariate has no levels, so its level column reads NA.
  const std::string solutions = slurp(dir / "solutions");
  for (const char* row : {"\ntdfixed 1 2 ", "\ntdfixed 1 3 ", "\ntdcovariate 1 NA "})
    EXPECT_NE(solutions.find(row), std::string::npos) << row << " in\n" << solutions;
  // The space before the name means that it is looked for as a later column and not at the start
  // of a line.
  EXPECT_NE(slurp(dir / "samples1").find(" tdcov[1]"), std::string::npos);
}

// Adds one bad entry to the good file and expects the refusal to name its line, record and faulty
// field. As the eight entries before it are valid, the message can only be about the added one.
TEST(TimedepFile, PwsurvAdaptiveRefusesABadEntryWithOneLine) {
  // Hides the larger Case of the namespace inside this test, where the set-up is the same for each
  // row and just the entry and its message vary.
  struct Case {
    const char* line;  // added as line 9 of the good file
    // Without the program's name, which is checked separately as the start of standard error.
    const char* says;
  };
  // The bounds come from the model: 5 data records, 2 effects (one fixed, one covariate) and 3
  // levels. The last two rows test the end of a record. Record 4 ends at time 120, so an entry
  // from time 120 would hold for no time at all and is refused like one from 500; the first uses
  // the fixed effect, the second the covariate.
  const Case cases[] = {
      {"6 1 0 1",
       "tdep.txt, line 9: time-dependent record 9: the record number is 6; it must lie in 1..5"},
      {"1 3 0 1",
       "tdep.txt, line 9: time-dependent record 9: the effect number is 3; it must lie in 1..2"},
      {"2 1 50 4",
       "tdep.txt, line 9: time-dependent record 9: the level is 4; it must be a whole number in "
       "1..3"},
      {"5 1 -2 2", "tdep.txt, line 9: time-dependent record 9: the starting time is -2"},
      {"4 1 120 3",
       "tdep.txt, line 9: time-dependent record 9: the entry holds from time 120, but record 4 "
       "ends at time 120"},
      {"4 2 500 1",
       "tdep.txt, line 9: time-dependent record 9: the entry holds from time 500, but record 4 "
       "ends at time 120"},
  };
  for (const Case& c : cases) {
    ScratchFolder scratch;
    const fs::path dir = scratch.path() / "work";
    fs::create_directory(dir);
    // The newline after the added entry matters: timedep_model counts newlines, so with it 9
    // records are declared and the bad one is read. Without it 8 would be declared and the entry
    // would lie beyond them.
    for (const auto& [name, text] : timedep_model(std::string(kGoodTimedep) + c.line + "\n"))
      write_file(dir / name, text);
    const Outcome o = run_binary(PWSURV_ADAPTIVE_BINARY, dir, "param.txt\n");
    EXPECT_EQ(o.status, 2) << c.line << "\n" << o.err;
    // One bad entry must give one line, with no warning before it and no further complaint after
    // it.
    EXPECT_EQ(lines_of(o.err).size(), 1u) << c.line << "\n" << o.err;
    // Searching backwards from position 0 can match only at the start, so this asks whether
    // standard error begins with the program's name.
    EXPECT_EQ(o.err.rfind("pwsurv-adaptive: ", 0), 0u) << o.err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << "wanted " << c.says << "\nin " << o.err;
  }
}

}  // namespace
}  // namespace pwsurv
