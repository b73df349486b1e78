// Reading the sample files of a run: the CODA index and chain, and the
// posterior table, from their text into plain data.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "report.h"

namespace pwsurv {

std::string visible_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7F) {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

namespace {

// ---------------------------------------------------------------------------
// Reading text

// Calls fn(line_number, line) for every line; a CR before the LF belongs to
// the line end, and a final LF does not start another line.
template <class Fn>
std::optional<Fault> for_each_line(std::string_view text, Fn fn) {
  int number = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    const size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto fault = fn(++number, line)) return fault;
    pos = next;
  }
  return std::nullopt;
}

// Blank- or tab-separated fields, at most `limit` + 1 of them (one more than
// any caller accepts, so a line with too many fields is still recognised).
std::vector<std::string_view> fields(std::string_view line, size_t limit = 32) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size() && out.size() <= limit) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) break;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    out.push_back(line.substr(start, i - start));
  }
  return out;
}

// The whole field as an integer or a number (as printf writes one, "nan",
// "-nan" and "inf" included); one leading '+' is allowed.
template <class T>
bool parse_value(std::string_view s, T& v) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+') return false;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// A number of the posterior or solutions file, where NA stands for none.
bool parse_or_na(std::string_view s, double& v) {
  if (s == "NA") {
    v = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  return parse_value(s, v);
}

// The offending line, quoted and shortened, for a message; control bytes are
// shown as escapes so that a message stays one readable terminal line.
std::string quoted(std::string_view line) {
  constexpr size_t kMax = 60;
  std::string s = "\"" + visible_text(line.substr(0, kMax));
  if (line.size() > kMax) s += "...";
  return s + "\"";
}

// A line still holding a CR after its line end was taken off comes from a
// file whose lines end in CR alone: worth saying, since the whole file then
// reads as one line.
std::string cr_hint(std::string_view line) {
  return line.find('\r') == std::string_view::npos
             ? ""
             : "; the file's lines end in a bare CR (\\r), expected LF or CR LF line ends";
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::optional<Fault> parse_coda_index(std::string_view text, const std::string& file,
                                      std::vector<CodaIndexEntry>& out) {
  out.clear();
  return for_each_line(text, [&](int ln, std::string_view line) -> std::optional<Fault> {
    const std::vector<std::string_view> f = fields(line, 3);
    if (f.empty()) return std::nullopt;
    CodaIndexEntry e;
    e.name = std::string(f[0]);
    e.line = ln;
    if (f.size() == 1) {
      out.push_back(std::move(e));  // a name alone: no draws
      return std::nullopt;
    }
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
    const bool empty_range =
        (e.first == 0 && e.last == 0) || (e.first >= 1 && e.last == e.first - 1);
    if (empty_range) {
      e.first = 0;
      e.last = -1;
    } else if (!(e.first >= 1 && e.first <= e.last)) {
      return Fault{file, ln,
                   "expected 1 <= first <= last, found first " + std::string(f[1]) + " and last " +
                       std::string(f[2])};
    }
    out.push_back(std::move(e));
    return std::nullopt;
  });
}

std::optional<Fault> parse_coda_chain(std::string_view text, const std::string& file,
                                      CodaChain& out) {
  out = CodaChain{};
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
    out.iteration.push_back(it);
    out.value.push_back(v);
    return std::nullopt;
  });
}

std::optional<Fault> split_chain(const std::vector<CodaIndexEntry>& index, const CodaChain& chain,
                                 const std::string& index_file, const std::string& chain_file,
                                 std::vector<ScalarDraws>& out) {
  out.clear();
  const int64_t lines = static_cast<int64_t>(chain.value.size());
  const bool any_range =
      std::any_of(index.begin(), index.end(), [](const CodaIndexEntry& e) { return !e.empty(); });
  const std::string runs = "; the two files come from different runs";
  if (index.empty() && lines > 0)
    return Fault{index_file, 1,
                 "the file names no scalar, but " + chain_file + " holds " + std::to_string(lines) +
                     " values; expected \"name first last\" lines"};
  // The chain file of a run that did not write all of its summaries (or of
  // another run) holds fewer lines than the index's ranges reach.
  const std::string unfinished =
      "; the run may not have finished, or was stopped before its summaries were written (or "
      "the two files come from different runs)";
  if (any_range && lines == 0)
    return Fault{chain_file, 1,
                 "the file is empty; expected \"iteration value\" lines for the ranges of " +
                     index_file + unfinished};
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
  for (const CodaIndexEntry& e : index)
    if (!e.empty()) ranges.push_back(&e);
  std::stable_sort(
      ranges.begin(), ranges.end(),
      [](const CodaIndexEntry* a, const CodaIndexEntry* b) { return a->first < b->first; });
  int64_t covered = 0;  // lines 1..covered are claimed by the ranges seen so far
  const CodaIndexEntry* previous = nullptr;
  for (const CodaIndexEntry* e : ranges) {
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

  for (const CodaIndexEntry& e : index) {
    ScalarDraws s;
    s.name = e.name;
    if (!e.empty()) {
      s.iteration.assign(chain.iteration.begin() + (e.first - 1), chain.iteration.begin() + e.last);
      s.value.assign(chain.value.begin() + (e.first - 1), chain.value.begin() + e.last);
    }
    out.push_back(std::move(s));
  }
  return std::nullopt;
}

namespace {

const char* column_name(size_t k) {
  static const char* const kNames[] = {"name",  "mean", "sd",       "q2.5", "q50",
                                       "q97.5", "ess",  "geweke_z", "rhat"};
  return k < std::size(kNames) ? kNames[k] : "column";
}

}  // namespace

std::optional<Fault> parse_posterior(std::string_view text, const std::string& file,
                                     PosteriorTable& out) {
  out = PosteriorTable{};
  bool seen_concordance = false;
  size_t rhat_column = 8;
  auto fault = for_each_line(text, [&](int ln, std::string_view line) -> std::optional<Fault> {
    const std::vector<std::string_view> f = fields(line);
    if (ln == 1) {
      if (f.size() != 2 || f[0] != "concordance" || !parse_or_na(f[1], out.concordance))
        return Fault{file, ln, "expected \"concordance <C>\", found " + quoted(line)};
      seen_concordance = true;
      return std::nullopt;
    }
    // A note such as that of a stopped run: "# the run was stopped at ...".
    if (!f.empty() && f[0].starts_with("#")) return std::nullopt;
    if (ln == 2) {  // the header: only the position of R-hat matters
      for (size_t k = 0; k < f.size(); ++k)
        if (equals_ignoring_case(f[k], "rhat")) {
          out.has_rhat = true;
          rhat_column = k;
        }
      return std::nullopt;
    }
    if (f.empty()) return std::nullopt;
    if (f.size() < 8)
      return Fault{file, ln,
                   "expected \"name mean sd q2.5 q50 q97.5 ess geweke_z\" (and optionally "
                   "rhat), found " +
                       quoted(line)};
    double v = 0.0;
    for (size_t k = 1; k < f.size(); ++k)
      if (!parse_or_na(f[k], v))
        return Fault{
            file, ln,
            std::string(column_name(k)) + ": expected a number or NA, found " + quoted(f[k])};
    std::vector<double> row;
    for (size_t k = 1; k < f.size(); ++k) {
      parse_or_na(f[k], v);
      row.push_back(v);
    }
    if (f.size() > rhat_column) {
      out.has_rhat = true;
      parse_or_na(f[rhat_column], v);
      out.rhat.emplace_back(std::string(f[0]), v);
    }
    out.rows.emplace_back(std::string(f[0]), std::move(row));
    return std::nullopt;
  });
  if (fault) return fault;
  if (!seen_concordance) return Fault{file, 1, "the file is empty; expected \"concordance <C>\""};
  return std::nullopt;
}

size_t ScalarChains::draws() const {
  size_t n = 0;
  for (const ScalarDraws& c : chains) n += c.value.size();
  return n;
}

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
  const size_t length = length_of(first.chains[0]);
  for (const RunChains& run : runs) {
    for (size_t c = 0; c < run.chains.size(); ++c) {
      const std::vector<ScalarDraws>& chain = run.chains[c];
      bool same_names = chain.size() == out.size();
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
        if (same) identical->emplace_back(a + 1, b + 1);
      }
  }
  return std::nullopt;
}

std::optional<Fault> parse_solutions(std::string_view text, const std::string& file,
                                     std::vector<SolutionRow>& out) {
  out.clear();
  // The breeders' index came later as an eighth column: files with and
  // without it are read alike.
  const char* kLayout = "\"kind effect level mean psd rcr reliability [index]\"";
  size_t columns = 7;
  return for_each_line(text, [&](int ln, std::string_view line) -> std::optional<Fault> {
    const std::vector<std::string_view> f = fields(line, 8);
    if (ln == 1) {
      if ((f.size() != 7 && !(f.size() == 8 && f[7] == "index")) || f[0] != "kind")
        return Fault{file, ln,
                     std::string("expected the header ") + kLayout + ", found " + quoted(line) +
                         cr_hint(line)};
      columns = f.size();
      return std::nullopt;
    }
    if (f.empty()) return std::nullopt;
    if (f.size() != columns)
      return Fault{file, ln,
                   std::string("expected ") + kLayout + ", found " + quoted(line) + cr_hint(line)};
    SolutionRow r;
    r.kind = std::string(f[0]);
    if (r.kind != "fixed" && r.kind != "covariate" && r.kind != "random" && r.kind != "animal" &&
        r.kind != "tdfixed" && r.kind != "tdcovariate" && r.kind != "tdrandom")
      return Fault{file, ln,
                   "kind: expected fixed, covariate, random, animal, tdfixed, tdcovariate or "
                   "tdrandom, found " +
                       quoted(f[0])};
    if (!parse_value(f[1], r.effect) || r.effect < 1)
      return Fault{file, ln, "effect: expected a positive integer, found " + quoted(f[1])};
    if (r.kind == "covariate" || r.kind == "tdcovariate"
            ? f[2] != "NA" && !parse_value(f[2], r.level)
            : !parse_value(f[2], r.level) || r.level < 1)
      return Fault{file, ln, "level: expected a positive integer, found " + quoted(f[2])};
    double* targets[] = {&r.mean, &r.psd, &r.rcr, &r.reliability};
    for (size_t k = 0; k < 4; ++k)
      if (!parse_or_na(f[3 + k], *targets[k]))
        return Fault{file, ln,
                     std::string(k == 0   ? "mean"
                                 : k == 1 ? "psd"
                                 : k == 2 ? "rcr"
                                          : "reliability") +
                         ": expected a number or NA, found " + quoted(f[3 + k])};
    r.index = std::nan("");
    if (columns == 8 && !parse_or_na(f[7], r.index))
      return Fault{file, ln, "index: expected a number or NA, found " + quoted(f[7])};
    out.push_back(std::move(r));
    return std::nullopt;
  });
}

}  // namespace pwsurv
