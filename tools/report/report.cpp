// The program pwsurv-report: its arguments, the files it reads, and the page
// written whole to the --out file.
#include "report.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>

namespace pwsurv {

// ---------------------------------------------------------------------------
// The program

namespace {

constexpr const char* kUsage =
    "usage: pwsurv-report [--index coda_index.txt] [--chain coda_chain.txt] "
    "[--posterior posterior] [--out report.html]";

bool read_file(const std::string& name, std::string& text) {
  std::error_code ec;
  if (std::filesystem::is_directory(name, ec)) return false;
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return false;
  text = ss.str();
  return true;
}

void report_fault(std::ostream& err, const Fault& f) {
  err << "pwsurv-report: " << visible_text(f.file);
  if (f.line > 0) err << ", line " << f.line;
  err << ": " << f.message << '\n';
}

// The reason of the last failed call, or a stand-in when the call set none.
std::string reason(int error) { return error != 0 ? std::strerror(error) : "write error"; }

std::optional<std::string> write_to(std::FILE* f, std::string_view text) {
  errno = 0;
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), f) != text.size())
    return reason(errno);
  if (std::fflush(f) != 0 || std::ferror(f)) return reason(errno);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> write_whole_file(const std::string& path, std::string_view text) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);  // follows a symlink
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    // A device or a pipe cannot be replaced by renaming; write to it directly.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return reason(errno);
    std::optional<std::string> failed = write_to(f, text);
    errno = 0;
    if (std::fclose(f) != 0 && !failed) failed = reason(errno);
    return failed;
  }
  // Through a symlink, the file it points to is replaced, not the link.
  fs::path target = path;
  if (fs::is_symlink(fs::symlink_status(target, ec))) {
    const fs::path resolved = fs::weakly_canonical(target, ec);
    if (!ec) target = resolved;
  }
  const std::string temporary = target.string() + ".tmp." + std::to_string(::getpid());
  std::FILE* f = std::fopen(temporary.c_str(), "wb");
  if (!f) return reason(errno);
  std::optional<std::string> failed = write_to(f, text);
  if (!failed && ::fsync(::fileno(f)) != 0 && errno != EINVAL) failed = reason(errno);
  errno = 0;
  if (std::fclose(f) != 0 && !failed) failed = reason(errno);
  if (!failed && fs::exists(status))  // keep the permissions of the file replaced
    fs::permissions(temporary, status.permissions(), ec);
  if (!failed && std::rename(temporary.c_str(), target.c_str()) != 0) failed = reason(errno);
  if (failed) std::remove(temporary.c_str());
  return failed;
}

bool same_file(const std::string& output, const std::string& input) {
  namespace fs = std::filesystem;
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

int run_report(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string index_file = "coda_index.txt", chain_file = "coda_chain.txt";
  std::string posterior_file = "posterior", out_file = "report.html";
  bool posterior_named = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string key = args[i], value;
    const size_t eq = key.find('=');
    bool has_value = false;
    if (key.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = key.substr(eq + 1);
      key = key.substr(0, eq);
      has_value = true;
    }
    if (key == "-h" || key == "--help") {
      out << kUsage << '\n';
      return 0;
    }
    std::string* target = key == "--index"       ? &index_file
                          : key == "--chain"     ? &chain_file
                          : key == "--posterior" ? &posterior_file
                          : key == "--out"       ? &out_file
                                                 : nullptr;
    if (!target) {
      err << "pwsurv-report: unknown argument \"" << visible_text(args[i]) << "\"; " << kUsage
          << '\n';
      return 2;
    }
    if (!has_value) {
      if (i + 1 >= args.size()) {
        err << "pwsurv-report: " << key << " needs a file name; " << kUsage << '\n';
        return 2;
      }
      value = args[++i];
    }
    *target = value;
    if (target == &posterior_file) posterior_named = true;
  }

  // The report must never replace a file it reads.
  {
    std::error_code ec;
    const bool posterior_read = posterior_named || std::filesystem::exists(posterior_file, ec);
    const std::pair<const std::string*, const char*> inputs[] = {
        {&index_file, "the CODA index"},
        {&chain_file, "the CODA chain"},
        {posterior_read ? &posterior_file : nullptr, "the posterior table"}};
    for (const auto& [input, what] : inputs)
      if (input && same_file(out_file, *input)) {
        report_fault(
            err, {out_file, 0,
                  "--out: is the same file as " + std::string(what) + " " + visible_text(*input) +
                      ", which the report reads; expected another output file"});
        return 2;
      }
  }

  std::string text;
  std::vector<CodaIndexEntry> index;
  if (!read_file(index_file, text)) {
    report_fault(err, {index_file, 0, "cannot be read; expected the CODA index file of a run"});
    return 2;
  }
  if (auto f = parse_coda_index(text, index_file, index)) {
    report_fault(err, *f);
    return 2;
  }
  CodaChain chain;
  if (!read_file(chain_file, text)) {
    report_fault(err, {chain_file, 0, "cannot be read; expected the CODA chain file of a run"});
    return 2;
  }
  if (auto f = parse_coda_chain(text, chain_file, chain)) {
    report_fault(err, *f);
    return 2;
  }
  std::string().swap(text);
  std::vector<ScalarDraws> scalars;
  if (auto f = split_chain(index, chain, index_file, chain_file, scalars)) {
    report_fault(err, *f);
    return 2;
  }
  chain = CodaChain{};

  std::optional<PosteriorTable> posterior;
  ReportSources sources{index_file, chain_file, ""};
  if (read_file(posterior_file, text)) {
    PosteriorTable p;
    if (auto f = parse_posterior(text, posterior_file, p)) {
      report_fault(err, *f);
      return 2;
    }
    posterior = std::move(p);
    sources.posterior_file = posterior_file;
  } else if (posterior_named) {
    report_fault(err, {posterior_file, 0, "cannot be read; expected the posterior table of a run"});
    return 2;
  }

  std::vector<std::string> warnings;
  const std::string page = build_report(scalars, posterior, sources, &warnings);
  for (const std::string& w : warnings) err << "pwsurv-report: warning: " << w << '\n';
  if (auto why = write_whole_file(out_file, page)) {
    report_fault(err, {out_file, 0, "cannot write: " + *why});
    return 3;
  }
  size_t with_draws = 0;
  for (const ScalarDraws& s : scalars) with_draws += s.value.empty() ? 0 : 1;
  out << "pwsurv-report: wrote " << out_file << " (" << scalars.size() << " scalars, " << with_draws
      << " with draws)\n";
  return 0;
}

}  // namespace pwsurv
