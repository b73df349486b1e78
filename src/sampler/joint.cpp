#include "sampler/joint.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace pwsurv {

namespace {

constexpr int kBatch = 50;
constexpr double kTarget = 0.44;

// The terms of the data log-likelihood that depend on rho and lambda:
// sum over records of d (log rho + rho log lambda + (rho - 1) log t) - rr H(t),
// d being the event code as the likelihood weighs it; the hazards per distinct
// time are in h, the relative risks summed per distinct time in j.risk.
double shape_loglik(const JointMoves& j, double rho, double lambda, const std::vector<double>& h) {
  double l = j.events * (std::log(rho) + rho * std::log(lambda)) + (rho - 1.0) * j.events_log_t;
  for (size_t u = 0; u < h.size(); ++u) l -= h[u] * j.risk[u];
  return l;
}

bool shape_move(const Model& m, Chain& c, FastState& f, JointMoves& j) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double rho = c.rho, lambda = c.lambda;
  const double rho_new = rho + j.shape_width * (unit(j.gen) - 0.5);
  if (rho_new <= 0.0) return false;
  const double lambda_new = std::exp(rho / rho_new * (std::log(lambda) + j.log_tref) - j.log_tref);
  j.risk.assign(f.times.size(), 0.0);
  for (int i = 1; i <= m.cfg.ndat; ++i) j.risk[f.tix[i]] += c.rr[i];
  for (size_t u = 0; u < f.times.size(); ++u) f.tpow_new[u] = std::pow(f.times[u], rho_new);
  compute_baseline(rho_new, lambda_new, c.tau.data(), c.rhop.data(), m.cfg.nchg, f.times,
                   f.tpow_new, f.prop);
  const double ratio = shape_loglik(j, rho_new, lambda_new, f.prop.h) -
                       shape_loglik(j, rho, lambda, f.cur.h) +
                       (std::log(lambda_new) - std::log(rho_new)) - (std::log(lambda) - std::log(rho));
  if (!(std::log(unit(j.gen)) < ratio)) return false;
  c.rho = rho_new;
  c.lambda = lambda_new;
  std::swap(f.tpow, f.tpow_new);
  std::swap(f.cur, f.prop);
  f.log_tl_lambda = -1.0;
  return true;
}

bool scale_move(const Model& m, Chain& c, FastState& f, JointMoves& j) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const Config& cfg = m.cfg;
  const double scale = std::exp(j.scale_width * (unit(j.gen) - 0.5));
  double quad = 0.0;  // a'A^-1 a
  for (int a = 1; a <= cfg.nanim; ++a) {
    const RowView row = row_of(m.a, a);
    for (int64_t e = 0; e < row.size; ++e)
      quad += row.val[e] * c.b[cfg.neff + a] * c.b[cfg.neff + row.col[e]];
  }
  double ll = 0.0;
  for (int i = 1; i <= cfg.ndat; ++i) {
    const double a = c.b[cfg.neff + m.rec.iden[i]];
    const double h = f.cur.h[f.tix[i]];
    ll += m.rec.event[i] * (scale - 1.0) * a - h * c.rr[i] * std::expm1((scale - 1.0) * a);
  }
  const double ratio =
      ll - (scale * scale - 1.0) * quad / (2.0 * c.vara) + cfg.nanim * std::log(scale);
  if (!(std::log(unit(j.gen)) < ratio)) return false;
  for (int i = 1; i <= cfg.ndat; ++i) {
    const double step = (scale - 1.0) * c.b[cfg.neff + m.rec.iden[i]];
    c.rr[i] *= std::exp(step);
    f.log_rr[i] += step;
  }
  for (int a = 1; a <= cfg.nanim; ++a) c.b[cfg.neff + a] *= scale;
  return true;
}

// lambda^rho times e^d and every level of the first random effect less d:
// every record's hazard stays the same, so only the levels' prior and the
// Jacobian of lambda (a step of d / rho in log lambda) enter the ratio.
bool location_move(const Model& m, Chain& c, FastState& f, JointMoves& j) {
  const Config& cfg = m.cfg;
  if (cfg.nran == 0) return false;
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double d = j.location_width * (unit(j.gen) - 0.5);
  const int first = cfg.nfixeq + cfg.ncov + 1, levels = cfg.nlev[cfg.nfix + 1];
  double prior = 0.0;
  for (int l = first; l < first + levels; ++l)
    prior += (c.b[l] * c.b[l] - (c.b[l] - d) * (c.b[l] - d)) / (2.0 * c.varr[1]);
  const double ratio = prior + d / c.rho;
  if (!(std::log(unit(j.gen)) < ratio)) return false;
  c.lambda *= std::exp(d / c.rho);
  for (int l = first; l < first + levels; ++l) c.b[l] -= d;
  const double factor = std::exp(-d);
  for (int i = 1; i <= cfg.ndat; ++i) {
    c.rr[i] *= factor;
    f.log_rr[i] -= d;
  }
  compute_baseline(c.rho, c.lambda, c.tau.data(), c.rhop.data(), cfg.nchg, f.times, f.tpow, f.cur);
  f.log_tl_lambda = -1.0;
  return true;
}

// The levels of fixed effect k against the baseline scale: every
// non-reference level + d, lambda^rho e^-d (lambda e^(-d/rho), Jacobian
// e^(-d/rho)). Records at a non-reference level keep their hazard; those at
// the reference level have it times e^-d, and only their terms change.
bool contrast_move(const Model& m, Chain& c, FastState& f, JointMoves& j, int k) {
  const Config& cfg = m.cfg;
  int first = 1;
  for (int e = 1; e < k; ++e) first += cfg.nlev[e];
  const int count = cfg.nlev[k];
  if (count <= 0) return false;
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double d = j.contrast_width[k] * (unit(j.gen) - 0.5);
  for (int l = first; l < first + count; ++l) {
    const RowView row = row_of(m.a, cfg.nanim + l);
    for (int64_t e = 0; e < row.size; ++e) j.marked[row.col[e]] = 1;
  }
  const double scale_less_one = std::expm1(-d);
  double ratio = -d / c.rho;
  for (int i = 1; i <= cfg.ndat; ++i)
    if (!j.marked[i])
      ratio += m.rec.event[i] * (-d) - c.rr[i] * f.cur.h[f.tix[i]] * scale_less_one;
  const bool taken = std::log(unit(j.gen)) < ratio;
  if (taken) {
    for (int l = first; l < first + count; ++l) c.b[l] += d;
    const double factor = std::exp(d);
    for (int i = 1; i <= cfg.ndat; ++i)
      if (j.marked[i]) {
        c.rr[i] *= factor;
        f.log_rr[i] += d;
      }
    c.lambda *= std::exp(-d / c.rho);
    compute_baseline(c.rho, c.lambda, c.tau.data(), c.rhop.data(), cfg.nchg, f.times, f.tpow,
                     f.cur);
    f.log_tl_lambda = -1.0;
  }
  std::fill(j.marked.begin(), j.marked.end(), 0);
  return taken;
}

}  // namespace

void start_joint_moves(const Model& m, uint64_t seed, JointMoves& j) {
  j = JointMoves{};
  j.gen.seed(seed);
  double sum = 0.0;
  int events = 0;
  for (int i = 1; i <= m.cfg.ndat; ++i) {
    if (m.rec.event[i] != 1) continue;
    sum += std::log(static_cast<double>(m.rec.time[i]));
    ++events;
  }
  j.log_tref = events > 0 ? sum / events : 0.0;
  j.contrast_width.assign(m.cfg.nfix + 1, 0.1);
  j.contrast_taken.assign(m.cfg.nfix + 1, 0);
  j.marked.assign(m.cfg.ndat + 1, 0);
  for (int i = 1; i <= m.cfg.ndat; ++i) {
    j.events += m.rec.event[i];
    j.events_log_t += m.rec.event[i] * std::log(static_cast<double>(m.rec.time[i]));
  }
}

void joint_moves(const Model& m, Chain& c, FastState& f, JointMoves& j, bool tuning) {
  const bool shape = shape_move(m, c, f, j);
  const bool location = location_move(m, c, f, j);
  const bool scale = scale_move(m, c, f, j);
  for (int k = 1; k <= m.cfg.nfix; ++k) {
    const bool taken = contrast_move(m, c, f, j, k);
    if (tuning) j.contrast_taken[k] += taken;
  }
  if (!tuning) {
    j.shape_total += shape;
    j.scale_total += scale;
    j.location_total += location;
    return;
  }
  j.shape_taken += shape;
  j.scale_taken += scale;
  j.location_taken += location;
  if (++j.in_batch < kBatch) return;
  const double gain = 2.0 / std::sqrt(static_cast<double>(++j.batches));
  j.shape_width *= std::exp(gain * (static_cast<double>(j.shape_taken) / kBatch - kTarget));
  j.scale_width *= std::exp(gain * (static_cast<double>(j.scale_taken) / kBatch - kTarget));
  j.location_width *= std::exp(gain * (static_cast<double>(j.location_taken) / kBatch - kTarget));
  for (int k = 1; k <= m.cfg.nfix; ++k) {
    j.contrast_width[k] *=
        std::exp(gain * (static_cast<double>(j.contrast_taken[k]) / kBatch - kTarget));
    j.contrast_taken[k] = 0;
  }
  j.in_batch = j.shape_taken = j.scale_taken = j.location_taken = 0;
}

}  // namespace pwsurv
