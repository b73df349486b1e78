// The run's configuration: the values of the parameter file and the equation
// counts derived from them. Arrays are 1-based, as the model numbers them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pwsurv {

// Where a file name was read: its whole line (a name is only the first 20
// characters of it) and the line's number, for messages about the file.
struct NameLine {
  std::string text;
  int line = 0;
};

struct Config {
  std::string pedfile, datfile, tdfile;  // 20-character names as read
  NameLine pedfile_line, datfile_line, tdfile_line;
  int32_t nanim = 0, ndat = 0, nfix = 0, ncov = 0, nran = 0;
  int32_t ntdf = 0, ntdc = 0, ntdr = 0, ntdrec = 0;
  int32_t nchg = 0, nburn = 0, niter = 0;
  // Level counts as typed: fixed effects in 1..nfix, random effects in
  // nfix+1..nfix+nran.
  std::vector<int32_t> nlev = std::vector<int32_t>(101, 0);
  // Equations per class effect, from derive_counts(): a fixed effect's levels
  // less one (the reference level 1 has none), a random effect's levels.
  std::vector<int32_t> neq = std::vector<int32_t>(101, 0);
  // Time-dependent level counts: fixed in 1..ntdf, random in ntdf+1..ntdf+ntdr.
  std::vector<int32_t> ntdlev = std::vector<int32_t>(101, 0);

  // Derived counts.
  int32_t nfixeq = 0;  // fixed-level equations
  int32_t nraneq = 0;  // random-level equations
  int32_t neff = 0;    // effect equations: nfixeq + ncov + nraneq
  int32_t ntdfeq = 0;  // time-dependent fixed-level rows
  // pwsurv-adaptive: the time-dependent parameters it fits (0 when it fits
  // none, and always for pwsurv, which reads the file but leaves them out):
  // every level of each time-dependent fixed effect (level 1, the reference,
  // stays 0), each covariate's coefficient, every random level. Set by the
  // driver once the time-dependent file is read.
  int32_t ntdpar = 0;

  bool has_timedep() const { return ntdf + ntdc + ntdr > 0; }
  // Store rows in use: animals, effect equations, time-dependent rows.
  int64_t store_rows() const;
};

// Limits of pwsurv's data model.
inline constexpr int32_t kMaxRecords = 20000;
inline constexpr int32_t kMaxAnimals = 20000;
inline constexpr int32_t kMaxClassEffects = 100;  // nfix + nran
inline constexpr int32_t kMaxCovariates = 100;
inline constexpr int32_t kMaxRandom = 10;
inline constexpr int32_t kMaxTimedepClass = 100;  // ntdf + ntdr
inline constexpr int32_t kMaxTimedepRecords = 100000;
inline constexpr int32_t kMaxChangePoints = 98;
inline constexpr int32_t kMaxSolutions = 100000;  // neff + nanim
inline constexpr int64_t kMaxStoreRows = 1000000;

// The limits a parameter file is checked against: pwsurv's data model, or
// (pwsurv-adaptive) only what the program's 32-bit numbering can count, the
// machine's memory being the real bound (checked before loading).
struct ModelLimits {
  int64_t records, animals, class_effects, covariates, random, timedep_class, timedep_records,
      change_points, solutions, store_rows;
  bool legacy;  // pwsurv's limits, named as such in messages
};
inline constexpr ModelLimits kLegacyLimits{kMaxRecords,
                                           kMaxAnimals,
                                           kMaxClassEffects,
                                           kMaxCovariates,
                                           kMaxRandom,
                                           kMaxTimedepClass,
                                           kMaxTimedepRecords,
                                           kMaxChangePoints,
                                           kMaxSolutions,
                                           kMaxStoreRows,
                                           true};
inline constexpr int64_t kOpenCount = (int64_t{1} << 30) - 1;
inline constexpr ModelLimits kOpenLimits{kOpenCount, kOpenCount, 100000,     100000,
                                         100000,     100000,     kOpenCount, 100000,
                                         kOpenCount, kOpenCount, false};

// Derives the equations per class effect, nfixeq, nraneq, neff and ntdfeq
// from the level counts.
void derive_counts(Config& cfg);

}  // namespace pwsurv
