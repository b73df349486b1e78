#include "driver/params.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pwsurv {
namespace {

// The source is named "param.txt" whatever the text, and that is the name the faults are expected
// to carry.
std::optional<Fault> read(const std::string& text, Config& cfg) {
  TextSource src("param.txt", text);
  return read_parameters(src, cfg);
}

TEST(ParameterFile, TheTypicalFile) {
  Config cfg;
  // "2 3 4" is two fixed effects with 3 and 4 levels, the following 1 a covariate, and "1 20" a
  // random effect with 20 levels. The three zeros declare nothing time-dependent, so no file name
  // or record count follows them.
  auto fault = read("ped.txt\n1500\ndata.txt\n1200\n2 3 4\n1\n1 20\n0\n0\n0\n2\n1000\n5000\n", cfg);
  // The message is built only when the check fails, so an empty `fault` is never dereferenced.
  ASSERT_FALSE(fault) << describe(*fault);
  // Names keep the padding to 20 characters given by read_name(); trim_name() takes it off.
  EXPECT_EQ(cfg.pedfile, "ped.txt             ");
  EXPECT_EQ(cfg.datfile, "data.txt            ");
  EXPECT_EQ(cfg.nanim, 1500);
  EXPECT_EQ(cfg.ndat, 1200);
  EXPECT_EQ(cfg.nfix, 2);
  EXPECT_EQ(cfg.ncov, 1);
  EXPECT_EQ(cfg.nran, 1);
  EXPECT_EQ(cfg.ntdf + cfg.ntdc + cfg.ntdr, 0);
  EXPECT_FALSE(cfg.has_timedep());
  EXPECT_EQ(cfg.nchg, 2);
  EXPECT_EQ(cfg.nburn, 1000);
  EXPECT_EQ(cfg.niter, 5000);
  // The level counts stay as typed; a fixed effect has one equation fewer.
  EXPECT_EQ(cfg.nlev[1], 3);
  EXPECT_EQ(cfg.nlev[2], 4);
  // Effects are numbered from 1, and random ones follow the fixed ones, so the random effect is
  // number 3.
  EXPECT_EQ(cfg.nlev[3], 20);
  EXPECT_EQ(cfg.neq[1], 2);
  EXPECT_EQ(cfg.neq[2], 3);
  EXPECT_EQ(cfg.neq[3], 20);
  // (3 - 1) + (4 - 1) = 5.
  EXPECT_EQ(cfg.nfixeq, 5);
  EXPECT_EQ(cfg.nraneq, 20);
  // 5 fixed equations + 1 covariate + 20 random equations = 26; the 1500 animals are not part of
  // it.
  EXPECT_EQ(cfg.neff, 26);
}

TEST(ParameterFile, ZeroCountsReadNoLevelCounts) {
  Config cfg;
  auto fault = read("ped.txt\n3\ndata.txt\n1\n0\n0\n0\n0\n0\n0\n0\n0\n0\n", cfg);
  ASSERT_FALSE(fault) << describe(*fault);
  EXPECT_EQ(cfg.nanim, 3);
  EXPECT_EQ(cfg.ndat, 1);
  EXPECT_EQ(cfg.nfix + cfg.ncov + cfg.nran, 0);
  // Still 0 with three animals declared, as animals are counted apart.
  EXPECT_EQ(cfg.neff, 0);
  EXPECT_EQ(cfg.nchg, 0);
  EXPECT_EQ(cfg.nburn, 0);
  EXPECT_EQ(cfg.niter, 0);
}

TEST(ParameterFile, TimeDependentItemsOnlyWhenDeclared) {
  struct Case {
    const char* what;
    std::string text;
    int32_t ntdf, ntdc, ntdr;
    std::vector<int32_t> ntdlev;  // levels 1, 2, ...: the fixed effects', then the random ones'
    int32_t ntdfeq;
    std::string tdfile;
    int32_t ntdrec, nchg, nburn, niter;
  };
  const Case cases[] = {
      {"absent: the line after item 10 is the number of change points",
       "p\n3\nd\n5\n0\n0\n0\n0\n0\n0\n4\n10\n20\nnot read\n",
       0,
       0,
       0,
       {},
       0,
       "",
       0,
       4,
       10,
       20},
      {"present with only a time-dependent random effect",
       "p\n3\nd\n5\n0\n0\n0\n0\n0\n1 7\ntdep.txt\n150\n2\n50\n200\n",
       0,
       0,
       1,
       {7},
       0,
       "tdep.txt            ",
       150,
       2,
       50,
       200},
      {"present with all three kinds; random levels follow the fixed ones",
       "p\n3\nd\n5\n0\n0\n0\n2 3 4\n1\n1 5\ntd.txt\n9\n0\n1\n2\n",
       2,
       1,
       1,
       {3, 4, 5},
       7,
       "td.txt              ",
       9,
       0,
       1,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Config cfg;
    auto fault = read(c.text, cfg);
    ASSERT_FALSE(fault) << describe(*fault);
    EXPECT_EQ(cfg.has_timedep(), c.ntdf + c.ntdc + c.ntdr > 0);
    EXPECT_EQ(cfg.ntdf, c.ntdf);
    EXPECT_EQ(cfg.ntdc, c.ntdc);
    EXPECT_EQ(cfg.ntdr, c.ntdr);
    for (size_t k = 0; k < c.ntdlev.size(); ++k) EXPECT_EQ(cfg.ntdlev[k + 1], c.ntdlev[k]);
    EXPECT_EQ(cfg.ntdlev[c.ntdlev.size() + 1], 0);
    EXPECT_EQ(cfg.ntdfeq, c.ntdfeq);
    EXPECT_EQ(cfg.tdfile, c.tdfile);
    EXPECT_EQ(cfg.ntdrec, c.ntdrec);
    EXPECT_EQ(cfg.nchg, c.nchg);
    EXPECT_EQ(cfg.nburn, c.nburn);
    EXPECT_EQ(cfg.niter, c.niter);
  }
}

TEST(ParameterFile, ValuesOverTwoLinesCommentsAndLongNames) {
  Config cfg;
  // The level counts stand on the line after their effect count, a trailing comma follows the
  // covariates, tabs separate values, an empty line comes before a number, and the last line has
  // no line end. Each must read like the plain form.
  auto fault = read(
      "a_pedigree_file_name.txt  ! pedigree\r\n"
      "300   ! animals\r\n"
      "  data.txt            data file\r\n"
      "240   ! records\r\n"
      "2\r\n"
      "3, 4   ! levels\r\n"
      "1,   ! covariates\r\n"
      "1\t12\t! random effects\r\n"
      "0   ! time-dependent fixed\r\n"
      "\r\n"
      "0   ! time-dependent covariates\r\n"
      "0   ! time-dependent random\r\n"
      "2 3 4  ! change points (the 3 4 are ignored)\r\n"
      "50   ! burn-in\r\n"
      "250",
      cfg);
  ASSERT_FALSE(fault) << describe(*fault);
  // The name is cut after 20 characters, which drops ".txt".
  EXPECT_EQ(cfg.pedfile, "a_pedigree_file_name");
  // Leading blanks are part of the name; the words after it fall beyond the cut.
  EXPECT_EQ(cfg.datfile, "  data.txt          ");
  EXPECT_EQ(cfg.nanim, 300);
  EXPECT_EQ(cfg.ndat, 240);
  EXPECT_EQ(cfg.nfix, 2);
  EXPECT_EQ(cfg.nlev[1], 3);
  EXPECT_EQ(cfg.nlev[2], 4);
  EXPECT_EQ(cfg.ncov, 1);
  EXPECT_EQ(cfg.nran, 1);
  EXPECT_EQ(cfg.nlev[3], 12);
  EXPECT_EQ(cfg.nchg, 2);
  EXPECT_EQ(cfg.nburn, 50);
  EXPECT_EQ(cfg.niter, 250);
}

TEST(ParameterFile, AFileThatEndsEarlyNamesItself) {
  // The texts stop at different depths: before the first name, before a number, inside a list of
  // level counts, before the last item, and after the time-dependent file's name.
  const char* texts[] = {
      "",
      "ped.txt\n",
      "ped.txt\n5\ndata.txt\n5\n2 3\n",  // the second level count is missing
      "ped.txt\n5\ndata.txt\n5\n0\n0\n0\n0\n0\n0\n2\n10\n",
      "ped.txt\n5\ndata.txt\n5\n0\n0\n0\n1 2\n0\n0\ntd.txt\n",
  };
  for (const char* text : texts) {
    Config cfg;
    auto fault = read(text, cfg);
    ASSERT_TRUE(fault) << "\"" << text << "\"";
    EXPECT_EQ(fault->file, "param.txt");
  }
}

TEST(ParameterFile, ABadValueNamesTheLine) {
  Config cfg;
  auto fault = read("ped.txt\n5\ndata.txt\n5.5\n", cfg);
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->file, "param.txt");
  EXPECT_EQ(fault->line, 4);
  EXPECT_NE(fault->message.find("item 4"), std::string::npos) << fault->message;
}

TEST(ParameterFile, CountsOutsideTheModelAreRefusedNamingTheItem) {
  // Each line replaces items 2..15 of an otherwise valid file.
  const struct {
    const char* items;  // items 2, 4, 5, 6, 7, 8, 9, 10 [, 11, 12], 13, 14, 15
    int item;
    // The value the message must quote. It can be a sum: 95 fixed and 6 random effects give 101 at
    // item 7, and 60 with 41 time-dependent ones give 101 at item 10.
    const char* value;
  } cases[] = {
      {"-1\nd\n5\n0\n0\n0\n0\n0\n0\n0\n1\n1\n", 2, "-1"},
      {"2\nd\n5\n0\n0\n0\n0\n0\n0\n0\n1\n1\n", 2, "2"},
      {"20001\nd\n5\n0\n0\n0\n0\n0\n0\n0\n1\n1\n", 2, "20001"},
      {"5\nd\n-1\n0\n0\n0\n0\n0\n0\n0\n1\n1\n", 4, "-1"},
      {"5\nd\n20001\n0\n0\n0\n0\n0\n0\n0\n1\n1\n", 4, "20001"},
      {"5\nd\n5\n-1\n0\n0\n0\n0\n0\n0\n1\n1\n", 5, "-1"},
      {"5\nd\n5\n101\n0\n0\n0\n0\n0\n0\n1\n1\n", 5, "101"},
      {"5\nd\n5\n2 3 0\n0\n0\n0\n0\n0\n0\n1\n1\n", 5, "0"},
      {"5\nd\n5\n0\n-2\n0\n0\n0\n0\n0\n1\n1\n", 6, "-2"},
      {"5\nd\n5\n0\n101\n0\n0\n0\n0\n0\n1\n1\n", 6, "101"},
      {"5\nd\n5\n0\n0\n-1\n0\n0\n0\n0\n1\n1\n", 7, "-1"},
      {"5\nd\n5\n0\n0\n11\n0\n0\n0\n0\n1\n1\n", 7, "11"},
      {"5\nd\n5\n95 95*2\n0\n6 6*3\n0\n0\n0\n0\n1\n1\n", 7, "101"},
      {"5\nd\n5\n0\n0\n2 10 2\n0\n0\n0\n0\n1\n1\n", 7, "2"},
      {"5\nd\n5\n0\n0\n1 1\n0\n0\n0\n0\n1\n1\n", 7, "1"},
      {"5\nd\n5\n0\n0\n0\n-1\n0\n0\n0\n1\n1\n", 8, "-1"},
      {"5\nd\n5\n0\n0\n0\n101\n0\n0\n0\n1\n1\n", 8, "101"},
      {"5\nd\n5\n0\n0\n0\n0\n-1\n0\n0\n1\n1\n", 9, "-1"},
      {"5\nd\n5\n0\n0\n0\n0\n0\n-1\n0\n1\n1\n", 10, "-1"},
      {"5\nd\n5\n0\n0\n0\n60 60*1\n0\n41\n0\n1\n1\n", 10, "101"},
      {"5\nd\n5\n0\n0\n0\n0\n1\n0\nt\n-1\n0\n1\n1\n", 12, "-1"},
      {"5\nd\n5\n0\n0\n0\n0\n1\n0\nt\n100001\n0\n1\n1\n", 12, "100001"},
      {"5\nd\n5\n0\n0\n0\n0\n0\n0\n-1\n1\n1\n", 13, "-1"},
      {"5\nd\n5\n0\n0\n0\n0\n0\n0\n99\n1\n1\n", 13, "99"},
      {"5\nd\n5\n0\n0\n0\n0\n0\n0\n0\n-1\n1\n", 14, "-1"},
      {"5\nd\n5\n0\n0\n0\n0\n0\n0\n0\n1\n-1\n", 15, "-1"},
  };
  for (const auto& c : cases) {
    Config cfg;
    auto fault = read(std::string("ped.txt\n") + c.items, cfg);
    ASSERT_TRUE(fault) << "item " << c.item << " = " << c.value;
    EXPECT_EQ(fault->file, "param.txt");
    const std::string item = "item " + std::to_string(c.item) + ":";
    EXPECT_NE(fault->message.find(item), std::string::npos) << fault->message;
    // The words and the semicolon around the value make it match whole, so " is 2;" is not found
    // in a message about 20001.
    EXPECT_NE(fault->message.find(std::string(" is ") + c.value + ";"), std::string::npos)
        << fault->message;
  }
}

TEST(ParameterFile, LimitsThemselvesAreAccepted) {
  Config cfg;
  // Ten random effects of 3 levels each, the smallest count accepted. Together with 100 covariates
  // they pass, so covariates do not count towards the sum refused in the test above.
  auto fault = read(
      "ped.txt\n20000\ndata.txt\n20000\n0\n100\n10 3 3 3 3 3 3 3 3 3 3\n0\n0\n0\n98\n0\n0\n", cfg);
  ASSERT_FALSE(fault) << describe(*fault);
  EXPECT_EQ(cfg.ncov, 100);
  EXPECT_EQ(cfg.nran, 10);
  EXPECT_EQ(cfg.nchg, 98);
}

TEST(ParameterFile, TooManySolutionsAreRefused) {
  // 20000 animals and a fixed effect of 80002 levels: 80001 + 20000 > 100000.
  Config cfg;
  auto fault = read("ped.txt\n20000\ndata.txt\n10\n1 80002\n0\n0\n0\n0\n0\n0\n0\n0\n", cfg);
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->file, "param.txt");
  // The message must give both the total reached and the limit.
  EXPECT_NE(fault->message.find("100001"), std::string::npos) << fault->message;
  EXPECT_NE(fault->message.find("100000"), std::string::npos) << fault->message;

  Config fits;
  // One level fewer gives 80000 + 20000 = 100000, exactly the limit, which is accepted.
  EXPECT_FALSE(read("ped.txt\n20000\ndata.txt\n10\n1 80001\n0\n0\n0\n0\n0\n0\n0\n0\n", fits));
}

}  // namespace
}  // namespace pwsurv
