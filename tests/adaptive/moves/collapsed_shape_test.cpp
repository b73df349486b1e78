// The collapsed shape move: a chain on rho alone, with lambda and the
// multipliers integrated out, must keep rho's marginal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "adaptive/moves/change_point_block.h"
#include "adaptive/moves/change_point_fixtures.h"
#include "adaptive/schedule.h"
#include "adaptive/sweep/draws.h"
#include "adaptive/sweep/sweep.h"
#include "adaptive/tuning.h"
#include "likelihood/likelihood.h"
#include "sampler/chain.h"
#include "sampler/tiny_model.h"

namespace pwsurv {
namespace {

using namespace testing_tiny;
using namespace testing_change_points;

// rho's marginal with lambda and the multipliers integrated out (up to a
// constant): without a change point, the record-by-record data
// log-likelihood integrated over log lambda on a fine grid (the prior flat on
// log lambda); with change points, from each piece's gamma formed from
// scratch.
double rho_marginal(const Model& m, Chain c, double rho) {
  c.rho = rho;
  const int nchg = m.cfg.nchg;
  if (nchg > 0) {
    const std::vector<PieceGamma> pieces = pieces_from_scratch(m, c);
    double events = 0.0, events_log_t = 0.0;
    for (int i = 1; i <= m.cfg.ndat; ++i) {
      events += m.rec.event[i];
      events_log_t += m.rec.event[i] * std::log(static_cast<double>(m.rec.time[i]));
    }
    double l = (events - 1.0) * std::log(rho) + (rho - 1.0) * events_log_t;
    for (int j = 1; j <= nchg + 1; ++j) l -= pieces[j].shape * std::log(pieces[j].exposure);
    return l;
  }
  std::vector<double> l;
  for (double log_lambda = -10.0; log_lambda < -2.0; log_lambda += 0.005) {
    double sum = 0.0;
    for (int i = 1; i <= m.cfg.ndat; ++i)
      sum = add_record_loglik(sum, rho, std::exp(log_lambda), m.rec.time[i], m.rec.event[i],
                              c.rr[i], c.tau.data(), c.rhop.data(), nchg);
    l.push_back(sum);
  }
  const double top = *std::max_element(l.begin(), l.end());
  EXPECT_LT(std::max(l.front(), l.back()), top - 50.0) << "the grid holds the mass at rho " << rho;
  double total = 0.0;
  for (double v : l) total += std::exp(v - top);
  return top + std::log(total);
}

// The collapsed shape move alone, as a chain on rho from a fixed state:
// rho's draws must follow its marginal (mean and standard deviation within
// their Monte Carlo error, from batch means), and lambda and the multipliers,
// drawn after each taken proposal, must follow their gammas at the draw's rho.
TEST(ChangePointBlock, CollapsedShapeMoveKeepsRhosMarginal) {
  for (int nchg : {0, 2}) {
    SCOPED_TRACE(std::to_string(nchg) + " change points");
    const Model m = block_model(nchg);
    SweepTables f;
    Chain c = block_chain(m, f);
    // rho's marginal on a grid, and its mean and standard deviation.
    std::vector<double> grid, log_mass;
    // With change points the multipliers take up much of the shape: rho is
    // less sure (and its grid cheap).
    const double from = nchg == 0 ? 0.6 : 0.02, to = nchg == 0 ? 4.0 : 8.0;
    for (double rho = from; rho <= to; rho += 0.01) {
      grid.push_back(rho);
      log_mass.push_back(rho_marginal(m, c, rho));
    }
    const double top = *std::max_element(log_mass.begin(), log_mass.end());
    ASSERT_LT(std::max(log_mass.front(), log_mass.back()), top - 30.0)
        << "the grid holds rho: " << log_mass.front() << " " << log_mass[log_mass.size() / 2] << " "
        << log_mass.back();
    double mass = 0.0, mean = 0.0, second = 0.0;
    for (size_t g = 0; g < grid.size(); ++g) {
      const double w = std::exp(log_mass[g] - top);
      mass += w;
      mean += w * grid[g];
      second += w * grid[g] * grid[g];
    }
    mean /= mass;
    const double sd = std::sqrt(second / mass - mean * mean);

    JointMoves j;
    start_joint_moves(m, j);
    c.stream = Stream(17, 0);
    const int steps = 60000, batches = 60;
    std::vector<double> batch_mean(batches, 0.0), batch_second(batches, 0.0);
    std::vector<double> scaled(nchg + 2, 0.0);
    int taken = 0;
    for (int s = 0; s < steps; ++s) {
      const double rho_new = c.rho + 2.5 * sd * (c.stream.uniform() - 0.5);
      if (collapsed_shape_move(m, c, f, j.change_points, j.totals, rho_new)) {
        ++taken;
        const std::vector<PieceGamma> pieces = pieces_from_scratch(m, c);
        for (int p = 1; p <= nchg + 1; ++p)
          scaled[p] += std::pow(c.lambda, c.rho) * c.rhop[p] * pieces[p].exposure / pieces[p].shape;
      }
      batch_mean[s * batches / steps] += c.rho / (steps / batches);
      batch_second[s * batches / steps] += c.rho * c.rho / (steps / batches);
    }
    double seen_mean = 0.0, seen_second = 0.0;
    for (int b = 0; b < batches; ++b) {
      seen_mean += batch_mean[b] / batches;
      seen_second += batch_second[b] / batches;
    }
    double spread_mean = 0.0, spread_second = 0.0;
    for (int b = 0; b < batches; ++b) {
      spread_mean += (batch_mean[b] - seen_mean) * (batch_mean[b] - seen_mean);
      spread_second += (batch_second[b] - seen_second) * (batch_second[b] - seen_second);
    }
    const double error_mean = std::sqrt(spread_mean / (batches - 1) / batches);
    const double error_second = std::sqrt(spread_second / (batches - 1) / batches);
    EXPECT_GT(taken, steps / 5);
    EXPECT_NEAR(seen_mean, mean, 4.5 * error_mean) << "rho's mean, error " << error_mean;
    EXPECT_NEAR(seen_second, sd * sd + mean * mean, 4.5 * error_second)
        << "rho's second moment, error " << error_second;
    for (int p = 1; p <= nchg + 1; ++p)
      EXPECT_NEAR(scaled[p] / taken, 1.0, 0.02) << "piece " << p << "'s scale";
  }
}

}  // namespace
}  // namespace pwsurv
