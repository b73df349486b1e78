// Where a run opens the files its parameter file names: the pedigree (item
// 1), the data (item 3) and the time-dependent file (item 11). pwsurv takes
// the first 20 characters of a name's line and opens them in the folder it
// runs in; pwsurv-adaptive takes the whole line, relative to the parameter
// file's folder. The driver opens its inputs by these rules, and the report
// finds a run's inputs by them.
#pragma once

#include <string>

#include "model/config.h"

namespace pwsurv {

// The path of one name: `name20` the first 20 characters of its line, `line`
// the whole line, `folder` the folder the name is relative to (empty: the
// current one). pwsurv (`open_limits` false) opens the 20 characters, blanks
// trimmed; pwsurv-adaptive the whole line without its trailing blanks and
// tabs, or the 20 characters when only they name a file (a name padded to 20
// with a comment after it). An absolute name stands as it is.
std::string input_path(const std::string& name20, const std::string& line,
                       const std::string& folder, bool open_limits);

// The three files a parameter file names (the time-dependent one empty when
// its line is).
struct InputPaths {
  std::string pedigree;
  std::string data;
  std::string timedep;
};

// The files that `cfg`, read from the parameter file `parfile`, names: for
// pwsurv in `run_folder` (the folder the run runs in; empty: the current
// one), for pwsurv-adaptive (`open_limits`) beside `parfile`.
InputPaths input_paths(const Config& cfg, const std::string& parfile, bool open_limits,
                       const std::string& run_folder = "");

}  // namespace pwsurv
