// Reading the sample files of a run: the CODA index and chains, cut into the
// scalars of the run and combined over runs, from their text into plain data.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "report.h"
#include "text_lines.h"

namespace pwsurv {

using namespace report_text;

// Appends one entry per line that has fields, in file order, the order split_chain later gives its
// scalars. Ranges are checked here only for their own form; whether they fit the chain file is
// split_chain's work. Entries are added as lines are read, so after a Fault out may hold part of
// the index and must not be used.
std::optional<Fault> parse_coda_index(std::string_view text, const std::string& file,
                                      std::vector<CodaIndexEntry>& out) {
  out.clear();
  return for_each_line(text, [&](int ln, std::string_view line) -> std::optional<Fault> {
    const std::vector<std::string_view> f = fields(line, 3);
    if (f.empty()) return std::nullopt;
    CodaIndexEntry e;
    // The fields are views into text, so the name is copied for the entry to outlive it.
    e.name = std::string(f[0]);
    e.line = ln;
    if (f.size() == 1) {
      out.push_back(std::move(e));  // a name alone: no draws
      return std::nullopt;
    }
    // A name alone was taken above, so a line such as "mu 1", with a start and no end, is refused
    // here.
    if (f.size() != 3)
      return Fault{file, ln,
                   "expected \"name first last\" (a scalar and its first and last line in "
                   "the chain file), found " +
                       quoted(line) + cr_hint(line)};
    if (!parse_value(f[1], e.first))
      return Fault{file, ln,
                   "first: expected an integer line number, found " + quoted(f[1]) + cr_hint(line)};
    if (!parse_value(f[2], e.last))
      return Fault{file, ln,
                   "last: expected an integer line number, found " + quoted(f[2]) + cr_hint(line)};
    // A scalar without draws can be written in two ways: "0 0", or a last line just before the
    // first, such as "101 100" or "1 0".
    const bool empty_range =
        (e.first == 0 && e.last == 0) || (e.first >= 1 && e.last == e.first - 1);
    if (empty_range) {
      // Both spellings become 0..-1, so an empty range has one form from here on, however the file
      // wrote it.
      e.first = 0;
      e.last = -1;
    } else if (!(e.first >= 1 && e.first <= e.last)) {
      // Reached by a first line below 1, such as "0 5", or by a last line more than one before the
      // first: "10 5" is refused, while "10 9" was taken as empty above.
      return Fault{file, ln,
                   "expected 1 <= first <= last, found first " + std::string(f[1]) + " and last " +
                       std::string(f[2])};
    }
    out.push_back(std::move(e));
    return std::nullopt;
  });
}

// Fills two parallel vectors: entry k of iteration and of value come from the same line. The index
// addresses draws by line number, so a line without exactly two fields is a Fault; skipping it
// would shift every later draw by one.
std::optional<Fault> parse_coda_chain(std::string_view text, const std::string& file,
                                      CodaChain& out) {
  out = CodaChain{};
  // Newlines plus one also counts a last line that has no line end: two draws with one newline
  // between them give 2. One too many after a final newline does no harm, as this only sets the
  // capacity.
  const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  out.iteration.reserve(lines);
  out.value.reserve(lines);
  return for_each_line(text, [&](int ln, std::string_view line) -> std::optional<Fault> {
    const std::vector<std::string_view> f = fields(line, 2);
    int64_t it = 0;
    double v = 0.0;
    if (f.size() != 2)
      return Fault{file, ln,
                   "expected \"iteration value\" (an integer and a number), found " + quoted(line) +
                       cr_hint(line)};
    if (!parse_value(f[0], it))
      return Fault{file, ln,
                   "iteration: expected an integer, found " + quoted(f[0]) + cr_hint(line)};
    if (!parse_value(f[1], v))
      return Fault{file, ln, "value: expected a number, found " + quoted(f[1]) + cr_hint(line)};
    // Both fields have been parsed by now, so the two vectors grow together and a bad line adds to
    // neither.
    out.iteration.push_back(it);
    out.value.push_back(v);
    return std::nullopt;
  });
}

// Cuts one chain into the draws of each scalar. Every check runs before the first push into out,
// so a Fault leaves it empty. Relies on parse_coda_index for 1 <= first <= last in each range that
// is not empty, and does not test that again.
std::optional<Fault> split_chain(const std::vector<CodaIndexEntry>& index, const CodaChain& chain,
                                 const std::string& index_file, const std::string& chain_file,
                                 std::vector<ScalarDraws>& out) {
  out.clear();
  const int64_t lines = static_cast<int64_t>(chain.value.size());
  const bool any_range =
      std::any_of(index.begin(), index.end(), [](const CodaIndexEntry& e) { return !e.empty(); });
  const std::string runs = "; the two files come from different runs";
  // An empty index with an empty chain file is accepted and gives no scalars; only values that no
  // name can claim are a Fault.
  if (index.empty() && lines > 0)
    return Fault{index_file, 1,
                 "the file names no scalar, but " + chain_file + " holds " + std::to_string(lines) +
                     " values; expected \"name first last\" lines"};
  // The chain file of a run that did not write all of its summaries (or of
  // another run) holds fewer lines than the index's ranges reach.
  const std::string unfinished =
      "; the run may not have finished, or was stopped before its summaries were written (or "
      "the two files come from different runs)";
  // Without any range an empty chain file is right: it belongs to an index whose scalars all have
  // no draws.
  if (any_range && lines == 0)
    return Fault{chain_file, 1,
                 "the file is empty; expected \"iteration value\" lines for the ranges of " +
                     index_file + unfinished};
  // Once this loop has passed, every range ends within the chain, which keeps the iterator
  // arithmetic of the copies at the end in bounds.
  for (const CodaIndexEntry& e : index)
    if (!e.empty() && e.last > lines)
      return Fault{
          chain_file, 0,
          "holds " + std::to_string(lines) + " lines, but the range " + std::to_string(e.first) +
              ".." + std::to_string(e.last) + " of " + visible_text(e.name) + " in " + index_file +
              " (line " + std::to_string(e.line) + ") reaches line " + std::to_string(e.last) +
              "; expected a chain of at least " + std::to_string(e.last) + " lines" + unfinished};

  // The ranges must cover the chain's lines exactly once each: a gap, a line
  // claimed twice or lines after the last range mean the index describes
  // another chain file.
  std::vector<const CodaIndexEntry*> ranges;
  // Empty ranges claim no lines and are left out; their first of 0 would otherwise look like an
  // overlap with the 0 lines covered at the start.
  for (const CodaIndexEntry& e : index)
    if (!e.empty()) ranges.push_back(&e);
  // The index may list its ranges in any order. Sorted by first line, each needs comparing only
  // with the end of the one before it. Pointers are sorted, so the index keeps its own order for
  // the output, and of two ranges with the same start the later index line is the one reported.
  std::stable_sort(
      ranges.begin(), ranges.end(),
      [](const CodaIndexEntry* a, const CodaIndexEntry* b) { return a->first < b->first; });
  int64_t covered = 0;  // lines 1..covered are claimed by the ranges seen so far
  const CodaIndexEntry* previous = nullptr;
  for (const CodaIndexEntry* e : ranges) {
    // previous is set whenever this holds: on the first pass covered is 0 and first is at least 1.
    if (e->first <= covered)
      return Fault{index_file, e->line,
                   "the range " + std::to_string(e->first) + ".." + std::to_string(e->last) +
                       " of " + visible_text(e->name) + " overlaps the range of " +
                       visible_text(previous->name) + " (line " + std::to_string(previous->line) +
                       "); expected each line of " + chain_file + " in one range only"};
    if (e->first > covered + 1)
      return Fault{index_file, e->line,
                   "the range " + std::to_string(e->first) + ".." + std::to_string(e->last) +
                       " of " + visible_text(e->name) + " leaves lines " +
                       std::to_string(covered + 1) + ".." + std::to_string(e->first - 1) + " of " +
                       chain_file + " to no scalar; expected the ranges to cover every line"};
    covered = e->last;
    previous = e;
  }
  if (covered < lines)
    return Fault{chain_file,
                 static_cast<int>(std::min<int64_t>(covered + 1, std::numeric_limits<int>::max())),
                 "the file holds " + std::to_string(lines) + " lines, but the ranges of " +
                     index_file + " cover " + std::to_string(covered) +
                     "; expected a chain of exactly " + std::to_string(covered) + " lines" + runs};

  // Walks the index and not the sorted ranges, so the scalars keep the index's order and one
  // without draws still gets its entry.
  for (const CodaIndexEntry& e : index) {
    ScalarDraws s;
    s.name = e.name;
    if (!e.empty()) {
      // From lines counted from 1, last included, to a half-open range counted from 0: 101..200
      // copies elements 100 to 199, which are 100 draws.
      s.iteration.assign(chain.iteration.begin() + (e.first - 1), chain.iteration.begin() + e.last);
      s.value.assign(chain.value.begin() + (e.first - 1), chain.value.begin() + e.last);
    }
    out.push_back(std::move(s));
  }
  return std::nullopt;
}

size_t ScalarChains::draws() const {
  size_t n = 0;
  for (const ScalarDraws& c : chains) n += c.value.size();
  return n;
}

// Turns runs of chains of scalars into scalars of chains: out[v].chains holds scalar v from every
// chain, run after run. The first chain of the first run sets the names and lengths that all
// chains must match. After a Fault out may be partly filled. identical may be null; pairs are
// appended to it without clearing it.
std::optional<Fault> combine_runs(const std::vector<RunChains>& runs,
                                  std::vector<ScalarChains>& out,
                                  std::vector<std::pair<size_t, size_t>>* identical) {
  out.clear();
  if (runs.empty() || runs[0].chains.empty()) return std::nullopt;
  const RunChains& first = runs[0];
  for (const ScalarDraws& s : first.chains[0]) out.push_back(ScalarChains{s.name, {}});
  auto names_of = [](const std::vector<ScalarDraws>& scalars) {
    std::string text;
    for (const ScalarDraws& s : scalars) text += (text.empty() ? "" : " ") + visible_text(s.name);
    return text.empty() ? std::string("none") : text;
  };
  auto length_of = [](const std::vector<ScalarDraws>& scalars) {
    size_t n = 0;
    for (const ScalarDraws& s : scalars) n = std::max(n, s.value.size());
    return n;
  };
  // Zero only when no scalar of the first chain has a draw; it keeps chains without draws from
  // being reported as identical below.
  const size_t length = length_of(first.chains[0]);
  for (const RunChains& run : runs) {
    for (size_t c = 0; c < run.chains.size(); ++c) {
      const std::vector<ScalarDraws>& chain = run.chains[c];
      bool same_names = chain.size() == out.size();
      // Names are compared place by place, as the chains are joined by position: the same names in
      // another order are refused. Unequal counts skip the loop, which keeps out[v] in range.
      for (size_t v = 0; same_names && v < chain.size(); ++v)
        same_names = chain[v].name == out[v].name;
      if (!same_names)
        return Fault{run.index_file, 0,
                     "names the scalars " + names_of(chain) + ", but " + first.index_file +
                         " names " + names_of(first.chains[0]) +
                         "; expected the runs of one analysis (the same model and files)"};
      // split_chain gives every scalar of one chain file the same ranges'
      // lengths only when the index says so: compare each scalar.
      for (size_t v = 0; v < chain.size(); ++v)
        if (chain[v].value.size() != first.chains[0][v].value.size())
          return Fault{run.chain_files[c], 0,
                       "holds " + std::to_string(chain[v].value.size()) + " draws of " +
                           visible_text(chain[v].name) + ", but " + first.chain_files[0] +
                           " holds " + std::to_string(first.chains[0][v].value.size()) +
                           "; expected chains of equal length (the same iterations after "
                           "burn-in in every run)"};
      // Done only after the whole chain has passed, so every scalar has the same number of chains
      // and out[0] can speak for all of them below.
      for (size_t v = 0; v < chain.size(); ++v) out[v].chains.push_back(chain[v]);
    }
  }
  if (identical && !out.empty()) {
    const size_t m = out[0].chains.size();
    for (size_t a = 0; a < m; ++a)
      for (size_t b = a + 1; b < m; ++b) {
        bool same = length > 0;
        for (size_t v = 0; same && v < out.size(); ++v) {
          const std::vector<double>& x = out[v].chains[a].value;
          const std::vector<double>& y = out[v].chains[b].value;
          // Bit for bit, so that nan draws compare equal too.
          same = x.size() == y.size() &&
                 (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0);
        }
        // Chains are numbered from 1 across all runs, so the first two chains give the pair 1, 2.
        if (same) identical->emplace_back(a + 1, b + 1);
      }
  }
  return std::nullopt;
}

}  // namespace pwsurv
