/*
 * Decides by name alone which files count as a run's results, and clears old ones from a folder.
 * remove_earlier_results takes as candidates the entries is_result_file_name accepts, apart from
 * sortida, and keeps going silently when the folder cannot be opened or a file cannot be removed.
 */
#include "summary/result_names.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <vector>

namespace pwsurv {

namespace {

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
  // The fixed parts take 10 + 4 characters, so a size above 14 leaves room for a number and keeps
  // the subtraction from wrapping: "coda_chain12.txt" has 16, and the 2 from position 10 are "12".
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
  // Deleting waits until the listing is finished, so the directory does not change while it is
  // being read.
  for (const std::string& path : old) ::unlink(path.c_str());
}

}  // namespace pwsurv
