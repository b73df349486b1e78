// The names of the files a run writes, which the driver refuses as inputs and
// a new run clears away.
#include "summary/result_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "support/binaries.h"

namespace pwsurv {
namespace {

using namespace pwsurv::testing;

TEST(ResultNames, TheFilesOfARunOfAnyNumberOfChains) {
  for (const char* name :
       {"sortida", "samples", "samples1", "samples12", "coda_index.txt", "coda_chain.txt",
        "coda_chain3.txt", "coda_chain10.txt", "solutions", "posterior"})
    EXPECT_TRUE(is_result_file_name(name)) << name;
  for (const char* name :
       {"samples.txt", "samples1a", "samples-1", "coda_chain.txt.bak", "coda_chainX.txt",
        "coda_chain1.csv", "coda_index", "Posterior", "solutions2", "sortida1", "data.txt", ""})
    EXPECT_FALSE(is_result_file_name(name)) << name;
}

TEST(ResultNames, AnEarlierRunsRegularFilesGoButSortidaAndAnythingElseStays) {
  namespace fs = std::filesystem;
  ScratchFolder scratch;
  const fs::path dir = scratch.path();
  for (const char* f :
       {"sortida", "samples", "samples2", "coda_chain2.txt", "posterior", "data.txt"})
    write_file(dir / f, "x\n");
  fs::create_directory(dir / "solutions");  // not a regular file: the run's write says so
  fs::create_symlink("data.txt", dir / "coda_index.txt");
  remove_earlier_results(dir.string());
  for (const char* gone : {"samples", "samples2", "coda_chain2.txt", "posterior"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / gone))) << gone;
  for (const char* kept : {"sortida", "data.txt", "solutions", "coda_index.txt"})
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir / kept))) << kept;
}

TEST(InFolder, OneSlashBetweenTheFolderAndTheName) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "sortida"},
      {".", "sortida"},
      {"run", "run/sortida"},
      {"run/", "run/sortida"},
      {"/tmp/run", "/tmp/run/sortida"},
      {"./run", "./run/sortida"},
  };
  for (const auto& [folder, path] : cases) EXPECT_EQ(in_folder(folder, "sortida"), path) << folder;
}

}  // namespace
}  // namespace pwsurv
