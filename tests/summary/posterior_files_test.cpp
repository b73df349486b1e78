// The files written beside sortida, checked on a recorded run: the means in
// 'solutions' and the samples in the CODA files must be exactly those the
// run's deviance information criterion was computed from, and the report
// tool must read the CODA files back.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/params.h"
#include "model/model.h"
#include "sampler/chain.h"
#include "summary/posterior_files.h"
#include "summary/summary.h"
#include "textio/files.h"
#include "textio/format.h"

namespace pwsurv {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

class RecordedRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("pwsurv_posterior_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    const fs::path golden = fs::path(PWSURV_GOLDEN_DIR) / "a_typical_small";
    for (const char* f : {"param.txt", "data.txt", "ped.txt", "stdin"})
      fs::copy_file(golden / f, dir_ / f, fs::copy_options::overwrite_existing);
    expected_stdout_ = read_all(golden / "expected_stdout");
    const std::string cmd = "cd '" + dir_.string() + "' && '" + PWSURV_BINARY +
                            "' < stdin > stdout 2> stderr";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The CODA samples, by name.
  std::map<std::string, std::vector<double>> coda() {
    std::vector<double> values;
    for (const std::string& l : lines_of(read_all(dir_ / "coda_chain.txt"))) {
      long long iteration;
      double v;
      EXPECT_EQ(std::sscanf(l.c_str(), "%lld %lf", &iteration, &v), 2) << l;
      values.push_back(v);
    }
    std::map<std::string, std::vector<double>> out;
    for (const std::string& l : lines_of(read_all(dir_ / "coda_index.txt"))) {
      char name[64];
      long long first, last;
      EXPECT_EQ(std::sscanf(l.c_str(), "%63s %lld %lld", name, &first, &last), 3) << l;
      out[name] = std::vector<double>(values.begin() + first - 1, values.begin() + last);
    }
    return out;
  }

  fs::path dir_;
  std::string expected_stdout_;
};

TEST_F(RecordedRun, FilesAddNothingToTheScreenOrTheTrace) {
  EXPECT_EQ(read_all(dir_ / "stdout"), expected_stdout_);
  for (const std::string& line : lines_of(read_all(dir_ / "stderr")))
    EXPECT_EQ(line.rfind("pwsurv: warning: ", 0), 0u) << line;
  EXPECT_EQ(read_all(dir_ / "sortida"),
            read_all(fs::path(PWSURV_GOLDEN_DIR) / "a_typical_small" / "expected_sortida"));
}

TEST_F(RecordedRun, SolutionsAndSamplesReproduceTheCriterion) {
  // Load the model the run analysed.
  Model m;
  TextSource src;
  ASSERT_FALSE(load_text_file((dir_ / "param.txt").string(), src));
  ASSERT_FALSE(read_parameters(src, m.cfg));
  prepare_records(m);
  ASSERT_FALSE(load_text_file((dir_ / "data.txt").string(), src));
  ASSERT_FALSE(read_data(m, src));
  ASSERT_FALSE(load_text_file((dir_ / "ped.txt").string(), src));
  ASSERT_FALSE(read_pedigree(m, src));
  freeze(m.a);
  const Config& cfg = m.cfg;

  // Posterior means rebuilt from the samples exactly as the run adds them.
  auto samples = coda();
  ASSERT_EQ(samples["rho"].size(), static_cast<size_t>(cfg.niter));
  const double n = niter_divisor(cfg);
  auto running_mean = [&](const std::vector<double>& x) {
    double sum = 0.0;
    for (double v : x) sum = v / n + sum;
    return sum;
  };
  Chain c;
  c.rhom = running_mean(samples["rho"]);
  c.lambdam = running_mean(samples["lambda"]);
  c.llm = running_mean(samples["loglik"]);
  c.rhopm.assign(cfg.nchg + 2, 0.0);
  c.taum.assign(cfg.nchg + 3, 0.0);
  c.tau.assign(cfg.nchg + 3, 0);
  c.rhopm[1] = 1.0;
  c.tau[cfg.nchg + 2] = m.rec.largest_time;
  for (int k = 2; k <= cfg.nchg + 1; ++k) {
    c.rhopm[k] = running_mean(samples["rhop[" + std::to_string(k) + "]"]);
    double sum = 0.0;
    for (double t : samples["tau[" + std::to_string(k) + "]"])
      sum = static_cast<double>(static_cast<float>(t) / static_cast<float>(cfg.niter)) + sum;
    c.taum[k] = sum;
  }

  // The effect and animal means from 'solutions', in equation order.
  std::vector<std::string> rows = lines_of(read_all(dir_ / "solutions"));
  ASSERT_EQ(rows.size(), static_cast<size_t>(1 + cfg.neff + cfg.nanim));
  EXPECT_EQ(rows[0], "kind effect level mean psd rcr reliability index");
  c.b_mean.assign(cfg.neff + cfg.nanim + 1, 0.0);
  c.rr.assign(cfg.ndat + 1, 0.0);
  for (int j = 1; j <= cfg.neff + cfg.nanim; ++j) {
    char kind[16], level[16];
    int effect;
    double mean, sd;
    ASSERT_EQ(std::sscanf(rows[j].c_str(), "%15s %d %15s %lf %lf", kind, &effect, level, &mean, &sd),
              5)
        << rows[j];
    EXPECT_GT(sd, 0.0) << rows[j];
    c.b_mean[j] = mean;
  }
  EXPECT_EQ(rows[1].rfind("fixed 1 2 ", 0), 0u);
  EXPECT_EQ(rows[cfg.nfixeq + 1].rfind("covariate 1 NA ", 0), 0u);
  EXPECT_EQ(rows[cfg.nfixeq + cfg.ncov + 1].rfind("random 1 1 ", 0), 0u);
  EXPECT_EQ(rows[cfg.neff + 1].rfind("animal 1 1 ", 0), 0u);

  const std::string dic_line = ListLine().real(deviance_information(m, c).dic).str();
  EXPECT_NE(expected_stdout_.find(dic_line), std::string::npos) << dic_line;
}

TEST_F(RecordedRun, PosteriorTableSummarisesTheSamples) {
  auto samples = coda();
  std::vector<std::string> rows = lines_of(read_all(dir_ / "posterior"));
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(rows[0].rfind("concordance 0.", 0), 0u);
  EXPECT_EQ(rows[1], "name mean sd q2.5 q50 q97.5 ess geweke_z");
  ASSERT_EQ(rows.size(), 2 + samples.size());
  for (size_t r = 2; r < rows.size(); ++r) {
    char name[64];
    double mean, sd, lo, mid, hi, ess;
    ASSERT_EQ(std::sscanf(rows[r].c_str(), "%63s %lf %lf %lf %lf %lf %lf", name, &mean, &sd, &lo,
                          &mid, &hi, &ess),
              7);
    const std::vector<double>& x = samples[name];
    ASSERT_FALSE(x.empty()) << name;
    double sum = 0.0;
    for (double v : x) sum += v;
    EXPECT_NEAR(mean, sum / x.size(), 1e-9 * (1 + std::fabs(mean))) << name;
    EXPECT_LE(lo, mid) << name;
    EXPECT_LE(mid, hi) << name;
    EXPECT_GT(ess, 0.0) << name;
  }
}

TEST_F(RecordedRun, TheIndexIsOneHundredOnAverageAndTenPointsPerGeneticSd) {
  Model m;
  TextSource src;
  ASSERT_FALSE(load_text_file((dir_ / "param.txt").string(), src));
  ASSERT_FALSE(read_parameters(src, m.cfg));
  prepare_records(m);
  ASSERT_FALSE(load_text_file((dir_ / "data.txt").string(), src));
  ASSERT_FALSE(read_data(m, src));
  const std::vector<double> vara = coda()["vara"];
  double vara_mean = 0.0;
  for (double v : vara) vara_mean += v;
  vara_mean /= static_cast<double>(vara.size());

  std::vector<double> mean(m.cfg.nanim + 1), index(m.cfg.nanim + 1);
  for (const std::string& row : lines_of(read_all(dir_ / "solutions"))) {
    int a;
    double mu, sd, rcr, reliability, points;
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
      base += mean[a] / m.cfg.ndat;
      average += index[a] / m.cfg.ndat;
    }
  EXPECT_NEAR(average, 100.0, 0.01);
  for (int a = 1; a <= m.cfg.nanim; ++a)  // a lower culling risk, a higher index
    EXPECT_NEAR(index[a], 100.0 - 10.0 * (mean[a] - base) / std::sqrt(vara_mean), 0.006) << a;
}

TEST_F(RecordedRun, ReportToolReadsTheSamplesBack) {
  const std::string cmd = "cd '" + dir_.string() + "' && '" + PWSURV_REPORT_BINARY +
                          "' > report.out 2> report.err";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << read_all(dir_ / "report.err");
  const std::string html = read_all(dir_ / "report.html");
  size_t traces = 0, densities = 0, histograms = 0;
  for (size_t p = 0; (p = html.find("class=\"trace\"", p)) != std::string::npos; ++p) ++traces;
  for (size_t p = 0; (p = html.find("class=\"density\"", p)) != std::string::npos; ++p)
    ++densities;
  for (size_t p = 0; (p = html.find("class=\"histogram\"", p)) != std::string::npos; ++p)
    ++histograms;
  EXPECT_EQ(traces, coda().size());
  // The change points, whole numbers, as histograms; every other scalar's density.
  EXPECT_EQ(histograms, 2u);
  EXPECT_EQ(densities + histograms, coda().size());
}

TEST(NoSamples, FilesHaveHeadersAndSayThereAreNoSamples) {
  const fs::path dir =
      fs::temp_directory_path() / ("pwsurv_nosamples_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path golden = fs::path(PWSURV_GOLDEN_DIR) / "e_niter0_dic_nan";
  for (const char* f : {"param.txt", "data.txt", "ped.txt", "stdin"})
    fs::copy_file(golden / f, dir / f, fs::copy_options::overwrite_existing);
  const std::string cmd = "cd '" + dir.string() + "' && '" + PWSURV_BINARY +
                          "' < stdin > stdout 2> stderr";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(read_all(dir / "solutions"), "kind effect level mean psd rcr reliability index\n");
  EXPECT_EQ(lines_of(read_all(dir / "samples")).size(), 1u);  // the header only
  EXPECT_EQ(read_all(dir / "coda_index.txt"), "");
  std::vector<std::string> post = lines_of(read_all(dir / "posterior"));
  ASSERT_EQ(post.size(), 2u);
  EXPECT_NE(post[1].find("no samples"), std::string::npos);
  EXPECT_EQ(post[1].find("nan"), std::string::npos);
  const std::string report = "cd '" + dir.string() + "' && '" + PWSURV_REPORT_BINARY +
                             "' > report.out 2> report.err";
  EXPECT_EQ(std::system(report.c_str()), 0);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace pwsurv
