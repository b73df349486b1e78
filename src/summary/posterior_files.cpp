#include "summary/posterior_files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <numbers>

#include "parallel/blocks.h"
#include "summary/posterior_stats.h"
#include "textio/files.h"

namespace pwsurv {

namespace {

Fault cannot_write(const std::string& path, int error) {
  return Fault{path, 0, std::string("cannot write the file: ") + std::strerror(error ? error : EIO),
               FaultKind::write};
}

// A posterior standard deviation from the sum of squares and the mean.
double posterior_sd(double sum_sq, double mean, int64_t n) {
  if (n < 2) return std::nan("");
  double var = (sum_sq / static_cast<double>(n) - mean * mean) * static_cast<double>(n) /
               static_cast<double>(n - 1);
  return std::sqrt(std::max(var, 0.0));
}

// The first n values of one scalar's scratch file; a file that holds fewer
// is a fault, never a shorter series.
std::optional<Fault> read_series(std::FILE* f, int64_t n, std::vector<double>& x) {
  x.assign(n, 0.0);
  std::rewind(f);
  const size_t got = n > 0 ? std::fread(x.data(), sizeof(double), n, f) : 0;
  if (got == static_cast<size_t>(n)) return std::nullopt;
  return Fault{"a scratch file of the samples", 0,
               "holds " + std::to_string(got) + " of the " + std::to_string(n) +
                   " values written to it" +
                   (std::ferror(f) ? std::string(": ") + std::strerror(errno) : std::string()),
               FaultKind::write};
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string in_folder(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

bool is_result_file_name(const std::string& name) {
  const std::string_view n = name;
  if (n == "sortida" || n == "samples" || n == "coda_index.txt" || n == "coda_chain.txt" ||
      n == "solutions" || n == "posterior")
    return true;
  if (n.starts_with("samples") && all_digits(n.substr(7))) return true;
  return n.starts_with("coda_chain") && n.ends_with(".txt") && n.size() > 14 &&
         all_digits(n.substr(10, n.size() - 14));
}

void remove_earlier_results(const std::string& folder) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return;
  std::vector<std::string> old;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    struct stat st;
    const std::string path = in_folder(folder, name);
    if (name != "sortida" && is_result_file_name(name) && ::lstat(path.c_str(), &st) == 0 &&
        S_ISREG(st.st_mode))
      old.push_back(path);
  }
  ::closedir(dir);
  for (const std::string& path : old) ::unlink(path.c_str());
}

std::vector<std::string> scalar_names(const Config& cfg) {
  std::vector<std::string> names{"rho", "lambda"};
  for (int k = 2; k <= cfg.nchg + 1; ++k) names.push_back("rhop[" + std::to_string(k) + "]");
  for (int k = 2; k <= cfg.nchg + 1; ++k) names.push_back("tau[" + std::to_string(k) + "]");
  names.push_back("vara");
  for (int k = 1; k <= cfg.nran; ++k) names.push_back("varr[" + std::to_string(k) + "]");
  names.push_back("loglik");
  names.push_back("h2");
  // pwsurv-adaptive's time-dependent parameters, when it fits them: the
  // random effects' variances, then every level (less the fixed effects'
  // reference levels) and coefficient.
  if (cfg.ntdpar > 0) {
    for (int k = 1; k <= cfg.ntdr; ++k) names.push_back("tdvarr[" + std::to_string(k) + "]");
    const std::vector<std::string> td = timedep_parameter_names(cfg);
    for (int p = 1; p <= cfg.ntdpar; ++p)
      if (!td[p].ends_with("][1]") || !td[p].starts_with("tdfixed")) names.push_back(td[p]);
  }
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
  for (int k = 1; k < static_cast<int>(c.tdvarr.size()); ++k) varr_sum += c.tdvarr[k];
  out.push_back(c.loglik);
  // Heritability on the log-hazard scale: the residual of the extreme-value
  // distribution has variance pi^2 / 6.
  out.push_back(c.vara / (c.vara + varr_sum + std::numbers::pi * std::numbers::pi / 6.0));
  if (cfg.ntdpar > 0) {
    for (int k = 1; k <= cfg.ntdr; ++k) out.push_back(c.tdvarr[k]);
    int32_t reference = 1;  // level 1 of each fixed effect in turn
    int e = 1;
    for (int p = 1; p <= cfg.ntdpar; ++p) {
      if (e <= cfg.ntdf && p == reference) {
        reference += cfg.ntdlev[e++];
        continue;
      }
      out.push_back(c.td[p]);
    }
  }
}

ChainRecord::~ChainRecord() {
  if (samples) std::fclose(samples);
  for (std::FILE* f : series)
    if (f) std::fclose(f);
}

namespace {

void close_on_fault(ChainRecord& r, Fault fault) {
  if (!r.fault) r.fault = std::move(fault);
  r.open = false;
}

}  // namespace

std::optional<Fault> open_chain_record(const Config& cfg, const std::string& folder,
                                       const std::string& suffix, ChainRecord& r) {
  r.suffix = suffix;
  r.folder = folder;
  const std::string path = in_folder(folder, "samples" + suffix);
  // A record that cannot be opened whole leaves no samples file behind.
  auto give_up = [&](Fault f) {
    if (r.samples) {
      std::fclose(r.samples);
      r.samples = nullptr;
      std::remove(path.c_str());
    }
    for (std::FILE* s : r.series) std::fclose(s);
    r.series.clear();
    return f;
  };
  r.samples = std::fopen(path.c_str(), "w");
  if (!r.samples) return cannot_write(path, errno);
  std::setvbuf(r.samples, r.buffer, _IOFBF, sizeof r.buffer);
  std::string header = "iteration";
  const std::vector<std::string> names = scalar_names(cfg);
  for (const std::string& n : names) header += " " + n;
  header += '\n';
  if (std::fwrite(header.data(), 1, header.size(), r.samples) != header.size())
    return give_up(cannot_write(path, errno));
  for (size_t v = 0; v < names.size(); ++v) {
    std::FILE* f = std::tmpfile();
    if (!f)
      return give_up(Fault{"a scratch file for the samples", 0,
                           std::string("cannot be created: ") + std::strerror(errno) +
                               "; the run needs one per sampled scalar (" +
                               std::to_string(names.size()) + ") and chain",
                           FaultKind::write});
    r.series.push_back(f);
  }
  r.sum.assign(cfg.neff + cfg.nanim + cfg.ntdpar + 1, 0.0);
  r.sum_sq.assign(cfg.neff + cfg.nanim + cfg.ntdpar + 1, 0.0);
  r.open = true;
  return std::nullopt;
}

bool record_sample(const Config& cfg, const Chain& c, ChainRecord& r, Workers* workers) {
  if (!r.open) return false;
  ++r.count;
  scalar_values(cfg, c, r.values);
  // The shortest text that reads back as the same double.
  char line[64 * 64];
  bool ok = true;
  char* p = std::to_chars(line, line + 32, r.count).ptr;
  for (size_t v = 0; v < r.values.size(); ++v) {
    if (p + 40 > line + sizeof line) {
      ok = ok && std::fwrite(line, 1, p - line, r.samples) == static_cast<size_t>(p - line);
      p = line;
    }
    *p++ = ' ';
    p = std::to_chars(p, p + 32, r.values[v]).ptr;
    if (std::fwrite(&r.values[v], sizeof(double), 1, r.series[v]) != 1) {
      close_on_fault(
          r, Fault{"a scratch file of the samples", 0,
                   std::string("cannot be written: ") + std::strerror(errno), FaultKind::write});
      return false;
    }
  }
  *p++ = '\n';
  ok = ok && std::fwrite(line, 1, p - line, r.samples) == static_cast<size_t>(p - line);
  if (!ok) {
    close_on_fault(r, cannot_write(in_folder(r.folder, "samples" + r.suffix), errno));
    return false;
  }
  const int n = cfg.neff + cfg.nanim;
  blocked_for(workers, 1, int64_t{n} + 1, [&](int64_t lo, int64_t hi) {
    for (int64_t j = lo; j < hi; ++j) {
      r.sum[j] += c.b[j];
      r.sum_sq[j] += c.b[j] * c.b[j];
    }
  });
  for (int p = 1; p <= cfg.ntdpar; ++p) {
    r.sum[n + p] += c.td[p];
    r.sum_sq[n + p] += c.td[p] * c.td[p];
  }
  r.vara_sum += c.vara;
  return true;
}

namespace {

// Writes through `out`, remembering the first failure: the file's writer
// returns ok() and write_whole_file() keeps the file only when it holds.
struct Writer {
  std::FILE* out;
  bool ok = true;
  void put(const char* data, size_t n) {
    if (ok && std::fwrite(data, 1, n, out) != n) ok = false;
  }
  void put(std::string_view s) { put(s.data(), s.size()); }
  template <class... Args>
  void print(const char* format, Args... args) {
    if (ok && std::fprintf(out, format, args...) < 0) ok = false;
  }
};

// The samples every pooled summary uses: as many per chain as the shortest
// chain has (the chains of a stopped run may have stopped a few iterations
// apart).
int64_t common_count(std::span<ChainRecord* const> records) {
  int64_t n = records[0]->count;
  for (ChainRecord* r : records) n = std::min(n, r->count);
  return n;
}

// One scalar's draws in every chain.
std::optional<Fault> read_scalar(std::span<ChainRecord* const> records, size_t v, int64_t n,
                                 std::vector<std::vector<double>>& per_chain) {
  per_chain.resize(records.size());
  for (size_t ci = 0; ci < records.size(); ++ci)
    if (auto f = read_series(records[ci]->series[v], n, per_chain[ci])) return f;
  return std::nullopt;
}

// CODA: one index for all chains (each scalar a block of n lines), one chain
// file per chain.
std::optional<Fault> write_coda(const std::vector<std::string>& names,
                                std::span<ChainRecord* const> records, int64_t n) {
  const std::string& folder = records[0]->folder;
  if (auto f = write_whole_file(in_folder(folder, "coda_index.txt"), [&](std::FILE* out) {
        Writer w{out};
        if (n > 0)
          for (size_t v = 0; v < names.size(); ++v)
            w.print("%s %lld %lld\n", names[v].c_str(), static_cast<long long>(v * n + 1),
                    static_cast<long long>((v + 1) * n));
        return w.ok;
      }))
    return f;
  for (ChainRecord* r : records) {
    std::optional<Fault> scratch;
    auto f =
        write_whole_file(in_folder(folder, "coda_chain" + r->suffix + ".txt"), [&](std::FILE* out) {
          Writer w{out};
          char line[64];
          std::vector<double> x;
          for (size_t v = 0; v < names.size() && w.ok; ++v) {
            if ((scratch = read_series(r->series[v], n, x))) return false;
            for (size_t s = 0; s < x.size(); ++s) {
              char* p = std::to_chars(line, line + 24, s + 1).ptr;
              *p++ = ' ';
              p = std::to_chars(p, p + 32, x[s]).ptr;
              *p++ = '\n';
              w.put(line, p - line);
            }
          }
          return w.ok;
        });
    if (scratch) return scratch;
    if (f) return f;
  }
  return std::nullopt;
}

// A scalar whose chains say too little, for the warning at the end.
struct Weak {
  std::string name;
  double value;
};

// One warning line naming the worst few of the weak scalars.
std::string weak_scalars(std::vector<Weak> weak, bool worst_is_high, const std::string& what,
                         const std::string& advice) {
  std::sort(weak.begin(), weak.end(), [&](const Weak& a, const Weak& b) {
    if (std::isnan(a.value) != std::isnan(b.value)) return std::isnan(a.value);
    return worst_is_high ? a.value > b.value : a.value < b.value;
  });
  std::string s = std::to_string(weak.size()) +
                  (weak.size() > 1 ? " scalars have " : " scalar has ") + what + ": ";
  const size_t shown = std::min<size_t>(weak.size(), 3);
  char buf[64];
  for (size_t k = 0; k < shown; ++k) {
    std::snprintf(buf, sizeof buf, worst_is_high ? "%.3f" : "%.1f", weak[k].value);
    s += (k == 0                                   ? ""
          : k + 1 == shown && shown == weak.size() ? " and "
                                                   : ", ") +
         weak[k].name + " (" + buf + ")";
  }
  if (weak.size() > shown) s += " and " + std::to_string(weak.size() - shown) + " more";
  return s + "; " + advice;
}

// The rows of the posterior table: every scalar pooled over the chains; the
// scalars with too few effective samples (one chain) or an R-hat too high
// (several) go to `weak`.
std::optional<Fault> posterior_rows(const std::vector<std::string>& names,
                                    std::span<ChainRecord* const> records, int64_t n,
                                    std::string& table, std::vector<Weak>& weak) {
  const size_t nchains = records.size();
  char line[512];
  std::vector<std::vector<double>> per_chain;
  for (size_t v = 0; v < names.size(); ++v) {
    if (auto f = read_scalar(records, v, n, per_chain)) return f;
    std::vector<double> pooled;
    for (const auto& x : per_chain) pooled.insert(pooled.end(), x.begin(), x.end());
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
      const double rhat = split_rhat(per_chain);
      std::snprintf(line, sizeof line, " %.4f", rhat);
      table += line;
      if (!(rhat <= kRhatLimit)) weak.push_back({names[v], rhat});
    } else if (!(ess >= kEssLeast)) {
      weak.push_back({names[v], ess});
    }
    table += '\n';
  }
  return std::nullopt;
}

std::optional<Fault> write_posterior(const Model& m, const std::vector<std::string>& names,
                                     std::span<ChainRecord* const> records, int64_t n,
                                     const FitSummary* fit, const RunEnd& end,
                                     std::vector<Weak>& weak) {
  std::string table;
  if (n > 0)
    if (auto f = posterior_rows(names, records, n, table, weak)) return f;
  return write_whole_file(in_folder(records[0]->folder, "posterior"), [&](std::FILE* out) {
    Writer w{out};
    double concordance = std::nan("");
    if (fit) {
      std::vector<int32_t> time(m.rec.time.begin() + 1, m.rec.time.end());
      std::vector<int32_t> event(m.rec.event.begin() + 1, m.rec.event.end());
      std::vector<double> predicted(fit->predicted.begin() + 1, fit->predicted.end());
      concordance = concordance_index(time, event, predicted);
    }
    w.print("concordance %.6f\n", concordance);
    if (n == 0) {
      w.put(end.stopped ? "no samples: the run was stopped before the end of burn-in\n"
                        : "no samples: the run has no iterations after burn-in\n");
    } else {
      w.put(records.size() > 1 ? "name mean sd q2.5 q50 q97.5 ess geweke_z rhat\n"
                               : "name mean sd q2.5 q50 q97.5 ess geweke_z\n");
      w.put(table);
    }
    if (end.stopped)
      w.print(
          "# the run was stopped at iteration %lld of %lld; these summaries hold the %lld "
          "samples after burn-in drawn before the stop\n",
          static_cast<long long>(end.last_iter), static_cast<long long>(end.total_iter),
          static_cast<long long>(n * static_cast<int64_t>(records.size())));
    return w.ok;
  });
}

// Solutions: the means the summaries used (those of the samples drawn, for a
// stopped run), pooled over the chains.
std::optional<Fault> write_solutions(const Model& m, std::span<const Chain* const> chains,
                                     std::span<ChainRecord* const> records, const RunEnd& end,
                                     std::span<const int32_t> index_base) {
  const Config& cfg = m.cfg;
  const size_t nchains = records.size();
  return write_whole_file(in_folder(records[0]->folder, "solutions"), [&](std::FILE* out) {
    Writer w{out};
    w.put("kind effect level mean psd rcr reliability index\n");
    int64_t total = 0;
    double vara_sum = 0.0;
    for (ChainRecord* r : records) {
      total += r->count;
      vara_sum += r->vara_sum;
    }
    if (total == 0) return w.ok;
    const double vara_mean = vara_sum / static_cast<double>(total);
    auto moments = [&](int j, double& mean, double& sd) {
      mean = 0.0;
      double sq = 0.0;
      if (end.stopped) {
        for (size_t ci = 0; ci < nchains; ++ci) mean += records[ci]->sum[j];
        mean /= static_cast<double>(total);
      } else {
        const int n = cfg.neff + cfg.nanim;
        for (size_t ci = 0; ci < nchains; ++ci)
          mean += j <= n ? chains[ci]->b_mean[j] : chains[ci]->td_mean[j - n];
        mean /= static_cast<double>(nchains);
      }
      for (size_t ci = 0; ci < nchains; ++ci) sq += records[ci]->sum_sq[j];
      sd = posterior_sd(sq, mean, total);
    };
    auto row = [&](const char* kind, int effect, int level, int j) {
      double mean, sd;
      moments(j, mean, sd);
      w.print("%s %d %d %.17g %.10g NA NA NA\n", kind, effect, level, mean, sd);
    };
    int j = 0;
    for (int k = 1; k <= cfg.nfix; ++k)
      for (int level = 2; level <= cfg.nlev[k]; ++level) row("fixed", k, level, ++j);
    for (int k = 1; k <= cfg.ncov; ++k) {
      double mean, sd;
      moments(++j, mean, sd);
      w.print("covariate %d NA %.17g %.10g NA NA NA\n", k, mean, sd);
    }
    for (int k = 1; k <= cfg.nran; ++k)
      for (int level = 1; level <= cfg.nlev[cfg.nfix + k]; ++level) row("random", k, level, ++j);
    // pwsurv-adaptive's time-dependent effects, after the animals' sums; a
    // fixed effect's level 1 is its reference (0).
    if (cfg.ntdpar > 0) {
      int p = cfg.neff + cfg.nanim;
      for (int e = 1; e <= cfg.ntdf; ++e) {
        ++p;
        for (int level = 2; level <= cfg.ntdlev[e]; ++level) row("tdfixed", e, level, ++p);
      }
      for (int k = 1; k <= cfg.ntdc; ++k) {
        double mean, sd;
        moments(++p, mean, sd);
        w.print("tdcovariate %d NA %.17g %.10g NA NA NA\n", k, mean, sd);
      }
      for (int k = 1; k <= cfg.ntdr; ++k)
        for (int level = 1; level <= cfg.ntdlev[cfg.ntdf + k]; ++level)
          row("tdrandom", k, level, ++p);
    }
    // The breeders' index: 100 at the mean of the base's animals (those with
    // records unless the run names others), 10 points per genetic standard
    // deviation, higher for a lower culling risk.
    double base = 0.0;
    int64_t in_base = 0;
    auto add_to_base = [&](int a) {
      double mean, sd;
      moments(cfg.neff + a, mean, sd);
      base += mean;
      ++in_base;
    };
    if (index_base.empty()) {
      for (int a = 1; a <= cfg.nanim; ++a)
        if (m.rec.loc[a] != 0) add_to_base(a);
    } else {
      for (int32_t a : index_base) add_to_base(a);
    }
    base /= static_cast<double>(std::max<int64_t>(in_base, 1));
    const double genetic_sd = std::sqrt(vara_mean);
    char reliability[32], index[32];
    for (int a = 1; a <= cfg.nanim && w.ok; ++a) {
      double mean, sd;
      moments(cfg.neff + a, mean, sd);
      const double points = 100.0 - 10.0 * (mean - base) / genetic_sd;
      if (std::isfinite(points))
        std::snprintf(index, sizeof index, "%.2f", points);
      else
        std::snprintf(index, sizeof index, "NA");
      // With a single sample there is no spread, and so no reliability.
      if (std::isnan(sd))
        std::snprintf(reliability, sizeof reliability, "NA");
      else
        std::snprintf(reliability, sizeof reliability, "%.6f",
                      std::max(0.0, 1.0 - sd * sd / vara_mean));
      w.print("animal 1 %d %.17g %.10g %.10g %s %s\n", a, mean, sd, std::exp(mean), reliability,
              index);
    }
    return w.ok;
  });
}

}  // namespace

std::optional<Fault> read_index_base(const TextSource& src, int32_t nanim,
                                     std::vector<int32_t>& animals) {
  animals.clear();
  std::vector<char> seen(static_cast<size_t>(nanim) + 1, 0);
  int line = 1;
  size_t p = 0;
  const std::string& t = src.text;
  while (p < t.size()) {
    const char ch = t[p];
    if (ch == '\n') ++line;
    if (ch == ' ' || ch == '\t' || ch == ',' || ch == '\r' || ch == '\n') {
      ++p;
      continue;
    }
    size_t end = p;
    while (end < t.size() && t[end] != ' ' && t[end] != '\t' && t[end] != ',' && t[end] != '\r' &&
           t[end] != '\n')
      ++end;
    const std::string_view token(t.data() + p, end - p);
    int32_t a = 0;
    if (parse_int32(token, a) != ParseResult::ok || a < 1 || a > nanim)
      return Fault{src.name, line,
                   "an animal of the index base must be a code in 1.." + std::to_string(nanim) +
                       ", found " + quote_visibly(token)};
    if (seen[a]) return Fault{src.name, line, "animal " + std::to_string(a) + " is listed twice"};
    seen[a] = 1;
    animals.push_back(a);
    p = end;
  }
  if (animals.empty()) return Fault{src.name, 0, "the index base lists no animal"};
  return std::nullopt;
}

std::optional<Fault> write_posterior_files(const Model& m, std::span<const Chain* const> chains,
                                           std::span<ChainRecord* const> records,
                                           const FitSummary* fit, const RunEnd& end,
                                           std::vector<std::string>& warnings,
                                           std::span<const int32_t> index_base) {
  for (ChainRecord* r : records) {
    if (!r->open) return r->fault;
    if (std::fflush(r->samples) != 0 || std::ferror(r->samples))
      return cannot_write(in_folder(r->folder, "samples" + r->suffix), errno);
  }
  const std::vector<std::string> names = scalar_names(m.cfg);
  const int64_t n = common_count(records);
  if (auto f = write_coda(names, records, n)) return f;
  std::vector<Weak> weak;
  if (auto f = write_posterior(m, names, records, n, fit, end, weak)) return f;
  if (auto f = write_solutions(m, chains, records, end, index_base)) return f;
  if (!weak.empty()) {
    if (records.size() > 1)
      warnings.push_back(weak_scalars(
          weak, true, "an R-hat above 1.01 (see posterior)",
          "the chains have not reached the same distribution: run longer (more burn-in and "
          "iterations), and if one chain sits apart from the others, compare them in the report"));
    else
      warnings.push_back(weak_scalars(
          weak, false, "an effective sample size under 100 (see posterior)",
          end.adaptive ? "the chain is too short to trust their summaries: run more iterations "
                         "after burn-in, and more chains"
                       : "the chain is too short to trust their summaries: run more iterations "
                         "after burn-in, or use pwsurv-adaptive, which mixes much faster"));
  }
  return std::nullopt;
}

}  // namespace pwsurv
