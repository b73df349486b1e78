/*
 * Reads the numbered items of a parameter file into a Config, strictly in order, and stops at the
 * first fault. An ItemReader takes the items from the shared TextSource, checks counts against the
 * limits of the program in use, and remembers the first item that ran over several lines, since
 * later faults may stem from it. Once all items are read, the sizes of the whole model are
 * checked, first in 64 bits and then from the derived counts. Values go into the Config before
 * their checks, so after a fault it is partly filled.
 */
#include "driver/params.h"

#include <string>

#include "model/left_overs.h"

namespace pwsurv {

namespace {

// A limit on a count: its range, and why when the reason is not obvious.
struct Limit {
  // Both bounds are inclusive, and 64 bits wide so that running totals can be checked as well as
  // single counts.
  int64_t lo, hi;
  const char* why = nullptr;
};

// Reads the items in turn; each item starts on a new line.
class ItemReader {
 public:
  ItemReader(TextSource& src, bool legacy, Strictness rules)
      : src_(src), legacy_(legacy), left_(src.name, rules, "item", 1, "") {}

  // Builds its own label instead of calling label(), because it does not call begin() and item_
  // still holds an earlier item.
  std::optional<Fault> name(int item, std::string& out, NameLine& where, const std::string& what) {
    where.line = src_.line;
    return read_name(src_, out, what + " (item " + std::to_string(item) + ")", &where.text);
  }

  // An item holding one count.
  std::optional<Fault> count(int item, int32_t& value, const std::string& what, Limit limit) {
    // Must come before the read and the checks: label() and check() take the item number and line
    // from here.
    begin(item);
    ListRead rd(src_);
    if (auto f = rd.get(value, label(what))) return f;
    left_.expect(1, "the " + what);
    if (auto f = left_.check(rd, item)) return f;
    // Noted before the range check, so that a count out of range carries the note even when this
    // very item ran over lines.
    note_spread(rd, item);
    return check(value, limit, what);
  }

  // An item holding a count, then that many level counts stored from
  // levels[first]; `total` (when given) adds the count to a running total
  // that must stay within `total_limit`.
  std::optional<Fault> counted(int item, int32_t& value, const std::string& what, Limit limit,
                               int64_t* total, Limit total_limit, const std::string& total_what,
                               std::vector<int32_t>& levels, int first,
                               const std::string& level_what, Limit level_limit) {
    begin(item);
    ListRead rd(src_);
    if (auto f = rd.get(value, label(what))) return f;
    // Checked before it is used, because the count sets both the size of `levels` and the number
    // of reads below; a negative one would turn into a huge size_t.
    if (auto f = check(value, limit, what)) return f;
    if (total) {
      *total += value;
      if (auto f = check(*total, total_limit, total_what)) return f;
    }
    // Only grows, so level counts stored by an earlier item stay. With 3 fixed and 2 random
    // effects, item 5 fills entries 1 to 3 and item 7, starting at 4, needs a size of 6 for
    // entries 4 and 5.
    if (levels.size() < static_cast<size_t>(first) + value) levels.resize(first + value, 0);
    for (int k = 1; k <= value; ++k) {
      const std::string which = level_what + " " + std::to_string(k);
      if (auto f = rd.get(levels[first + k - 1], label(which))) return f;
      if (auto f = check(levels[first + k - 1], level_limit, which)) return f;
    }
    // The count itself is one of the expected values: a count of 2 makes three.
    left_.expect(1 + value, "the " + what + ", then " +
                                (value == 1 ? "its level count" : "their level counts"));
    if (auto f = left_.check(rd, item)) return f;
    note_spread(rd, item);
    return std::nullopt;
  }

  const LeftOvers& left_overs() const { return left_; }

  // For a fault after an item whose values ran over more than one line
  // (allowed, but a short line reads so too): where the items may have gone
  // out of step.
  const std::string& spread_note() const { return spread_; }

 private:
  void begin(int item) {
    item_ = item;
    line_ = src_.line;
  }
  void note_spread(ListRead& rd, int item) {
    const ListRead::Span s = rd.span();
    if (spread_.empty() && s.first_line > 0 && s.last_line > s.first_line)
      spread_ = "; note that item " + std::to_string(item) + " on line " +
                std::to_string(s.first_line) + " takes values from line " +
                std::to_string(s.last_line) +
                ", which puts the items after it out of step if its own line is short";
  }
  std::string label(const std::string& what) const {
    return what + " (item " + std::to_string(item_) + ")";
  }
  // Also serves the running totals, whose fault then names the item that took the total over its
  // limit: with at most 4 class effects, 3 fixed pass at item 5 and 2 random fail at item 7.
  std::optional<Fault> check(int64_t value, Limit limit, const std::string& what) const {
    if (value >= limit.lo && value <= limit.hi) return std::nullopt;
    // The reason given with a limit is that of its lower bound; above the
    // upper bound of pwsurv's data model, the other program is the way out.
    std::string why;
    if (value < limit.lo && limit.why) why = std::string(" (") + limit.why + ")";
    if (value > limit.hi && legacy_ && limit.hi < INT32_MAX)
      why = " (pwsurv's data model; pwsurv-adaptive has no such limit)";
    return Fault{src_.name, line_,
                 "item " + std::to_string(item_) + ": the " + what + " is " +
                     std::to_string(value) + "; it must lie in " + std::to_string(limit.lo) + ".." +
                     std::to_string(limit.hi) + why};
  }

  // Held by reference, so the source must outlive the reader.
  TextSource& src_;
  bool legacy_;
  LeftOvers left_;
  std::string spread_;
  int item_ = 0;
  int line_ = 0;
};

}  // namespace

std::optional<Fault> read_parameters(TextSource& src, Config& cfg, const ModelLimits& lim,
                                     Strictness rules, std::vector<std::string>* warnings) {
  ItemReader it(src, lim.legacy, rules);
  // Running totals: items 5 and 7 share the first, items 8 and 10 the second.
  int64_t class_effects = 0, timedep_class_effects = 0;
// Returns from read_parameters itself on a fault, with the spread note added. The model checks
// further down return without the note, as they concern no single item.
#define TRY(expr)                    \
  if (auto f_ = (expr)) {            \
    f_->message += it.spread_note(); \
    return f_;                       \
  }

  TRY(it.name(1, cfg.pedfile, cfg.pedfile_line, "pedigree file name"));
  TRY(it.count(2, cfg.nanim, "number of animals",
               {3, lim.animals, "the genetic variance needs at least 3 animals"}));
  TRY(it.name(3, cfg.datfile, cfg.datfile_line, "data file name"));
  TRY(it.count(4, cfg.ndat, "number of data records",
               {1, lim.records, "a run needs at least one record"}));
  TRY(it.counted(5, cfg.nfix, "number of fixed effects", {0, lim.class_effects}, &class_effects,
                 {0, lim.class_effects}, "number of fixed and random effects together", cfg.nlev, 1,
                 "level count of fixed effect", {1, lim.solutions + 1}));
  TRY(it.count(6, cfg.ncov, "number of covariates", {0, lim.covariates}));
  // Random effects follow the fixed ones in nlev, so nfix must be known by now; item 10 does the
  // same in ntdlev after ntdf.
  TRY(it.counted(7, cfg.nran, "number of random effects", {0, lim.random}, &class_effects,
                 {0, lim.class_effects}, "number of fixed and random effects together", cfg.nlev,
                 cfg.nfix + 1, "level count of random effect",
                 {3, lim.solutions, "its variance needs at least 3 levels"}));
  TRY(it.counted(8, cfg.ntdf, "number of time-dependent fixed effects", {0, lim.timedep_class},
                 &timedep_class_effects, {0, lim.timedep_class},
                 "number of time-dependent fixed and random effects together", cfg.ntdlev, 1,
                 "level count of time-dependent fixed effect", {1, lim.store_rows}));
  TRY(it.count(9, cfg.ntdc, "number of time-dependent covariates", {0, lim.store_rows}));
  TRY(it.counted(10, cfg.ntdr, "number of time-dependent random effects", {0, lim.timedep_class},
                 &timedep_class_effects, {0, lim.timedep_class},
                 "number of time-dependent fixed and random effects together", cfg.ntdlev,
                 cfg.ntdf + 1, "level count of time-dependent random effect", {1, lim.store_rows}));
  // When this is false, item 13 is read straight after item 10, so a file without time-dependent
  // effects must leave items 11 and 12 out.
  if (cfg.has_timedep()) {
    TRY(it.name(11, cfg.tdfile, cfg.tdfile_line, "time-dependent file name"));
    TRY(it.count(12, cfg.ntdrec, "number of time-dependent records", {0, lim.timedep_records}));
  }
  TRY(it.count(13, cfg.nchg, "number of change points", {0, lim.change_points}));
  TRY(it.count(14, cfg.nburn, "number of burn-in iterations", {0, INT32_MAX}));
  TRY(it.count(15, cfg.niter, "number of iterations after burn-in", {0, INT32_MAX}));
#undef TRY
  // Reached only when every item was read without a fault; with no `warnings` given the text is
  // dropped.
  if (auto w = it.left_overs().warning(); w && warnings) warnings->push_back(*w);

  // The equations in 64 bits before they are counted in 32.
  int64_t levels = 0;
  // Two effects of 1500000000 levels would sum to 3000000000, past what 32 bits hold with a sign.
  for (int k = 1; k <= cfg.nfix + cfg.nran; ++k) levels += cfg.nlev[k];
  for (int k = 1; k <= cfg.ntdf + cfg.ntdr; ++k) levels += cfg.ntdlev[k];
  if (levels + cfg.ncov + cfg.ntdc + cfg.nanim > kOpenCount)
    return Fault{src.name, 0,
                 "the model has " + std::to_string(levels + cfg.ncov + cfg.ntdc + cfg.nanim) +
                     " effect levels and animals together; at most " + std::to_string(kOpenCount) +
                     " can be numbered"};
  // Has to wait for the bound above, and the two size checks below have to wait for it.
  derive_counts(cfg);
  const int64_t solutions = int64_t{cfg.nfixeq} + cfg.ncov + cfg.nraneq + cfg.nanim;
  if (solutions > lim.solutions)
    return Fault{src.name, 0,
                 "the model has " + std::to_string(solutions) +
                     " effect levels and animals together; at most " +
                     std::to_string(lim.solutions) + " are allowed" +
                     (lim.legacy ? " (pwsurv-adaptive has no such limit)" : "")};
  if (cfg.store_rows() > lim.store_rows)
    return Fault{src.name, 0,
                 "the model needs " + std::to_string(cfg.store_rows()) +
                     " equations with the time-dependent levels; at most " +
                     std::to_string(lim.store_rows) + " are allowed"};
  return std::nullopt;
}

}  // namespace pwsurv
