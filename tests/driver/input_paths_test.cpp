// Where each program opens the files a parameter file names.
#include "driver/input_paths.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/binaries.h"

namespace pwsurv {
namespace {

TEST(InputPaths, EachProgramPlacesANameByItsOwnRule) {
  testing::ScratchFolder dir;
  const std::string in = (dir.path() / "in").string();
  std::filesystem::create_directories(in);
  // A name padded to 20 with a comment after it: only its first 20
  // characters name a file.
  std::ofstream(in + "/ped.txt") << "1 0 0\n";
  const std::string padded = "ped.txt             the herd's pedigree";
  const std::string long_name = "pedigree_of_the_herd_2024.txt";
  struct Case {
    std::string name20, line, folder;
    bool open_limits;
    std::string path;
  };
  const Case cases[] = {
      {"data.txt            ", "data.txt", "", false, "data.txt"},
      {"data.txt            ", "data.txt", "run", false, "run/data.txt"},
      {long_name.substr(0, 20), long_name, "run", false, "run/pedigree_of_the_herd"},
      {long_name.substr(0, 20), long_name + " \t", in, true, in + "/" + long_name},
      {padded.substr(0, 20), padded, in, true, in + "/ped.txt"},   // only the 20 exist
      {padded.substr(0, 20), padded, in, false, in + "/ped.txt"},  // pwsurv's own reading
      {"/abs/data.txt       ", "/abs/data.txt", "run", false, "/abs/data.txt"},
      {"/abs/data.txt", "/abs/data.txt", in, true, "/abs/data.txt"},
      {"", "", in, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line + " in " + c.folder);
    EXPECT_EQ(input_path(c.name20, c.line, c.folder, c.open_limits), c.path);
  }
}

TEST(InputPaths, PwsurvLooksInItsFolderAndTheAdaptiveBesideTheParameterFile) {
  Config cfg;
  cfg.pedfile = "ped.txt             ";
  cfg.pedfile_line = {"ped.txt", 1};
  cfg.datfile = "data.txt            ";
  cfg.datfile_line = {"data.txt", 3};
  const InputPaths legacy = input_paths(cfg, "inputs/param.txt", false, "run");
  EXPECT_EQ(legacy.pedigree, "run/ped.txt");
  EXPECT_EQ(legacy.data, "run/data.txt");
  EXPECT_EQ(legacy.timedep, "");
  const InputPaths adaptive = input_paths(cfg, "inputs/param.txt", true, "run");
  EXPECT_EQ(adaptive.pedigree, "inputs/ped.txt");
  EXPECT_EQ(adaptive.data, "inputs/data.txt");
  EXPECT_EQ(input_paths(cfg, "param.txt", true).data, "data.txt");
}

}  // namespace
}  // namespace pwsurv
