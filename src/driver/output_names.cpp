/*
 * Recognises the run's own files among paths and open descriptors, by name where a file may not
 * exist yet and by identity where it does. result_files makes the list for both refuse functions;
 * names_a_result_file asks is_result_file_name instead, so it does not depend on the number of
 * chains. The checks read file status and directory entries and change nothing.
 */
#include "driver/output_names.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "summary/result_names.h"

namespace pwsurv {

std::vector<std::string> result_files(const std::string& folder, size_t chains) {
  std::vector<std::string> names{"sortida", "coda_index.txt", "solutions", "posterior"};
  if (chains == 1) {
    names.push_back("samples");
    names.push_back("coda_chain.txt");
  } else {
    // Two chains give samples1, coda_chain1.txt, samples2 and coda_chain2.txt.
    for (size_t k = 1; k <= chains; ++k) {
      names.push_back("samples" + std::to_string(k));
      names.push_back("coda_chain" + std::to_string(k) + ".txt");
    }
  }
  for (std::string& n : names) n = in_folder(folder, n);
  return names;
}

bool names_a_result_file(const std::string& name, const std::string& out) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path p(name);
  const fs::path here = out.empty() ? fs::current_path(ec) : fs::path(out);
  // Only the parent is resolved, so the file itself need not exist: from the working directory
  // /w/run, ../run/solutions has the parent /w/run and matches the folder.
  const fs::path folder = fs::weakly_canonical(fs::absolute(p, ec).parent_path(), ec);
  if (!ec && folder == fs::weakly_canonical(fs::absolute(here, ec), ec) &&
      is_result_file_name(p.filename().string()))
    return true;
  if (!fs::exists(p, ec)) return false;
  // Catches a link under another name, such as data.txt hard-linked to solutions. A folder that
  // cannot be read yields no entries, and the answer is then false.
  for (const fs::directory_entry& e : fs::directory_iterator(here, ec)) {
    if (!is_result_file_name(e.path().filename().string())) continue;
    std::error_code same;
    if (fs::equivalent(p, e.path(), same)) return true;
  }
  return false;
}

std::optional<Fault> refuse_irregular_outputs(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    struct stat st;
    // stat follows links, so a link to a regular file passes, as does a name not there yet.
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) continue;
    const char* kind = S_ISDIR(st.st_mode)                          ? "a folder"
                       : S_ISFIFO(st.st_mode)                       ? "a FIFO"
                       : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                       : S_ISSOCK(st.st_mode)                       ? "a socket"
                                                                    : "not a regular file";
    struct stat link;
    const bool linked = ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    return Fault{path, 0,
                 std::string("is ") + (linked ? "a link to " : "") + kind +
                     ", where the run writes one of its results as a regular file; remove it, "
                     "or run in another folder",
                 FaultKind::write};
  }
  return std::nullopt;
}

std::optional<Fault> refuse_screen_into_results(const std::vector<std::string>& paths) {
  for (const auto& [fd, name] : {std::pair{1, "standard output"}, std::pair{2, "standard error"}}) {
    struct stat screen;
    if (::fstat(fd, &screen) != 0 || !S_ISREG(screen.st_mode)) continue;
    for (const std::string& path : paths) {
      struct stat st;
      // Device and inode together identify the file, whichever path the shell opened it by.
      if (::stat(path.c_str(), &st) == 0 && st.st_dev == screen.st_dev &&
          st.st_ino == screen.st_ino)
        return Fault{name, 0,
                     "is the file " + path +
                         ", which the run writes itself: send the screen to another file",
                     FaultKind::write};
    }
  }
  return std::nullopt;
}

}  // namespace pwsurv
