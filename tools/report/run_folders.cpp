// What pwsurv-report finds in a run folder: whether a run is still going in
// it, which chain files its run left (and whether they are all there), and
// the check that the page replaces no file of a run.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>

#include "report_run.h"
#include "summary/result_names.h"
#include "textio/run_lock.h"

namespace pwsurv::report_run {

namespace fs = std::filesystem;

bool same_file(const std::string& output, const std::string& input) {
  std::error_code ec;
  if (fs::exists(output, ec) && fs::exists(input, ec)) {
    const bool same = fs::equivalent(output, input, ec);
    return same && !ec;
  }
  std::error_code ec_out, ec_in;
  fs::path a = fs::weakly_canonical(fs::absolute(output, ec_out), ec_out);
  fs::path b = fs::weakly_canonical(fs::absolute(input, ec_in), ec_in);
  if (ec_out || ec_in) {  // a folder on the way cannot be searched: compare the paths as written
    a = fs::absolute(output, ec).lexically_normal();
    b = fs::absolute(input, ec).lexically_normal();
  }
  return a == b;
}

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::optional<Fault> read_file(const std::string& name, std::string& text) {
  text.clear();
  auto fault = [&](const std::string& why) { return Fault{name, 0, "cannot be read: " + why}; };
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fault(std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fault(std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return fault(std::strerror(EISDIR));
  const bool regular = S_ISREG(st.st_mode);
  // The whole file at once: memory that runs out throws here, and is never
  // taken for a file that ends early.
  if (regular) text.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fault(std::strerror(errno));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  if (regular && text.size() < static_cast<size_t>(st.st_size))
    return fault("read " + std::to_string(text.size()) + " of its " + std::to_string(st.st_size) +
                 " bytes (the file was cut short while it was read)");
  return std::nullopt;
}

std::string fault_text(const Fault& f) {
  if (f.file.empty()) return f.message;
  std::string text = visible_text(f.file);
  if (f.line > 0) text += ", line " + std::to_string(f.line);
  return text + ": " + f.message;
}

Fault expected(Fault f, const std::string& what) {
  f.message += "; expected " + what;
  return f;
}

namespace {

// A path made absolute and free of links, "." and "..", as far as it exists.
fs::path resolved(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(path.empty() ? "." : path, ec), ec);
  if (ec) p = fs::absolute(path.empty() ? "." : path, ec).lexically_normal();
  return p;
}

// The chain number K of "samplesK" or "coda_chainK.txt", 0 for any other name
// (and for K written with a leading zero, which no run writes).
int64_t chain_number(const std::string& name) {
  std::string_view digits;
  if (name.starts_with("samples")) {
    digits = std::string_view(name).substr(7);
  } else if (name.starts_with("coda_chain") && name.ends_with(".txt") && name.size() > 14) {
    digits = std::string_view(name).substr(10, name.size() - 14);
  } else {
    return 0;
  }
  int64_t k = 0;
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), k);
  if (digits.empty() || digits[0] == '0' || r.ec != std::errc() ||
      r.ptr != digits.data() + digits.size())
    return 0;
  return k;
}

}  // namespace

std::optional<Fault> check_no_run_going(const std::vector<std::string>& folders) {
  std::vector<fs::path> seen;
  for (const std::string& folder : folders) {
    const fs::path where = resolved(folder);
    if (std::find(seen.begin(), seen.end(), where) != seen.end()) continue;
    seen.push_back(where);
    const std::string sortida = in_folder(folder, "sortida");
    if (auto who = run_in_progress(sortida))
      return Fault{sortida, 0,
                   *who + " is still writing this folder; wait for it to end, then make the report",
                   FaultKind::busy};
  }
  return std::nullopt;
}

std::optional<Fault> run_files_of(const std::string& folder, RunChains& run) {
  run.index_file = in_folder(folder, "coda_index.txt");
  run.chain_files.clear();
  // The highest chain number of the folder's files, and the file that has it.
  int64_t chains = 0;
  std::string numbered;
  bool samples = false;  // the folder holds a samples file of some chain
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(folder.empty() ? "." : folder, ec)) {
    const std::string name = e.path().filename().string();
    const int64_t k = chain_number(name);
    if (name == "samples" || (name.starts_with("samples") && k > 0)) samples = true;
    if (k > chains) {
      chains = k;
      numbered = name;
    }
  }
  if (samples && !exists(run.index_file))
    return Fault{
        run.index_file, 0,
        "is missing, though the folder holds the samples of a run; " + std::string(kUnfinished)};
  if (chains > 0) {
    for (int64_t k = 1; k <= chains; ++k) {
      const std::string file = in_folder(folder, "coda_chain" + std::to_string(k) + ".txt");
      if (!exists(file))
        return Fault{file, 0,
                     "is missing, though the folder holds " + numbered + " of a run of " +
                         std::to_string(chains) + " chains; " + kUnfinished};
      run.chain_files.push_back(file);
    }
    return std::nullopt;
  }
  const std::string single = in_folder(folder, "coda_chain.txt");
  if ((samples || exists(run.index_file)) && !exists(single))
    return Fault{single, 0,
                 std::string("is missing, though the folder holds ") +
                     (samples ? "the samples of a run; " : "coda_index.txt; ") + kUnfinished};
  // A posterior table with R-hat pools several chains: this folder's single
  // chain file cannot be all of that run.
  const std::string posterior = in_folder(folder, "posterior");
  std::string text;
  PosteriorTable table;
  if (exists(posterior) && !read_file(posterior, text) &&
      !parse_posterior(text, posterior, table)) {
    if (table.has_rhat)
      return Fault{posterior, 0,
                   "has an R-hat column, so its run had several chains, but the folder holds no "
                   "coda_chain1.txt, coda_chain2.txt, ...; " +
                       std::string(kUnfinished)};
    if (table.run && table.run->chains > 1)
      return Fault{posterior, 1,
                   "names a run of " + std::to_string(table.run->chains) +
                       " chains, but the folder holds no coda_chain1.txt, coda_chain2.txt, ...; " +
                       kUnfinished};
  }
  run.chain_files.push_back(single);
  return std::nullopt;
}

std::optional<Fault> check_same_priors(const std::vector<std::string>& folders) {
  if (folders.size() < 2) return std::nullopt;
  std::string first_folder, first_text;
  bool first_named = false, seen = false;
  for (const std::string& folder : folders) {
    const std::string posterior = in_folder(folder, "posterior");
    std::string text;
    PosteriorTable table;
    // A folder without a readable posterior (a run stopped before it) says
    // nothing of its priors; a bad one is the posterior stage's to report.
    if (!exists(posterior) || read_file(posterior, text) || parse_posterior(text, posterior, table))
      continue;
    const std::string priors = table.priors_named ? priors_text(table.priors) : "";
    if (!seen) {
      seen = true;
      first_folder = folder;
      first_text = priors;
      first_named = table.priors_named;
      continue;
    }
    if (priors == first_text) continue;
    // The first group whose line differs.
    std::string line = "(none named)", first_line = "(none named)";
    for (size_t a = 0, b = 0; a < priors.size() || b < first_text.size();) {
      const size_t ea = priors.find('\n', a), eb = first_text.find('\n', b);
      const std::string la = a < priors.size() ? priors.substr(a, ea - a) : "";
      const std::string lb = b < first_text.size() ? first_text.substr(b, eb - b) : "";
      if (la != lb) {
        if (!la.empty()) line = "\"" + la + "\"";
        if (!lb.empty()) first_line = "\"" + lb + "\"";
        break;
      }
      a = ea == std::string::npos ? priors.size() : ea + 1;
      b = eb == std::string::npos ? first_text.size() : eb + 1;
    }
    if (!first_named || !table.priors_named) {
      line = table.priors_named ? "its own" : "none";
      first_line = first_named ? "its own" : "none";
    }
    return Fault{posterior, 0,
                 "names other priors than " + in_folder(first_folder, "posterior") + " (" + line +
                     " against " + first_line +
                     "): chains sampled under different priors have different posteriors, and "
                     "pooling them describes neither; report each run alone"};
  }
  return std::nullopt;
}

std::optional<Fault> read_run(RunChains& run) {
  std::string text;
  std::vector<CodaIndexEntry> index;
  if (auto f = read_file(run.index_file, text)) return expected(*f, "the CODA index file of a run");
  if (auto f = parse_coda_index(text, run.index_file, index)) return f;
  for (const std::string& file : run.chain_files) {
    CodaChain chain;
    if (auto f = read_file(file, text))
      return expected(*f,
                      "the CODA chain file of a run (coda_chain.txt, or coda_chain1.txt, "
                      "coda_chain2.txt, ... for several chains)");
    if (auto f = parse_coda_chain(text, file, chain)) return f;
    std::string().swap(text);
    run.chains.emplace_back();
    if (auto f = split_chain(index, chain, run.index_file, file, run.chains.back())) return f;
  }
  return std::nullopt;
}

std::optional<Fault> check_out(const std::string& out, const std::vector<Guarded>& guarded,
                               const std::vector<std::string>& run_folders) {
  for (const Guarded& g : guarded)
    if (same_file(out, g.path))
      return Fault{out, 0,
                   "--out: is the same file as " + g.what + " " + visible_text(g.path) +
                       (g.read ? ", which the report reads" : ", an input of the run") +
                       "; expected another output file"};
  // A file that a run writes in its folder, by its place (the page would be
  // removed or overwritten by the next run, or replace a result), or by
  // another name of one that exists (a link).
  const fs::path target = resolved(out);
  std::error_code ec;
  const bool out_exists = fs::exists(out, ec);
  for (const std::string& folder : run_folders) {
    const fs::path where = resolved(folder);
    std::string result;
    if (target.parent_path() == where && is_result_file_name(target.filename().string())) {
      result = target.filename().string();
    } else if (out_exists) {
      for (const fs::directory_entry& e :
           fs::directory_iterator(folder.empty() ? "." : folder, ec)) {
        std::error_code same;
        if (is_result_file_name(e.path().filename().string()) &&
            fs::equivalent(out, e.path(), same) && !same) {
          result = e.path().filename().string();
          break;
        }
      }
    }
    if (!result.empty())
      return Fault{out, 0,
                   "--out: names " + visible_text(in_folder(folder, result)) +
                       ", one of the files a run writes in the run folder " +
                       visible_text(folder.empty() ? "." : folder) +
                       "; expected another output file"};
  }
  // A result's name in any other folder that holds a run (its sortida is
  // there, as every run leaves it): the page would replace that run's result.
  if (is_result_file_name(target.filename().string())) {
    const fs::path sortida = target.parent_path() / "sortida";
    if (fs::exists(sortida, ec))
      return Fault{out, 0,
                   "--out: names " + visible_text(target.filename().string()) +
                       ", one of the files a run writes, in a folder that holds a run (" +
                       visible_text(sortida.string()) + " is there); expected another output file"};
  }
  return std::nullopt;
}

}  // namespace pwsurv::report_run
