// The files written beside sortida, checked on a recorded run: the means in
// 'solutions' and the samples in the CODA files must be exactly those the
// run's deviance information criterion was computed from, and the report
// tool must read the CODA files back.
#include "summary/posterior_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver/params.h"
#include "model/model.h"
#include "sampler/chain.h"
#include "summary/summary.h"
#include "support/binaries.h"
#include "textio/files.h"
#include "textio/format.h"

namespace pwsurv {
namespace {

using namespace pwsurv::testing;

// Runs pwsurv on a golden case's inputs in `dir`, as the case types them.
Outcome run_golden(const std::string& name, const fs::path& dir) {
  // The inputs are copied because the program writes its files into the folder it runs in.
  // copy_file throws when the target exists, so `dir` must not already hold these inputs.
  const fs::path golden = fs::path(PWSURV_GOLDEN_DIR) / name;
  fs::create_directories(dir);
  for (const char* f : {"param.txt", "data.txt", "ped.txt"}) fs::copy_file(golden / f, dir / f);
  return run_binary(PWSURV_BINARY, dir, slurp(golden / "stdin"));
}

// Reads the run's parameters and records into `m` as the run did.
void load_records(const fs::path& dir, Model& m) {
  // A failed ASSERT here returns from this helper alone, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop as well. The parameters come first, since the later steps work
  // from m.cfg.
  TextSource src;
  ASSERT_FALSE(load_text_file((dir / "param.txt").string(), src));
  ASSERT_FALSE(read_parameters(src, m.cfg));
  prepare_records(m);
  ASSERT_FALSE(load_text_file((dir / "data.txt").string(), src));
  ASSERT_FALSE(read_data(m, src));
}

// GoogleTest builds a new fixture for each test, so each one runs the program afresh in its own
// scratch folder. When an ASSERT in SetUp fails, the test body is not run.
class RecordedRun : public ::testing::Test {
 protected:
  void SetUp() override {
    run_ = run_golden("a_typical_small", dir_);
    ASSERT_EQ(run_.status, 0) << run_.err;
    expected_stdout_ = slurp(fs::path(PWSURV_GOLDEN_DIR) / "a_typical_small" / "expected_stdout");
  }

  // The CODA samples, by name.
  std::map<std::string, std::vector<double>> coda() {
    // The chain file is one long column holding the scalars' draws one after another, and the
    // index gives the lines that belong to a name. The iteration number is parsed to check the
    // line's form and then dropped.
    std::vector<double> values;
    for (const std::string& l : lines_of(slurp(dir_ / "coda_chain.txt"))) {
      long long iteration;
      double v;
      EXPECT_EQ(std::sscanf(l.c_str(), "%lld %lf", &iteration, &v), 2) << l;
      values.push_back(v);
    }
    std::map<std::string, std::vector<double>> out;
    for (const std::string& l : lines_of(slurp(dir_ / "coda_index.txt"))) {
      // The 63 in the format below leaves room for the terminating zero in this buffer.
      char name[64];
      long long first, last;
      EXPECT_EQ(std::sscanf(l.c_str(), "%63s %lld %lld", name, &first, &last), 3) << l;
      // The index counts lines from 1 and includes the last one, while the vector counts from 0
      // and its end is exclusive. An entry of 401 to 800 thus takes values[400] to values[799],
      // 400 draws.
      out[name] = std::vector<double>(values.begin() + first - 1, values.begin() + last);
    }
    return out;
  }

  // Must stay declared before dir_, whose initializer calls scratch_.path(): members are
  // initialized in the order of declaration.
  ScratchFolder scratch_;
  fs::path dir_ = scratch_.path() / "run";
  Outcome run_;
  std::string expected_stdout_;
};

TEST_F(RecordedRun, FilesAddNothingToTheScreenOrTheTrace) {
  EXPECT_EQ(run_.out, expected_stdout_);
  // rfind with position 0 finds a match only at the start of the line, so this demands the warning
  // prefix on whatever the run wrote to standard error.
  for (const std::string& line : lines_of(run_.err))
    EXPECT_EQ(line.rfind("pwsurv: warning: ", 0), 0u) << line;
  EXPECT_EQ(slurp(dir_ / "sortida"),
            slurp(fs::path(PWSURV_GOLDEN_DIR) / "a_typical_small" / "expected_sortida"));
}

// Works backwards from the written files: posterior means are rebuilt into an otherwise empty
// Chain, the criterion is computed from them, and its printed form must appear in the recorded
// screen output.
TEST_F(RecordedRun, SolutionsAndSamplesReproduceTheCriterion) {
  // Load the model the run analysed.
  Model m;
  ASSERT_NO_FATAL_FAILURE(load_records(dir_, m));
  TextSource src;
  ASSERT_FALSE(load_text_file((dir_ / "ped.txt").string(), src));
  ASSERT_FALSE(read_pedigree(m, src));
  freeze(m.a);
  const Config& cfg = m.cfg;

  // Posterior means rebuilt from the samples exactly as the run adds them.
  auto samples = coda();
  // operator[] creates an empty series for a name the files lack, so this size check also catches
  // a missing rho.
  ASSERT_EQ(samples["rho"].size(), static_cast<size_t>(cfg.niter));
  const double n = niter_divisor(cfg);
  auto running_mean = [&](const std::vector<double>& x) {
    // Each draw is divided before it is added. Summing first and dividing once would round
    // differently, and the result is later compared digit by digit as text.
    double sum = 0.0;
    for (double v : x) sum = v / n + sum;
    return sum;
  };
  Chain c;
  c.rhom = running_mean(samples["rho"]);
  c.lambdam = running_mean(samples["lambda"]);
  c.llm = running_mean(samples["loglik"]);
  // Entries count from 1, and the sampled ones run from 2 to nchg + 1. With two change points
  // rhopm needs indices up to 3, and tau up to 4, where the largest observed time closes the last
  // interval.
  c.rhopm.assign(cfg.nchg + 2, 0.0);
  c.taum.assign(cfg.nchg + 3, 0.0);
  c.tau.assign(cfg.nchg + 3, 0);
  // Entry 1 is not read from the samples, as the loop below starts at 2, so it is set to 1 by
  // hand.
  c.rhopm[1] = 1.0;
  c.tau[cfg.nchg + 2] = m.rec.largest_time;
  for (int k = 2; k <= cfg.nchg + 1; ++k) {
    c.rhopm[k] = running_mean(samples["rhop[" + std::to_string(k) + "]"]);
    double sum = 0.0;
    // Here the quotient is taken in single precision and only the sum is double, so running_mean
    // would not do. A draw of 130 over 400 iterations adds the float nearest 0.325, which differs
    // from the double.
    for (double t : samples["tau[" + std::to_string(k) + "]"])
      sum = static_cast<double>(static_cast<float>(t) / static_cast<float>(cfg.niter)) + sum;
    c.taum[k] = sum;
  }

  // The effect and animal means from 'solutions', in equation order.
  std::vector<std::string> rows = lines_of(slurp(dir_ / "solutions"));
  // One header line and then one row per equation, so that rows[j] belongs to equation j and can
  // fill b_mean[j] directly.
  ASSERT_EQ(rows.size(), static_cast<size_t>(1 + cfg.neff + cfg.nanim));
  EXPECT_EQ(rows[0], "kind effect level mean psd rcr reliability index");
  c.b_mean.assign(cfg.neff + cfg.nanim + 1, 0.0);
  c.rr.assign(cfg.ndat + 1, 0.0);
  for (int j = 1; j <= cfg.neff + cfg.nanim; ++j) {
    char kind[16], level[16];
    int effect;
    double mean, sd;
    // The level is read as text because covariate rows have NA in that column.
    ASSERT_EQ(
        std::sscanf(rows[j].c_str(), "%15s %d %15s %lf %lf", kind, &effect, level, &mean, &sd), 5)
        << rows[j];
    EXPECT_GT(sd, 0.0) << rows[j];
    c.b_mean[j] = mean;
  }
  // The blocks follow in equation order: nfixeq fixed rows, ncov covariates, the random levels,
  // then the animals from row neff + 1. The first equation is level 2 of fixed effect 1, not level
  // 1.
  EXPECT_EQ(rows[1].rfind("fixed 1 2 ", 0), 0u);
  EXPECT_EQ(rows[cfg.nfixeq + 1].rfind("covariate 1 NA ", 0), 0u);
  EXPECT_EQ(rows[cfg.nfixeq + cfg.ncov + 1].rfind("random 1 1 ", 0), 0u);
  EXPECT_EQ(rows[cfg.neff + 1].rfind("animal 1 1 ", 0), 0u);

  // The comparison is made on the formatted number, so the rebuilt criterion must agree in every
  // printed digit.
  const std::string dic_line = ListLine().real(deviance_information(m, c).dic).str();
  EXPECT_NE(expected_stdout_.find(dic_line), std::string::npos) << dic_line;
}

TEST_F(RecordedRun, PosteriorTableSummarisesTheSamples) {
  auto samples = coda();
  std::vector<std::string> rows = lines_of(slurp(dir_ / "posterior"));
  ASSERT_GE(rows.size(), 3u);
  // The concordance, then the run's own iterations (the parameter file's
  // 100 + 400 here), which table readers skip with the line.
  EXPECT_EQ(rows[0].rfind("concordance 0.", 0), 0u);
  EXPECT_TRUE(rows[0].ends_with(" burn-in 100 iterations 400 thin 1 chains 1")) << rows[0];
  EXPECT_EQ(rows[1], "name mean sd q2.5 q50 q97.5 ess geweke_z");
  // Two heading lines precede the table, which then has one row per sampled scalar.
  ASSERT_EQ(rows.size(), 2 + samples.size());
  for (size_t r = 2; r < rows.size(); ++r) {
    char name[64];
    double mean, sd, lo, mid, hi, ess;
    // Seven of the eight columns are parsed; geweke_z is left out of the check.
    ASSERT_EQ(std::sscanf(rows[r].c_str(), "%63s %lf %lf %lf %lf %lf %lf", name, &mean, &sd, &lo,
                          &mid, &hi, &ess),
              7);
    // A name unknown to the CODA index would yield an empty series, which the next line rejects
    // before the division by its size.
    const std::vector<double>& x = samples[name];
    ASSERT_FALSE(x.empty()) << name;
    double sum = 0.0;
    for (double v : x) sum += v;
    // The tolerance is close to absolute for means near zero and grows with larger ones: a mean of
    // 99 allows a difference of 1e-7.
    EXPECT_NEAR(mean, sum / x.size(), 1e-9 * (1 + std::fabs(mean))) << name;
    EXPECT_LE(lo, mid) << name;
    EXPECT_LE(mid, hi) << name;
    EXPECT_GT(ess, 0.0) << name;
  }
}

// Recomputes the index from the solutions file and the sampled genetic variance. The base is the
// mean genetic value of the animals with records.
TEST_F(RecordedRun, TheIndexIsOneHundredOnAverageAndTenPointsPerGeneticSd) {
  Model m;
  ASSERT_NO_FATAL_FAILURE(load_records(dir_, m));
  // The series is copied out because the map returned by coda() is gone at the end of this
  // statement.
  const std::vector<double> vara = coda()["vara"];
  double vara_mean = 0.0;
  for (double v : vara) vara_mean += v;
  vara_mean /= static_cast<double>(vara.size());

  std::vector<double> mean(m.cfg.nanim + 1), index(m.cfg.nanim + 1);
  for (const std::string& row : lines_of(slurp(dir_ / "solutions"))) {
    int a;
    double mu, sd, rcr, reliability, points;
    // The literal start of the format makes rows of other kinds fail to match, so they fall
    // through to the check for NA. Animal rows must yield all six numbers.
    if (std::sscanf(row.c_str(), "animal 1 %d %lf %lf %lf %lf %lf", &a, &mu, &sd, &rcr,
                    &reliability, &points) == 6) {
      mean[a] = mu;
      index[a] = points;
    } else if (row.rfind("kind ", 0) != 0) {
      EXPECT_EQ(row.substr(row.size() - 3), " NA") << row;  // no index but for animals
    }
  }
  double base = 0.0, average = 0.0;
  for (int a = 1; a <= m.cfg.nanim; ++a)
    if (m.rec.loc[a] != 0) {
      // Animals without a record are left out of both averages. Dividing by the number of records
      // gives a mean because the animals counted here have one record each.
      base += mean[a] / m.cfg.ndat;
      average += index[a] / m.cfg.ndat;
    }
  EXPECT_NEAR(average, 100.0, 0.01);
  // The unit is the square root of the mean variance, not the mean of the square roots. An animal
  // at the base gets 100, and one whose genetic value lies one such unit above it gets 90.
  for (int a = 1; a <= m.cfg.nanim; ++a)  // a lower culling risk, a higher index
    EXPECT_NEAR(index[a], 100.0 - 10.0 * (mean[a] - base) / std::sqrt(vara_mean), 0.006) << a;
}

// Counts the plots in the page by their class attributes: one trace per scalar, and either a
// density or a histogram. The ++p steps past a hit so that the next search does not find it again.
TEST_F(RecordedRun, ReportToolReadsTheSamplesBack) {
  const Outcome report = run_binary(PWSURV_REPORT_BINARY, dir_, "");
  ASSERT_EQ(report.status, 0) << report.err;
  const std::string html = slurp(dir_ / "report.html");
  size_t traces = 0, densities = 0, histograms = 0;
  for (size_t p = 0; (p = html.find("class=\"trace\"", p)) != std::string::npos; ++p) ++traces;
  for (size_t p = 0; (p = html.find("class=\"density\"", p)) != std::string::npos; ++p) ++densities;
  for (size_t p = 0; (p = html.find("class=\"histogram\"", p)) != std::string::npos; ++p)
    ++histograms;
  EXPECT_EQ(traces, coda().size());
  // The change points, whole numbers, as histograms; every other scalar's density.
  EXPECT_EQ(histograms, 2u);
  EXPECT_EQ(densities + histograms, coda().size());
}

// With no iterations after burn-in the files are still written, and the report tool must accept
// them and end with status 0.
TEST(NoSamples, FilesHaveHeadersAndSayThereAreNoSamples) {
  ScratchFolder scratch;
  const fs::path dir = scratch.path() / "run";
  ASSERT_EQ(run_golden("e_niter0_dic_nan", dir).status, 0);
  EXPECT_EQ(slurp(dir / "solutions"), "kind effect level mean psd rcr reliability index\n");
  EXPECT_EQ(lines_of(slurp(dir / "samples")).size(), 1u);  // the header only
  EXPECT_EQ(slurp(dir / "coda_index.txt"), "");
  std::vector<std::string> post = lines_of(slurp(dir / "posterior"));
  ASSERT_EQ(post.size(), 2u);
  // Every prediction the same: nothing to rank.
  EXPECT_EQ(post[0], "concordance NA burn-in 60 iterations 0 thin 1 chains 1");
  EXPECT_NE(post[1].find("no samples"), std::string::npos);
  EXPECT_EQ(post[1].find("nan"), std::string::npos);
  EXPECT_EQ(run_binary(PWSURV_REPORT_BINARY, dir, "").status, 0);
}

// A data set whose one time-dependent random effect has `levels` levels:
// every level a sampled scalar.
std::map<std::string, std::string> many_levels(int levels) {
  std::string ped, data, td;
  for (int a = 1; a <= 60; ++a) ped += std::to_string(a) + " 0 0\n";
  for (int i = 1; i <= 50; ++i) {
    // Times fall between 10 and 409: record 1 gets 63, and record 8 gets 34, since 424 wraps to
    // 24. Every third record has status 0, the classes alternate between 2 and 1, and animals 51
    // to 60 have no record.
    data += std::to_string(10 + (i * 53) % 400) + (i % 3 ? " 1 " : " 0 ") +
            std::to_string(1 + i % 2) + " " + std::to_string(i) + "\n";
    // Fifty records reach at most fifty levels. The other levels have no data but are sampled all
    // the same, which is what makes the scalars numerous.
    td += std::to_string(i) + " 1 0 " + std::to_string(1 + (i * 37) % levels) + "\n";
  }
  return {{"ped.txt", ped},
          {"data.txt", data},
          {"tdep.txt", td},
          {"param.txt", "ped.txt\n60\ndata.txt\n50\n1 2\n0\n0\n0\n0\n1 " + std::to_string(levels) +
                            "\ntdep.txt\n50\n1\n5\n10\n"}};
}

TEST(ManyScalars, ARunNeedsAFewOpenFilesHoweverManyScalarsItSamples) {
  // Under a limit of 256 open files: 600 levels in 2 chains once needed
  // 1,220 scratch files, 20,000 levels 40,000.
  for (int levels : {600, 20000}) {
#if defined(__SANITIZE_ADDRESS__)
    if (levels > 600) continue;  // the sanitizer makes the large run slow
#endif
    SCOPED_TRACE(levels);
    ScratchFolder scratch;
    const fs::path dir = scratch.path() / "run";
    fs::create_directories(dir);
    for (const auto& [name, text] : many_levels(levels)) write_file(dir / name, text);
    const Outcome o = run_binary(PWSURV_ADAPTIVE_BINARY, dir, "", "param.txt --quiet --chains 2",
                                 "ulimit -n 256;");
    ASSERT_EQ(o.status, 0) << o.err;
    // Every level, in each file, in order.
    const std::vector<std::string> index = lines_of(slurp(dir / "coda_index.txt"));
    const std::vector<std::string> post = lines_of(slurp(dir / "posterior"));
    ASSERT_EQ(index.size(), static_cast<size_t>(levels) + 8) << "8 scalars besides the levels";
    // The first line, the header, the table and the ten groups' priors.
    ASSERT_EQ(post.size(), index.size() + 2 + 10);
    EXPECT_EQ(index.back(), "tdrandom[1][" + std::to_string(levels) + "] " +
                                std::to_string(10 * (index.size() - 1) + 1) + " " +
                                std::to_string(10 * index.size()));
    EXPECT_TRUE(post[index.size() + 1].starts_with("tdrandom[1][" + std::to_string(levels) + "] "));
    EXPECT_TRUE(post.back().starts_with("# prior changepoints "));
    for (const char* chain : {"coda_chain1.txt", "coda_chain2.txt"})
      EXPECT_EQ(lines_of(slurp(dir / chain)).size(), 10 * index.size()) << chain;
    // The CODA values are those of the samples file, column by column.
    const std::vector<std::string> samples = lines_of(slurp(dir / "samples2"));
    const std::vector<std::string> coda = lines_of(slurp(dir / "coda_chain2.txt"));
    ASSERT_EQ(samples.size(), 11u);
    for (size_t s = 1; s <= 10; ++s) {
      std::istringstream in(samples[s]);
      std::string field;
      in >> field;  // the iteration
      for (size_t v = 0; in >> field; ++v)
        ASSERT_EQ(coda[v * 10 + s - 1], std::to_string(s) + " " + field) << v << " " << s;
    }
  }
}

// Two chains of one draw each are the smallest run with samples, where statistics that need
// several draws per chain have to come out as NA.
TEST(OneDrawPerChain, NothingIsNotANumberAndTheReportReadsTheFiles) {
  ScratchFolder scratch;
  const fs::path dir = scratch.path() / "run";
  fs::create_directories(dir);
  for (const char* f : {"param.txt", "data.txt", "ped.txt"})
    fs::copy_file(fs::path(PWSURV_EXAMPLES_DIR) / f, dir / f);
  const Outcome o = run_binary(PWSURV_ADAPTIVE_BINARY, dir, "",
                               "param.txt --quiet --chains 2 --burn-in 5 --iterations 1");
  ASSERT_EQ(o.status, 0) << o.err;
  // The whole of standard error is compared, so a second warning would fail the test too.
  EXPECT_EQ(o.err,
            "pwsurv-adaptive: warning: R-hat cannot be computed from 1 draw per chain (it needs at "
            "least 4); run more iterations after burn-in\n");
  for (const char* f : {"posterior", "solutions"}) {
    const std::string text = slurp(dir / f);
    EXPECT_EQ(text.find("nan"), std::string::npos) << f << "\n" << text;
    EXPECT_EQ(text.find("inf"), std::string::npos) << f << "\n" << text;
  }
  EXPECT_TRUE(lines_of(slurp(dir / "posterior"))[2].ends_with(" NA NA NA"));
  const Outcome report = run_binary(PWSURV_REPORT_BINARY, dir, "");
  EXPECT_EQ(report.status, 0) << report.err;
}

// A result's path as every message names it: the name alone in the working
// directory, and never a doubled '/' after a folder typed with one.

}  // namespace
}  // namespace pwsurv
