/*
 * Fills a new chain from one sequence of draws, so that adding, dropping or moving a draw changes
 * the values after it. The risks are formed last, when the effects and animals have their values.
 */
#include "legacy/start.h"

#include <span>

#include "random/random.h"
#include "sampler/change_points.h"

namespace pwsurv::legacy {

std::optional<Fault> start_chain(const Model& m, Chain& c) {
  const Config& cfg = m.cfg;
  const Records& rec = m.rec;
  const int nchg = cfg.nchg;
  const int nsol = cfg.neff + cfg.nanim;
  const double small_var = static_cast<double>(0.2f);
  size_chain(m, c);

  double u;
  auto draw = [&c](double& to) { unif(c.seed, to); };
  draw(u);
  // A draw of 0.25 gives rho 1.0; the same draw would give lambda 0.00025.
  c.rho = (u + u) + 0.5;
  draw(u);
  c.lambda = u / 1000.0;
  // Stays 1: the sweep updates the multipliers from 2 on.
  c.rhop[1] = 1.0;
  for (int k = 2; k <= nchg + 1; ++k) {
    draw(u);
    c.rhop[k] = u + u;
  }

  c.tau[1] = 0;
  if (nchg > 0) {
    // Records count from 1, so element 0 is skipped.
    const std::span<const int32_t> time(rec.time.data() + 1, cfg.ndat);
    const std::span<const int32_t> event(rec.event.data() + 1, cfg.ndat);
    if (auto f = set_change_points(m, c, starting_change_points(time, event, nchg))) return f;
  }

  for (int j = 1; j <= nsol; ++j) {
    draw(u);
    c.b[j] = u - 0.5;
  }
  draw(u);
  c.vara = (u + u) + small_var;
  for (int k = 1; k <= cfg.nran; ++k) {
    draw(u);
    c.varr[k] = (u + u) + small_var;
  }

  start_sums_and_risks(m, c);
  return std::nullopt;
}

}  // namespace pwsurv::legacy
