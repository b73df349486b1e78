#include "summary/posterior_files.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <numbers>

#include "summary/posterior_stats.h"

namespace pwsurv {

namespace {

std::string cannot_write(const std::string& path) {
  return "pwsurv: warning: cannot write " + path + ": " + std::strerror(errno);
}

// A posterior standard deviation from the sum of squares and the mean.
double posterior_sd(double sum_sq, double mean, int64_t n) {
  if (n < 2) return std::nan("");
  double var = (sum_sq / static_cast<double>(n) - mean * mean) * static_cast<double>(n) /
               static_cast<double>(n - 1);
  return std::sqrt(std::max(var, 0.0));
}

std::vector<double> read_series(std::FILE* f, int64_t n) {
  std::vector<double> x(n);
  std::rewind(f);
  size_t got = n > 0 ? std::fread(x.data(), sizeof(double), n, f) : 0;
  x.resize(got);
  return x;
}

}  // namespace

std::vector<std::string> scalar_names(const Config& cfg) {
  std::vector<std::string> names{"rho", "lambda"};
  for (int k = 2; k <= cfg.nchg + 1; ++k) names.push_back("rhop[" + std::to_string(k) + "]");
  for (int k = 2; k <= cfg.nchg + 1; ++k) names.push_back("tau[" + std::to_string(k) + "]");
  names.push_back("vara");
  for (int k = 1; k <= cfg.nran; ++k) names.push_back("varr[" + std::to_string(k) + "]");
  names.push_back("loglik");
  names.push_back("h2");
  return names;
}

void scalar_values(const Config& cfg, const Chain& c, std::vector<double>& out) {
  out.clear();
  out.push_back(c.rho);
  out.push_back(c.lambda);
  for (int k = 2; k <= cfg.nchg + 1; ++k) out.push_back(c.rhop[k]);
  for (int k = 2; k <= cfg.nchg + 1; ++k) out.push_back(c.tau[k]);
  out.push_back(c.vara);
  double varr_sum = 0.0;
  for (int k = 1; k <= cfg.nran; ++k) {
    out.push_back(c.varr[k]);
    varr_sum += c.varr[k];
  }
  out.push_back(c.loglik);
  // Heritability on the log-hazard scale: the residual of the extreme-value
  // distribution has variance pi^2 / 6.
  out.push_back(c.vara / (c.vara + varr_sum + std::numbers::pi * std::numbers::pi / 6.0));
}

ChainRecord::~ChainRecord() {
  if (samples) std::fclose(samples);
  for (std::FILE* f : series)
    if (f) std::fclose(f);
}

std::optional<std::string> open_chain_record(const Config& cfg, const std::string& suffix,
                                             ChainRecord& r) {
  r.suffix = suffix;
  const std::string path = "samples" + suffix;
  r.samples = std::fopen(path.c_str(), "w");
  if (!r.samples) return cannot_write(path);
  std::setvbuf(r.samples, r.buffer, _IOFBF, sizeof r.buffer);
  std::fputs("iteration", r.samples);
  const std::vector<std::string> names = scalar_names(cfg);
  for (const std::string& n : names) std::fprintf(r.samples, " %s", n.c_str());
  std::fputc('\n', r.samples);
  for (size_t v = 0; v < names.size(); ++v) {
    std::FILE* f = std::tmpfile();
    if (!f) return cannot_write("a scratch file for the samples");
    r.series.push_back(f);
  }
  r.sum_sq.assign(cfg.neff + cfg.nanim + 1, 0.0);
  return std::nullopt;
}

void record_sample(const Config& cfg, const Chain& c, ChainRecord& r) {
  if (!r.samples) return;
  ++r.count;
  scalar_values(cfg, c, r.values);
  // The shortest text that reads back as the same double.
  char line[64 * 64];
  char* p = std::to_chars(line, line + 32, r.count).ptr;
  for (size_t v = 0; v < r.values.size(); ++v) {
    if (p + 40 > line + sizeof line) {
      std::fwrite(line, 1, p - line, r.samples);
      p = line;
    }
    *p++ = ' ';
    p = std::to_chars(p, p + 32, r.values[v]).ptr;
    std::fwrite(&r.values[v], sizeof(double), 1, r.series[v]);
  }
  *p++ = '\n';
  std::fwrite(line, 1, p - line, r.samples);
  const int n = cfg.neff + cfg.nanim;
  for (int j = 1; j <= n; ++j) r.sum_sq[j] += c.b[j] * c.b[j];
  r.vara_sum += c.vara;
}

namespace {

// Opens `path`, lets `write` fill it, closes it; a failure becomes a warning.
template <class Write>
void write_file(const std::string& path, std::vector<std::string>& warnings, Write write) {
  std::FILE* out = std::fopen(path.c_str(), "w");
  if (!out) {
    warnings.push_back(cannot_write(path));
    return;
  }
  write(out);
  if (std::fclose(out) != 0) warnings.push_back(cannot_write(path));
}

// CODA: one index for all chains (each scalar a block of n lines), one chain
// file per chain.
void write_coda(const std::vector<std::string>& names, std::span<ChainRecord* const> records,
                std::vector<std::string>& warnings) {
  const int64_t n = records[0]->count;
  write_file("coda_index.txt", warnings, [&](std::FILE* out) {
    if (n > 0)
      for (size_t v = 0; v < names.size(); ++v)
        std::fprintf(out, "%s %lld %lld\n", names[v].c_str(), static_cast<long long>(v * n + 1),
                     static_cast<long long>((v + 1) * n));
  });
  for (ChainRecord* r : records) {
    write_file("coda_chain" + r->suffix + ".txt", warnings, [&](std::FILE* out) {
      char line[64];
      for (size_t v = 0; v < names.size(); ++v) {
        const std::vector<double> x = read_series(r->series[v], r->count);
        for (size_t s = 0; s < x.size(); ++s) {
          char* p = std::to_chars(line, line + 24, s + 1).ptr;
          *p++ = ' ';
          p = std::to_chars(p, p + 32, x[s]).ptr;
          *p++ = '\n';
          std::fwrite(line, 1, p - line, out);
        }
      }
    });
  }
}

// The rows of the posterior table: every scalar pooled over the chains.
std::string posterior_rows(const std::vector<std::string>& names,
                           std::span<ChainRecord* const> records) {
  const size_t nchains = records.size();
  std::string table;
  char line[512];
  for (size_t v = 0; v < names.size(); ++v) {
    std::vector<std::vector<double>> per_chain;
    std::vector<double> pooled;
    for (ChainRecord* r : records) {
      per_chain.push_back(read_series(r->series[v], r->count));
      pooled.insert(pooled.end(), per_chain.back().begin(), per_chain.back().end());
    }
    ParameterSummary s = summarize(pooled);
    double ess = s.ess;
    if (nchains > 1) {  // pooled chains: the sum of the chains' own sizes
      ess = 0.0;
      for (const auto& x : per_chain) ess += effective_sample_size(x);
    }
    std::snprintf(line, sizeof line, "%s %.10g %.10g %.10g %.10g %.10g %.1f %.3f", names[v].c_str(),
                  s.mean, s.sd, s.q025, s.q50, s.q975, ess, geweke_z(per_chain[0]));
    table += line;
    if (nchains > 1) {
      std::snprintf(line, sizeof line, " %.4f", split_rhat(per_chain));
      table += line;
    }
    table += '\n';
  }
  return table;
}

void write_posterior(const Model& m, const std::vector<std::string>& names,
                     std::span<ChainRecord* const> records, const FitSummary& fit,
                     std::vector<std::string>& warnings) {
  write_file("posterior", warnings, [&](std::FILE* out) {
    std::vector<int32_t> time(m.rec.time.begin() + 1, m.rec.time.end());
    std::vector<int32_t> event(m.rec.event.begin() + 1, m.rec.event.end());
    std::vector<double> predicted(fit.predicted.begin() + 1, fit.predicted.end());
    std::fprintf(out, "concordance %.6f\n", concordance_index(time, event, predicted));
    if (records[0]->count == 0) {
      std::fputs("no samples: the run has no iterations after burn-in\n", out);
      return;
    }
    std::fputs(records.size() > 1 ? "name mean sd q2.5 q50 q97.5 ess geweke_z rhat\n"
                                  : "name mean sd q2.5 q50 q97.5 ess geweke_z\n",
               out);
    std::fputs(posterior_rows(names, records).c_str(), out);
  });
}

// Solutions: the means the summaries used, pooled over the chains.
void write_solutions(const Model& m, std::span<const Chain* const> chains,
                     std::span<ChainRecord* const> records, std::vector<std::string>& warnings) {
  const Config& cfg = m.cfg;
  const size_t nchains = records.size();
  write_file("solutions", warnings, [&](std::FILE* out) {
    std::fputs("kind effect level mean psd rcr reliability\n", out);
    if (records[0]->count == 0) return;
    int64_t total = 0;
    double vara_sum = 0.0;
    for (ChainRecord* r : records) {
      total += r->count;
      vara_sum += r->vara_sum;
    }
    const double vara_mean = vara_sum / static_cast<double>(total);
    auto moments = [&](int j, double& mean, double& sd) {
      mean = 0.0;
      double sq = 0.0;
      for (size_t ci = 0; ci < nchains; ++ci) {
        mean += chains[ci]->b2[j];
        sq += records[ci]->sum_sq[j];
      }
      mean /= static_cast<double>(nchains);
      sd = posterior_sd(sq, mean, total);
    };
    auto row = [&](const char* kind, int effect, int level, int j) {
      double mean, sd;
      moments(j, mean, sd);
      std::fprintf(out, "%s %d %d %.17g %.10g NA NA\n", kind, effect, level, mean, sd);
    };
    int j = 0;
    for (int k = 1; k <= cfg.nfix; ++k)
      for (int level = 2; level <= cfg.nlev[k] + 1; ++level) row("fixed", k, level, ++j);
    for (int k = 1; k <= cfg.ncov; ++k) {
      double mean, sd;
      moments(++j, mean, sd);
      std::fprintf(out, "covariate %d NA %.17g %.10g NA NA\n", k, mean, sd);
    }
    for (int k = 1; k <= cfg.nran; ++k)
      for (int level = 1; level <= cfg.nlev[cfg.nfix + k]; ++level) row("random", k, level, ++j);
    for (int a = 1; a <= cfg.nanim; ++a) {
      double mean, sd;
      moments(cfg.neff + a, mean, sd);
      double reliability = std::max(0.0, 1.0 - sd * sd / vara_mean);
      std::fprintf(out, "animal 1 %d %.17g %.10g %.10g %.6f\n", a, mean, sd, std::exp(mean),
                   reliability);
    }
  });
}

}  // namespace

std::vector<std::string> write_posterior_files(const Model& m, std::span<const Chain* const> chains,
                                               std::span<ChainRecord* const> records,
                                               const FitSummary& fit) {
  std::vector<std::string> warnings;
  for (ChainRecord* r : records)
    if (!r->samples) return warnings;  // already warned when opening
  for (ChainRecord* r : records)
    if (std::fflush(r->samples) != 0) warnings.push_back(cannot_write("samples" + r->suffix));
  const std::vector<std::string> names = scalar_names(m.cfg);
  write_coda(names, records, warnings);
  write_posterior(m, names, records, fit, warnings);
  write_solutions(m, chains, records, warnings);
  return warnings;
}

}  // namespace pwsurv
