// pwsurv-report: the sample files of a run (CODA index and chain, and the
// optional posterior table) read into plain data, and one self-contained
// XHTML page built from them: a summary table, then a trace and a density
// plot for every sampled scalar, drawn as inline SVG.
//
// The readers take the files' text, so they work without files; a fault comes
// back as a value naming the file, the line and what was expected.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "textio/fault.h"

namespace pwsurv {

// One line of coda_index.txt: "name first last", the 1-based lines of the
// chain file that hold the scalar's values. A line with the name alone, or
// with last = first - 1 (as in "rho 1 0"), or "0 0", is an empty range.
struct CodaIndexEntry {
  std::string name;
  int64_t first = 0;
  int64_t last = -1;
  int line = 0;  // line of the index file, for diagnostics
  bool empty() const { return last < first; }
};

// coda_chain.txt: one "iteration value" pair per line.
struct CodaChain {
  std::vector<int64_t> iteration;
  std::vector<double> value;
};

// The draws of one scalar, in chain order.
struct ScalarDraws {
  std::string name;
  std::vector<int64_t> iteration;
  std::vector<double> value;
};

// What the report takes from the posterior file: the concordance index, and
// R-hat per scalar when the file has that column.
struct PosteriorTable {
  double concordance = 0.0;
  bool has_rhat = false;
  std::vector<std::pair<std::string, double>> rhat;
};

// Blank lines are allowed in the index (they name nothing). No lines at all
// is a run with no samples.
std::optional<Fault> parse_coda_index(std::string_view text, const std::string& file,
                                      std::vector<CodaIndexEntry>& out);

// Every line must be an integer and a number ("nan" and "inf" as printf
// writes them included); a blank line is a fault (it would shift the line
// numbers the index refers to), the line end of the last line is optional,
// CR LF ends are accepted.
std::optional<Fault> parse_coda_chain(std::string_view text, const std::string& file,
                                      CodaChain& out);

// Cuts the chain into the scalars of the index. A range that reaches past the
// chain's last line is a fault of the index file at that entry's line; an
// empty chain file under non-empty ranges, and an index without any line over
// a chain that has values, are faults too.
std::optional<Fault> split_chain(const std::vector<CodaIndexEntry>& index, const CodaChain& chain,
                                 const std::string& index_file, const std::string& chain_file,
                                 std::vector<ScalarDraws>& out);

// First line "concordance <C>", then a header line, then one line per scalar
// "name mean sd q2.5 q50 q97.5 ess geweke_z [rhat]". R-hat is read from the
// column the header names "rhat", else from a ninth column.
std::optional<Fault> parse_posterior(std::string_view text, const std::string& file,
                                     PosteriorTable& out);

// Where the data came from, shown at the top of the page.
struct ReportSources {
  std::string index_file;
  std::string chain_file;
  std::string posterior_file;  // empty when no posterior file was read
};

// The whole page. Statistics come from the draws (never from the posterior
// file); plots draw at most kMaxTracePoints points per trace. Scalars with an
// empty range are listed without numbers or plots; with no draws at all the
// page says so. Non-finite draws are left out of the plots, and a plot that
// cannot be drawn (no finite draws, or draws a double cannot scale) is
// replaced by a box saying why; each such case also adds one line to
// `warnings` ("NAME: trace not drawn: REASON"), when given.
inline constexpr size_t kMaxTracePoints = 2000;
std::string build_report(const std::vector<ScalarDraws>& scalars,
                         const std::optional<PosteriorTable>& posterior,
                         const ReportSources& sources,
                         std::vector<std::string>* warnings = nullptr);

// Text for a one-line message: control bytes become escapes (\r, \t, \n,
// \x00 ...), and a backslash is doubled so that the escapes stay unambiguous.
std::string visible_text(std::string_view text);

// Text escaped for XML character data and quoted attribute values.
std::string xml_escape(std::string_view text);

// Writes `text` to `path` whole or not at all: a regular file (or a new one)
// is written under a temporary name in the same folder and renamed over
// `path` once complete; anything else (a device, a pipe) is written directly.
// Every write is checked; on failure the temporary is removed and the reason
// comes back.
std::optional<std::string> write_whole_file(const std::string& path, std::string_view text);

// Whether writing `output` would overwrite `input`: the same file by device
// and inode when both exist (a symlink counts as its target), else the same
// normalised path.
bool same_file(const std::string& output, const std::string& input);

// The program: arguments (without the program name), the report written to
// the --out file and one line on `out` saying so; a fault is one line on
// `err`, and so is each warning ("pwsurv-report: warning: ..."). Returns the
// exit status: 0 done; 2 for bad arguments or input (a file that cannot be
// read or is malformed, an output that is one of the inputs); 3 when the
// report cannot be written.
int run_report(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace pwsurv
