#include "driver/params.h"

#include <string>

namespace pwsurv {

namespace {

struct ItemReader {
  TextSource& src;
  int item = 0;
  int line = 0;

  void begin(int n) {
    item = n;
    line = src.line;
  }
  Fault bad(const std::string& what) const {
    return Fault{src.name, line, "item " + std::to_string(item) + ": " + what};
  }
  // A count in lo..hi; `what` names it in the message.
  std::optional<Fault> check(int64_t value, int64_t lo, int64_t hi, const std::string& what,
                             const std::string& why = "") const {
    if (value >= lo && value <= hi) return std::nullopt;
    return bad(what + " is " + std::to_string(value) + "; it must lie in " + std::to_string(lo) +
               ".." + std::to_string(hi) + (why.empty() ? "" : " (" + why + ")"));
  }
};

}  // namespace

std::optional<Fault> read_parameters(TextSource& src, Config& cfg) {
  ItemReader it{src};
#define TRY(expr) \
  if (auto f_ = (expr)) return f_

  it.begin(1);
  TRY(read_name(src, cfg.pedfile, "pedigree file name (item 1)"));

  it.begin(2);
  {
    ListRead rd(src);
    TRY(rd.get(cfg.nanim, "number of animals (item 2)"));
  }
  TRY(it.check(cfg.nanim, 3, kMaxAnimals, "the number of animals",
               "the genetic variance needs at least 3 animals"));

  it.begin(3);
  TRY(read_name(src, cfg.datfile, "data file name (item 3)"));

  it.begin(4);
  {
    ListRead rd(src);
    TRY(rd.get(cfg.ndat, "number of data records (item 4)"));
  }
  TRY(it.check(cfg.ndat, 0, kMaxRecords, "the number of data records"));

  it.begin(5);
  {
    ListRead rd(src);
    TRY(rd.get(cfg.nfix, "number of fixed effects (item 5)"));
    TRY(it.check(cfg.nfix, 0, kMaxClassEffects, "the number of fixed effects"));
    for (int k = 1; k <= cfg.nfix; ++k) {
      TRY(rd.get(cfg.nlev[k], "level count of fixed effect " + std::to_string(k) + " (item 5)"));
      TRY(it.check(cfg.nlev[k], 1, kMaxSolutions + 1,
                   "the level count of fixed effect " + std::to_string(k)));
    }
  }

  it.begin(6);
  {
    ListRead rd(src);
    TRY(rd.get(cfg.ncov, "number of covariates (item 6)"));
  }
  TRY(it.check(cfg.ncov, 0, kMaxCovariates, "the number of covariates"));

  it.begin(7);
  {
    ListRead rd(src);
    TRY(rd.get(cfg.nran, "number of random effects (item 7)"));
    TRY(it.check(cfg.nran, 0, kMaxRandom, "the number of random effects"));
    TRY(it.check(int64_t{cfg.nfix} + cfg.nran, 0, kMaxClassEffects,
                 "the number of fixed and random effects together"));
    for (int k = 1; k <= cfg.nran; ++k) {
      TRY(rd.get(cfg.nlev[cfg.nfix + k],
                 "level count of random effect " + std::to_string(k) + " (item 7)"));
      TRY(it.check(cfg.nlev[cfg.nfix + k], 3, kMaxSolutions,
                   "the level count of random effect " + std::to_string(k),
                   "its variance needs at least 3 levels"));
    }
  }

  int64_t td_levels = 0;
  it.begin(8);
  {
    ListRead rd(src);
    TRY(rd.get(cfg.ntdf, "number of time-dependent fixed effects (item 8)"));
    TRY(it.check(cfg.ntdf, 0, kMaxTimedepClass, "the number of time-dependent fixed effects"));
    for (int k = 1; k <= cfg.ntdf; ++k) {
      TRY(rd.get(cfg.ntdlev[k], "level count of time-dependent fixed effect " +
                                    std::to_string(k) + " (item 8)"));
      TRY(it.check(cfg.ntdlev[k], 0, kMaxStoreRows,
                   "the level count of time-dependent fixed effect " + std::to_string(k)));
      td_levels += cfg.ntdlev[k];
    }
  }

  it.begin(9);
  {
    ListRead rd(src);
    TRY(rd.get(cfg.ntdc, "number of time-dependent covariates (item 9)"));
  }
  TRY(it.check(cfg.ntdc, 0, kMaxStoreRows, "the number of time-dependent covariates"));

  it.begin(10);
  {
    ListRead rd(src);
    TRY(rd.get(cfg.ntdr, "number of time-dependent random effects (item 10)"));
    TRY(it.check(cfg.ntdr, 0, kMaxTimedepClass, "the number of time-dependent random effects"));
    TRY(it.check(int64_t{cfg.ntdf} + cfg.ntdr, 0, kMaxTimedepClass,
                 "the number of time-dependent fixed and random effects together"));
    for (int k = 1; k <= cfg.ntdr; ++k) {
      TRY(rd.get(cfg.ntdlev[cfg.ntdf + k], "level count of time-dependent random effect " +
                                                std::to_string(k) + " (item 10)"));
      TRY(it.check(cfg.ntdlev[cfg.ntdf + k], 0, kMaxStoreRows,
                   "the level count of time-dependent random effect " + std::to_string(k)));
      td_levels += cfg.ntdlev[cfg.ntdf + k];
    }
  }

  if (cfg.has_timedep()) {
    it.begin(11);
    TRY(read_name(src, cfg.tdfile, "time-dependent file name (item 11)"));
    it.begin(12);
    {
      ListRead rd(src);
      TRY(rd.get(cfg.ntdrec, "number of time-dependent records (item 12)"));
    }
    TRY(it.check(cfg.ntdrec, 0, kMaxTimedepRecords, "the number of time-dependent records"));
  }

  it.begin(13);
  {
    ListRead rd(src);
    TRY(rd.get(cfg.nchg, "number of change points (item 13)"));
  }
  TRY(it.check(cfg.nchg, 0, kMaxChangePoints, "the number of change points"));

  it.begin(14);
  {
    ListRead rd(src);
    TRY(rd.get(cfg.nburn, "number of burn-in iterations (item 14)"));
  }
  TRY(it.check(cfg.nburn, 0, INT32_MAX, "the number of burn-in iterations"));

  it.begin(15);
  {
    ListRead rd(src);
    TRY(rd.get(cfg.niter, "number of iterations after burn-in (item 15)"));
  }
  TRY(it.check(cfg.niter, 0, INT32_MAX, "the number of iterations after burn-in"));
#undef TRY

  derive_counts(cfg);
  const int64_t solutions = int64_t{cfg.nfixeq} + cfg.ncov + cfg.nraneq + cfg.nanim;
  if (solutions > kMaxSolutions)
    return Fault{src.name, 0,
                 "the model has " + std::to_string(solutions) +
                     " effect levels and animals together; at most " +
                     std::to_string(kMaxSolutions) + " are allowed"};
  const int64_t rows = solutions + td_levels + cfg.ntdc;
  if (rows > kMaxStoreRows)
    return Fault{src.name, 0,
                 "the model needs " + std::to_string(rows) +
                     " equations with the time-dependent levels; at most " +
                     std::to_string(kMaxStoreRows) + " are allowed"};
  return std::nullopt;
}

}  // namespace pwsurv
