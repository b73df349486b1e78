/*
 * Turns the chains' running sums into one text table, written when the returned WholeFile's
 * function is called. A single position numbering runs through the sums: fixed, covariate and
 * random effects first, then animals, then time-dependent effects. The row loops must walk it in
 * exactly that order, since a position is all that ties a label to its numbers. Animals are
 * printed last, because their index needs all their means at once.
 */
#include "summary/solutions_file.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "summary/breeders_index.h"
#include "summary/posterior_table.h"
#include "summary/result_names.h"
#include "textio/whole_files.h"

namespace pwsurv {

namespace {

// A posterior standard deviation from the sum of squares and the mean; NaN
// for fewer than 2 samples.
double posterior_sd(double sum_sq, double mean, int64_t n) {
  if (n < 2) return std::numeric_limits<double>::quiet_NaN();
  // The mean square less the squared mean, rescaled to divisor n - 1: draws 1 and 3 give (10/2 -
  // 4) * 2/1 = 2.
  double var = (sum_sq / static_cast<double>(n) - mean * mean) * static_cast<double>(n) /
               static_cast<double>(n - 1);
  // Rounding can leave a tiny negative variance when the draws barely differ; a NaN passes through
  // std::max in this argument order.
  return std::sqrt(std::max(var, 0.0));
}

}  // namespace

WholeFile solutions_file(const SummaryInputs& in) {
  // The lambda holds `in` by reference, so the caller's object must outlive the returned
  // WholeFile; at least one record must exist, as the folder is read at once.
  return {in_folder(in.records[0]->folder, "solutions"), [&in](std::FILE* out) {
            const Config& cfg = in.m->cfg;
            const std::span<ChainRecord* const> records = in.records;
            const size_t nchains = records.size();
            Writer w{out};
            w.put("kind effect level mean psd rcr reliability index\n");
            int64_t total = 0;
            double vara_sum = 0.0;
            for (ChainRecord* r : records) {
              total += r->count;
              vara_sum += r->vara_sum;
            }
            // Without draws the file is just its header, and the divisions by `total` below are
            // never reached.
            if (total == 0) return w.ok;
            const double vara_mean = vara_sum / static_cast<double>(total);
            auto moments = [&](int j, double& mean, double& sd) {
              mean = 0.0;
              double sq = 0.0;
              // A stopped run weights chains by their draws, otherwise they count equally: means 1
              // and 2 from 10 and 30 draws give 1.75 here, 1.5 below.
              if (in.end.stopped) {
                for (size_t ci = 0; ci < nchains; ++ci) mean += records[ci]->sum[j];
                mean /= static_cast<double>(total);
              } else {
                const int n = cfg.neff + cfg.nanim;
                for (size_t ci = 0; ci < nchains; ++ci)
                  mean += j <= n ? in.chains[ci]->b_mean[j] : in.chains[ci]->td_mean[j - n];
                mean /= static_cast<double>(nchains);
              }
              for (size_t ci = 0; ci < nchains; ++ci) sq += records[ci]->sum_sq[j];
              sd = posterior_sd(sq, mean, total);
            };
            auto row = [&](const std::string& head, int j) {
              double mean, sd;
              moments(j, mean, sd);
              w.put(head + " " + number_or_na("%.17g", mean) + " " + number_or_na("%.10g", sd) +
                    " NA NA NA\n");
            };
            // Level 1 of a fixed effect takes no position here: with nlev[1] = 3, levels 2 and 3
            // are positions 1 and 2.
            int j = 0;
            for (int k = 1; k <= cfg.nfix; ++k)
              for (int level = 2; level <= cfg.nlev[k]; ++level)
                row("fixed " + std::to_string(k) + " " + std::to_string(level), ++j);
            for (int k = 1; k <= cfg.ncov; ++k) row("covariate " + std::to_string(k) + " NA", ++j);
            for (int k = 1; k <= cfg.nran; ++k)
              for (int level = 1; level <= cfg.nlev[cfg.nfix + k]; ++level)
                row("random " + std::to_string(k) + " " + std::to_string(level), ++j);
            // pwsurv-adaptive's time-dependent effects, after the animals' sums; a
            // fixed effect's level 1 is its reference (0).
            if (cfg.ntdpar > 0) {
              int p = cfg.neff + cfg.nanim;
              for (int e = 1; e <= cfg.ntdf; ++e) {
                // Unlike above, level 1 does occupy a position, which this step passes over
                // without a row.
                ++p;
                for (int level = 2; level <= cfg.ntdlev[e]; ++level)
                  row("tdfixed " + std::to_string(e) + " " + std::to_string(level), ++p);
              }
              for (int k = 1; k <= cfg.ntdc; ++k)
                row("tdcovariate " + std::to_string(k) + " NA", ++p);
              for (int k = 1; k <= cfg.ntdr; ++k)
                for (int level = 1; level <= cfg.ntdlev[cfg.ntdf + k]; ++level)
                  row("tdrandom " + std::to_string(k) + " " + std::to_string(level), ++p);
            }
            std::vector<double> mean(cfg.nanim + 1, 0.0), sd(cfg.nanim + 1, 0.0);
            for (int a = 1; a <= cfg.nanim; ++a) moments(cfg.neff + a, mean[a], sd[a]);
            const std::vector<double> index =
                breeders_index(mean, index_base_animals(*in.m, in.index_base), vara_mean);
            for (int a = 1; a <= cfg.nanim && w.ok; ++a) {
              // With a single sample there is no spread, and so no
              // reliability; floored at 0 when the spread exceeds vara.
              const double reliability = 1.0 - sd[a] * sd[a] / vara_mean;
              // The finiteness test is needed because std::max(0.0, NaN) yields 0, which would
              // show an unknown reliability as zero. With sd 0.3 and mean variance 0.12 it is 1 -
              // 0.09/0.12 = 0.25.
              w.put("animal 1 " + std::to_string(a) + " " + number_or_na("%.17g", mean[a]) + " " +
                    number_or_na("%.10g", sd[a]) + " " + number_or_na("%.10g", std::exp(mean[a])) +
                    " " +
                    number_or_na("%.6f", std::isfinite(reliability) ? std::max(0.0, reliability)
                                                                    : reliability) +
                    " " + number_or_na("%.2f", index[a]) + "\n");
            }
            return w.ok;
          }};
}

}  // namespace pwsurv
