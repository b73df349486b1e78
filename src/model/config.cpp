/*
 * Turns level counts into equation counts and sizes the store from them, so derive_counts must run
 * before store_rows, which adds up neff and ntdfeq.
 */
#include "model/config.h"

namespace pwsurv {

int64_t Config::store_rows() const {
  int64_t rows = int64_t{nanim} + neff + ntdfeq + ntdc;
  // Random time-dependent levels are added one by one because ntdfeq covers the fixed ones only.
  for (int e = ntdf + 1; e <= ntdf + ntdr; ++e) rows += ntdlev[e];
  return rows;
}

void derive_counts(Config& cfg) {
  cfg.neq.assign(cfg.nlev.size(), 0);
  for (int k = 1; k <= cfg.nfix; ++k) cfg.neq[k] = cfg.nlev[k] - 1;
  for (int k = cfg.nfix + 1; k <= cfg.nfix + cfg.nran; ++k) cfg.neq[k] = cfg.nlev[k];
  cfg.nfixeq = 0;
  for (int k = 1; k <= cfg.nfix; ++k) cfg.nfixeq += cfg.neq[k];
  cfg.nraneq = 0;
  for (int k = cfg.nfix + 1; k <= cfg.nfix + cfg.nran; ++k) cfg.nraneq += cfg.neq[k];
  cfg.neff = cfg.nfixeq + cfg.ncov + cfg.nraneq;
  cfg.ntdfeq = 0;
  for (int e = 1; e <= cfg.ntdf; ++e) cfg.ntdfeq += cfg.ntdlev[e];
}

}  // namespace pwsurv
