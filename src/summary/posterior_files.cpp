#include "summary/posterior_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <numbers>

#include "parallel/blocks.h"
#include "summary/summary_files.h"
#include "textio/files.h"

namespace pwsurv {

namespace {

Fault cannot_write(const std::string& path, int error) {
  return Fault{path, 0, std::string("cannot write the file: ") + std::strerror(error ? error : EIO),
               FaultKind::write};
}

Fault not_regular(const std::string& path) {
  return Fault{path, 0, "cannot write the file: it is not a regular file", FaultKind::write};
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string in_folder(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder == ".") return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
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
}

namespace {

void close_on_fault(ChainRecord& r, Fault fault) {
  if (!r.fault) r.fault = std::move(fault);
  r.open = false;
}

// Opens `path` for writing from its start, a regular file or none: a name
// that is anything else (a pipe, a device, a folder, a link to one) is never
// opened for writing, nor waited on.
std::optional<Fault> open_regular(const std::string& path, std::FILE*& out) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return not_regular(path);
  // O_NONBLOCK: should a pipe take the name in the meantime, the open does
  // not wait for a reader, and the check below refuses it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return errno == ENXIO ? not_regular(path) : cannot_write(path, errno);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return not_regular(path);
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  out = ::fdopen(fd, "w");
  if (out) return std::nullopt;
  const int error = errno;
  ::close(fd);
  return cannot_write(path, error);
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
    return f;
  };
  if (auto f = open_regular(path, r.samples)) return f;
  std::setvbuf(r.samples, r.buffer, _IOFBF, sizeof r.buffer);
  std::string header = "iteration";
  const std::vector<std::string> names = scalar_names(cfg);
  for (const std::string& n : names) header += " " + n;
  header += '\n';
  if (std::fwrite(header.data(), 1, header.size(), r.samples) != header.size())
    return give_up(cannot_write(path, errno));
  if (auto f = open_scratch(names.size(), r.scratch)) return give_up(*f);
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
  }
  if (auto f = add_to_scratch(r.scratch, r.values)) {
    close_on_fault(r, *f);
    return false;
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

// The samples every pooled summary uses: as many per chain as the shortest
// chain has (the chains of a stopped run may have stopped a few iterations
// apart).
int64_t common_count(std::span<ChainRecord* const> records) {
  int64_t n = records[0]->count;
  for (ChainRecord* r : records) n = std::min(n, r->count);
  return n;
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
  SummaryInputs in;
  in.m = &m;
  in.chains = chains;
  in.records = records;
  in.names = scalar_names(m.cfg);
  in.n = common_count(records);
  in.fit = fit;
  in.end = end;
  in.index_base = index_base;
  std::optional<Fault> scratch;  // a series that could not be read back
  std::vector<ConvergenceCheck> checks;
  std::vector<WholeFile> files{coda_index_file(in)};
  for (const ChainRecord* r : records) files.push_back(coda_chain_file(in, *r, scratch));
  files.push_back(posterior_file(in, checks, scratch));
  files.push_back(solutions_file(in));
  const std::optional<Fault> fault = write_whole_files(files);
  if (scratch) return scratch;
  if (fault) return fault;
  for (std::string& w : convergence_warnings(checks, records.size(), in.n, end.adaptive))
    warnings.push_back(std::move(w));
  return std::nullopt;
}

}  // namespace pwsurv
