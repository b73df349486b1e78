// What both programs' chains share: the fixed widths, the parts of the
// starting values, the variance's fault and the change point's admissibility.
#include "sampler/chain.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "textio/text_source.h"

namespace pwsurv {

Widths fixed_widths(const Config& cfg) {
  Widths w;
  w.rhop.assign(cfg.nchg + 2, static_cast<double>(0.2f));
  w.tau.assign(cfg.nchg + 2, 10);
  w.b.assign(cfg.neff + cfg.nanim + 1, 1.0);
  return w;
}

// Goes before the other starting steps: assign overwrites every element, so a later call would
// wipe change points and effects already set. Slot 0 of each vector is padding for the 1-based
// indices.
void size_chain(const Model& m, Chain& c) {
  const Config& cfg = m.cfg;
  const int nchg = cfg.nchg;
  const int nsol = cfg.neff + cfg.nanim;
  c.rhop.assign(std::max(nchg + 2, 6), 0.0);
  c.tau.assign(std::max(nchg + 3, 6), 0);
  c.rhopm.assign(nchg + 2, 0.0);
  c.taum.assign(nchg + 3, 0.0);
  c.b.assign(std::max(nsol, 6) + 1, 0.0);
  c.b_mean.assign(nsol + 1, 0.0);
  c.rr.assign(cfg.ndat + 1, 0.0);
  c.varr.assign(std::max(cfg.nran, 2) + 1, 0.0);
  c.tau_stuck_warned.assign(nchg + 2, 0);
  c.tau[nchg + 2] = m.rec.largest_time;
}

std::optional<Fault> set_change_points(const Model& m, Chain& c,
                                       const std::vector<int32_t>& start) {
  const Config& cfg = m.cfg;
  const int nchg = cfg.nchg;
  if (start.empty()) {
    const int events = static_cast<int>(
        std::count(m.rec.event.begin() + 1, m.rec.event.begin() + 1 + cfg.ndat, 1));
    return Fault{cfg.datfile.empty() ? "data file" : trim_name(cfg.datfile), 0,
                 "the data hold " + std::to_string(events) + " observed events (event code 1), " +
                     "but " + std::to_string(nchg) + " change points need at least " +
                     std::to_string(nchg + 1)};
  }
  // With nchg = 2, start[0] goes to tau(2) and start[1] to tau(3); tau(1) and tau(4) keep what
  // size_chain gave them.
  for (int k = 2; k <= nchg + 1; ++k) c.tau[k] = start[k - 2];
  return std::nullopt;
}

// Needs b and tau filled in first. The two end points' means are set outright, not summed from 0.
void start_sums_and_risks(const Model& m, Chain& c) {
  const Config& cfg = m.cfg;
  const int nchg = cfg.nchg;
  c.llm = 0.0;
  c.rhom = 0.0;
  c.lambdam = 0.0;
  c.rhopm[1] = 1.0;
  c.taum[1] = 0.0;
  c.taum[nchg + 2] = c.tau[nchg + 2];

  // Relative risks: the animal's effect, plus every effect row's values,
  // then the exponential.
  for (int i = 1; i <= cfg.ndat; ++i) c.rr[i] = c.b[cfg.neff + m.rec.iden[i]];
  // The matrix has the animals' rows first, so effect j is row nanim + j, while b has the effects
  // first. Until the last loop rr holds the logarithm of the risk.
  for (int j = 1; j <= cfg.neff; ++j) {
    RowView r = row_of(m.a, cfg.nanim + j);
    for (int64_t e = 0; e < r.size; ++e) {
      double x = r.val[e];
      c.rr[r.col[e]] = c.rr[r.col[e]] + x * c.b[j];
    }
  }
  for (int i = 1; i <= cfg.ndat; ++i) c.rr[i] = std::exp(c.rr[i]);
}

Fault stuck_variance(const std::string& what, double s, double nu) {
  char buf[160];
  // Seventeen significant digits identify a double exactly.
  std::snprintf(buf, sizeof buf, "scale %.17g with %.17g degrees of freedom", s, nu);
  return Fault{"", 0,
               "the variance of " + what + " cannot be drawn: " + buf +
                   " (both must be positive and finite); the chain stops",
               FaultKind::numerical};
}

// Reads both neighbours, so k runs from 2 to nchg + 1. The current place counts as admissible if
// it lies in the window.
bool tau_can_move(Chain& c, const Widths& w, int k) {
  const int64_t step = w.tau[k] - 1;  // the largest step a proposal can take
  const int64_t at = c.tau[k];
  // The bounds of 50 are exclusive, hence 51. With width 10, tau(k) = 95 and neighbours at 45 and
  // 145, low is max(86, 0, 96) = 96 and high is min(104, 94) = 94, so nothing is admissible.
  // 64-bit arithmetic keeps the sums from overflowing.
  const int64_t low = std::max<int64_t>({at - step, 0, int64_t{c.tau[k - 1]} + 51});
  const int64_t high = std::min<int64_t>(at + step, int64_t{c.tau[k + 1]} - 51);
  if (low <= high) return true;
  // The flag limits the warning to one per change point; the answer stays false on every call
  // while the window is empty.
  if (!c.tau_stuck_warned[k]) {
    c.tau_stuck_warned[k] = 1;
    c.warnings.push_back("change point " + std::to_string(k) + " at " + std::to_string(at) +
                         " has no admissible move: its window is " + std::to_string(c.tau[k - 1]) +
                         " + 50 .. " + std::to_string(c.tau[k + 1]) +
                         " - 50 (exclusive); it stays where it is until it has one");
  }
  return false;
}

}  // namespace pwsurv
