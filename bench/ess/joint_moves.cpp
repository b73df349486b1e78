#include "joint_moves.h"

#include <cmath>

namespace pwsurv {

namespace {

constexpr int kBatch = 50;
constexpr double kTarget = 0.44;

// The terms of the data log-likelihood that depend on rho and lambda:
// sum over records of d (log rho + rho log lambda + (rho - 1) log t) - rr H(t),
// with H the piecewise Weibull cumulative hazard, one power per distinct time.
double shape_loglik(const Model& m, const Chain& c, const FastState& f, double rho, double lambda) {
  const int nchg = m.cfg.nchg;
  const double lp = std::pow(lambda, rho);
  std::vector<double> below(nchg + 2, 0.0);
  for (int k = 1; k <= nchg; ++k)
    below[k + 1] = below[k] + c.rhop[k] * (std::pow(static_cast<double>(c.tau[k + 1]), rho) -
                                           std::pow(static_cast<double>(c.tau[k]), rho));
  std::vector<double> h(f.times.size());
  int k = 1;
  for (size_t u = 0; u < f.times.size(); ++u) {
    const double t = f.times[u];
    while (k < nchg + 1 && t > c.tau[k + 1]) ++k;
    h[u] = lp * (below[k] +
                 c.rhop[k] * (std::pow(t, rho) - std::pow(static_cast<double>(c.tau[k]), rho)));
  }
  const double log_rho = std::log(rho), log_lambda = std::log(lambda);
  double l = 0.0;
  for (int i = 1; i <= m.cfg.ndat; ++i) {
    const double t = m.rec.time[i];
    if (m.rec.event[i] == 1) l += log_rho + rho * log_lambda + (rho - 1.0) * std::log(t);
    l -= c.rr[i] * h[f.tix[i]];
  }
  return l;
}

bool shape_move(const Model& m, Chain& c, FastState& f, JointMoves& j) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double rho = c.rho, lambda = c.lambda;
  const double rho_new = rho + j.shape_width * (unit(j.gen) - 0.5);
  if (rho_new <= 0.0) return false;
  const double lambda_new = std::exp(rho / rho_new * (std::log(lambda) + j.log_tref) - j.log_tref);
  const double ratio =
      shape_loglik(m, c, f, rho_new, lambda_new) - shape_loglik(m, c, f, rho, lambda) +
      (std::log(lambda_new) - std::log(rho_new)) - (std::log(lambda) - std::log(rho));
  if (!(std::log(unit(j.gen)) < ratio)) return false;
  c.rho = rho_new;
  c.lambda = lambda_new;
  f.ready = false;  // the next iteration rebuilds the hazard tables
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
  for (int i = 1; i <= cfg.ndat; ++i) c.rr[i] *= std::exp(-d);
  f.ready = false;
  return true;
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
}

void joint_moves(const Model& m, Chain& c, FastState& f, JointMoves& j, bool tuning) {
  const bool shape = shape_move(m, c, f, j);
  const bool location = location_move(m, c, f, j);
  // The scale move reads the fast tables' cumulative hazards: rebuild them
  // first when the shape move changed the baseline.
  if (!f.ready) prepare_fast(m, c, f);
  const bool scale = scale_move(m, c, f, j);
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
  j.in_batch = j.shape_taken = j.scale_taken = j.location_taken = 0;
}

}  // namespace pwsurv
