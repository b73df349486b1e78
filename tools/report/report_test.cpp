#include "report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace pwsurv {
namespace {

// ---------------------------------------------------------------------------
// A small XML well-formedness check: balanced and properly nested tags, quoted
// attributes without duplicates, only the five predefined or numeric entity
// references, no stray '<' or '&', one root element. It also lists the
// elements, each with the id of the <section> it sits in.

struct Element {
  std::string name;
  std::map<std::string, std::string> attrs;
  std::string section;  // id of the enclosing <section>, if any
};

struct XmlCheck {
  std::string error;  // empty when well formed
  std::vector<Element> elements;
};

bool name_start(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':';
}
bool name_char(char c) {
  return name_start(c) || std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '.';
}

// Checks the references in character data or an attribute value.
std::string check_text(std::string_view s, size_t at) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '<') return "raw '<' at " + std::to_string(at + i);
    if (s[i] != '&') continue;
    const size_t semi = s.find(';', i);
    if (semi == std::string_view::npos) return "unterminated '&' at " + std::to_string(at + i);
    const std::string_view ref = s.substr(i + 1, semi - i - 1);
    bool ok = ref == "amp" || ref == "lt" || ref == "gt" || ref == "quot" || ref == "apos";
    if (!ok && ref.size() > 1 && ref[0] == '#') {
      const bool hex = ref[1] == 'x';
      ok = ref.size() > (hex ? 2u : 1u);
      for (size_t k = hex ? 2 : 1; ok && k < ref.size(); ++k)
        ok = hex ? std::isxdigit(static_cast<unsigned char>(ref[k]))
                 : std::isdigit(static_cast<unsigned char>(ref[k]));
    }
    if (!ok) return "bad reference &" + std::string(ref) + "; at " + std::to_string(at + i);
    i = semi;
  }
  return "";
}

XmlCheck check_xml(std::string_view doc) {
  XmlCheck r;
  std::vector<std::pair<std::string, std::string>> stack;  // name, section id
  bool root_seen = false;
  size_t i = 0;
  auto fail = [&](std::string msg) {
    r.error = msg;
    return r;
  };
  while (i < doc.size()) {
    const size_t lt = doc.find('<', i);
    const std::string_view text =
        doc.substr(i, (lt == std::string_view::npos ? doc.size() : lt) - i);
    if (std::string e = check_text(text, i); !e.empty()) return fail(e);
    if (stack.empty() && text.find_first_not_of(" \t\r\n") != std::string_view::npos)
      return fail("text outside the root element at " + std::to_string(i));
    if (lt == std::string_view::npos) break;
    i = lt;
    if (doc.substr(i, 4) == "<!--") {
      const size_t end = doc.find("-->", i);
      if (end == std::string_view::npos) return fail("unterminated comment");
      i = end + 3;
      continue;
    }
    if (doc.substr(i, 2) == "<!" || doc.substr(i, 2) == "<?") {
      if (root_seen) return fail("declaration after the root element");
      const size_t end = doc.find('>', i);
      if (end == std::string_view::npos) return fail("unterminated declaration");
      i = end + 1;
      continue;
    }
    const bool closing = doc.substr(i, 2) == "</";
    size_t p = i + (closing ? 2 : 1);
    const size_t name_begin = p;
    if (p >= doc.size() || !name_start(doc[p])) return fail("bad tag name at " + std::to_string(i));
    while (p < doc.size() && name_char(doc[p])) ++p;
    const std::string name(doc.substr(name_begin, p - name_begin));
    Element el{name, {}, stack.empty() ? "" : stack.back().second};
    bool self_closing = false;
    for (;;) {
      while (p < doc.size() && std::isspace(static_cast<unsigned char>(doc[p]))) ++p;
      if (p >= doc.size()) return fail("unterminated tag " + name);
      if (doc[p] == '>') {
        ++p;
        break;
      }
      if (!closing && doc.substr(p, 2) == "/>") {
        self_closing = true;
        p += 2;
        break;
      }
      if (closing || !name_start(doc[p])) return fail("bad attribute in tag " + name);
      const size_t a = p;
      while (p < doc.size() && name_char(doc[p])) ++p;
      const std::string attr(doc.substr(a, p - a));
      if (p >= doc.size() || doc[p] != '=') return fail("attribute " + attr + " without a value");
      ++p;
      if (p >= doc.size() || (doc[p] != '"' && doc[p] != '\'')) return fail("unquoted " + attr);
      const char q = doc[p++];
      const size_t end = doc.find(q, p);
      if (end == std::string_view::npos) return fail("unterminated value of " + attr);
      if (std::string e = check_text(doc.substr(p, end - p), p); !e.empty()) return fail(e);
      if (!el.attrs.emplace(attr, std::string(doc.substr(p, end - p))).second)
        return fail("duplicate attribute " + attr);
      p = end + 1;
    }
    i = p;
    if (closing) {
      if (stack.empty() || stack.back().first != name)
        return fail("</" + name + "> does not close " +
                    (stack.empty() ? std::string("anything") : "<" + stack.back().first + ">"));
      stack.pop_back();
      continue;
    }
    if (stack.empty()) {
      if (root_seen) return fail("a second root element <" + name + ">");
      root_seen = true;
    }
    std::string section = el.section;
    if (name == "section" && el.attrs.count("id")) section = el.attrs["id"];
    r.elements.push_back(el);
    if (!self_closing) stack.emplace_back(name, section);
  }
  if (!stack.empty()) return fail("<" + stack.back().first + "> is never closed");
  if (!root_seen) return fail("no root element");
  return r;
}

TEST(XmlCheck, AcceptsWellFormedAndRejectsCommonFaults) {
  EXPECT_EQ(
      check_xml("<!DOCTYPE html>\n<a x=\"1\"><b/>t &amp; &#8201;<c y='2'>&lt;</c></a>\n").error,
      "");
  for (const char* bad :
       {"<a><b></a></b>", "<a>x & y</a>", "<a x=1/>", "<a>1 < 2</a>", "<a></a><b/>", "<a>",
        "<a x=\"1\" x=\"2\"/>", "<a>&nbsp;</a>", "<a title=\"<\"/>", "text<a/>"}) {
    EXPECT_NE(check_xml(bad).error, "") << bad;
  }
}

// ---------------------------------------------------------------------------
// Reading the files

TEST(ReportFiles, IndexReadBack) {
  const std::string text =
      "rho 1 4\r\n"
      "lambda\t5\t8\n"
      "\n"
      "rhop[2] 9 9\n"
      "tau[2]\n"
      "vara 10 9\n"
      "varr[1] 0 0";
  std::vector<CodaIndexEntry> idx;
  ASSERT_FALSE(parse_coda_index(text, "coda_index.txt", idx));
  ASSERT_EQ(idx.size(), 6u);
  struct Want {
    const char* name;
    int64_t first, last;
    bool empty;
    int line;
  };
  const Want want[] = {{"rho", 1, 4, false, 1},     {"lambda", 5, 8, false, 2},
                       {"rhop[2]", 9, 9, false, 4}, {"tau[2]", 0, -1, true, 5},
                       {"vara", 0, -1, true, 6},    {"varr[1]", 0, -1, true, 7}};
  for (size_t k = 0; k < idx.size(); ++k) {
    EXPECT_EQ(idx[k].name, want[k].name);
    EXPECT_EQ(idx[k].empty(), want[k].empty) << want[k].name;
    EXPECT_EQ(idx[k].line, want[k].line) << want[k].name;
    if (!want[k].empty) {
      EXPECT_EQ(idx[k].first, want[k].first);
      EXPECT_EQ(idx[k].last, want[k].last);
    }
  }
}

TEST(ReportFiles, ChainReadBackAndSplit) {
  const std::string chain_text =
      "1 0.10000000000000001\n"
      "2 -2.5e-07\r\n"
      "3 nan\n"
      "4 -inf\n"
      "1 12345.678901234567\n"
      "2 +3";  // no final line end
  CodaChain chain;
  ASSERT_FALSE(parse_coda_chain(chain_text, "coda_chain.txt", chain));
  ASSERT_EQ(chain.value.size(), 6u);
  EXPECT_EQ(chain.iteration, (std::vector<int64_t>{1, 2, 3, 4, 1, 2}));
  EXPECT_EQ(chain.value[0], 0.1);
  EXPECT_EQ(chain.value[1], -2.5e-7);
  EXPECT_TRUE(std::isnan(chain.value[2]));
  EXPECT_EQ(chain.value[3], -INFINITY);
  EXPECT_EQ(chain.value[4], 12345.678901234567);
  EXPECT_EQ(chain.value[5], 3.0);

  std::vector<CodaIndexEntry> idx;
  ASSERT_FALSE(parse_coda_index("a 1 4\nb 5 6\nc\n", "coda_index.txt", idx));
  std::vector<ScalarDraws> s;
  ASSERT_FALSE(split_chain(idx, chain, "coda_index.txt", "coda_chain.txt", s));
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].name, "a");
  EXPECT_EQ(s[0].iteration, (std::vector<int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(s[1].value, (std::vector<double>{12345.678901234567, 3.0}));
  EXPECT_TRUE(s[2].value.empty());

  // A run with no samples: nothing in either file.
  ASSERT_FALSE(parse_coda_index("", "coda_index.txt", idx));
  ASSERT_FALSE(parse_coda_chain("", "coda_chain.txt", chain));
  EXPECT_FALSE(split_chain(idx, chain, "coda_index.txt", "coda_chain.txt", s));
  EXPECT_TRUE(s.empty());
}

TEST(ReportFiles, PosteriorReadBackWithAndWithoutRhat) {
  PosteriorTable p;
  ASSERT_FALSE(
      parse_posterior("concordance 0.71234\n"
                      "name mean sd q2.5 q50 q97.5 ess geweke_z rhat\n"
                      "rho 1.2 0.1 1.0 1.2 1.4 850 0.3 1.002\n"
                      "rhop[2] 0.9 0.05 0.8 0.9 1.0 400 -1.1 1.05\n",
                      "posterior", p));
  EXPECT_DOUBLE_EQ(p.concordance, 0.71234);
  EXPECT_TRUE(p.has_rhat);
  ASSERT_EQ(p.rhat.size(), 2u);
  EXPECT_EQ(p.rhat[1].first, "rhop[2]");
  EXPECT_DOUBLE_EQ(p.rhat[1].second, 1.05);

  ASSERT_FALSE(parse_posterior(
      "concordance NaN\nname mean sd q2.5 q50 q97.5 ess geweke_z\nrho 1 2 3 4 5 6 7\n", "posterior",
      p));
  EXPECT_TRUE(std::isnan(p.concordance));
  EXPECT_FALSE(p.has_rhat);
}

// Every malformed input: which file and line the message names, and a piece
// of what it says was expected.
TEST(ReportFiles, BadInputNamesFileLineAndExpectation) {
  enum Which { kIndex, kChain, kSplit, kPosterior };
  struct Case {
    Which which;
    const char* index;
    const char* chain;  // also the posterior text for kPosterior
    const char* file;
    int line;
    const char* says;
  };
  const Case cases[] = {
      {kIndex, "rho 1\n", "", "idx", 1, "name first last"},
      {kIndex, "rho 1 4\nlambda 0 5\n", "", "idx", 2, "1 <= first <= last"},
      {kIndex, "rho 1 4\nlambda 7 3\n", "", "idx", 2, "found first 7 and last 3"},
      {kIndex, "rho one 4\n", "", "idx", 1, "first: expected an integer line number"},
      {kIndex, "rho 1 4.0\n", "", "idx", 1, "last: expected an integer line number"},
      {kIndex, "rho 1 4 9\n", "", "idx", 1, "found \"rho 1 4 9\""},
      {kIndex, "rho -1 -2\n", "", "idx", 1, "1 <= first <= last"},
      {kChain, "", "1 0.5\n2\n", "chn", 2, "iteration value"},
      {kChain, "", "1 0.5\n2 abc\n", "chn", 2, "value: expected a number, found \"abc\""},
      {kChain, "", "1.5 0.5\n", "chn", 1, "iteration: expected an integer"},
      {kChain, "", "1 0.5\n\n3 0.7\n", "chn", 2, "iteration value"},
      {kChain, "", "1 0.5 0.7\n", "chn", 1, "iteration value"},
      {kChain, "", "1 0.5x\n", "chn", 1, "value: expected a number"},
      {kSplit, "rho 1 3\nlambda 4 6\n", "1 1\n2 2\n3 3\n4 4\n5 5\n", "idx", 2,
       "past the 5 lines of chn"},
      {kSplit, "rho 1 3\n", "", "chn", 1, "empty"},
      {kSplit, "", "1 1\n", "idx", 1, "name first last"},
      {kPosterior, "", "concord 0.7\n", "post", 1, "concordance <C>"},
      {kPosterior, "", "", "post", 1, "concordance <C>"},
      {kPosterior, "", "concordance 0.7\nhead\nrho 1 2\n", "post", 3, "geweke_z"},
      {kPosterior, "", "concordance 0.7\nhead\nrho 1 2 3 4 5 6 x\n", "post", 3,
       "geweke_z: expected a number"},
  };
  for (const Case& c : cases) {
    std::optional<Fault> f;
    std::vector<CodaIndexEntry> idx;
    CodaChain chain;
    std::vector<ScalarDraws> s;
    PosteriorTable p;
    switch (c.which) {
      case kIndex:
        f = parse_coda_index(c.index, "idx", idx);
        break;
      case kChain:
        f = parse_coda_chain(c.chain, "chn", chain);
        break;
      case kSplit:
        ASSERT_FALSE(parse_coda_index(c.index, "idx", idx));
        ASSERT_FALSE(parse_coda_chain(c.chain, "chn", chain));
        f = split_chain(idx, chain, "idx", "chn", s);
        break;
      case kPosterior:
        f = parse_posterior(c.chain, "post", p);
        break;
    }
    const std::string input = std::string(c.index) + "|" + c.chain;
    ASSERT_TRUE(f.has_value()) << input;
    EXPECT_EQ(f->file, c.file) << input;
    EXPECT_EQ(f->line, c.line) << input;
    EXPECT_NE(f->message.find(c.says), std::string::npos) << input << " -> " << f->message;
  }
}

// ---------------------------------------------------------------------------
// The page

ScalarDraws draws(const std::string& name, size_t n, double center, double wobble) {
  ScalarDraws s;
  s.name = name;
  for (size_t t = 0; t < n; ++t) {
    s.iteration.push_back(static_cast<int64_t>(t + 1));
    s.value.push_back(center + wobble * std::sin(0.37 * static_cast<double>(t)) +
                      0.3 * wobble * std::cos(1.91 * static_cast<double>(t * t % 101)));
  }
  return s;
}

size_t count_elements(const XmlCheck& x, const std::string& name, const std::string& cls,
                      const std::string& section = "*") {
  size_t k = 0;
  for (const Element& e : x.elements) {
    if (e.name != name) continue;
    auto c = e.attrs.find("class");
    if (!cls.empty() && (c == e.attrs.end() || c->second != cls)) continue;
    if (section != "*" && e.section != section) continue;
    ++k;
  }
  return k;
}

TEST(ReportPage, NamesAreEscapedIntoValidXmlText) {
  // Markup characters become references; control bytes and bytes that are
  // not UTF-8 become '?'; well-formed UTF-8 passes.
  EXPECT_EQ(xml_escape("a<b&\"c'>"), "a&lt;b&amp;&quot;c&#39;&gt;");
  EXPECT_EQ(xml_escape("x\x01y\xff\xc3z \xc3\xa9"), "x?y??z \xc3\xa9");
}

TEST(ReportPage, TwoScalarsGiveWellFormedPageWithOnePlotPairEach) {
  const std::vector<ScalarDraws> scalars = {draws("rhop[2]", 300, 1.5, 0.2),
                                            draws("a<b&c", 300, -4.0, 1.0)};
  PosteriorTable post;
  post.concordance = 0.6789;
  post.has_rhat = true;
  post.rhat = {{"rhop[2]", 1.004}};
  const std::string page =
      build_report(scalars, post, {"coda_index.txt", "coda_chain.txt", "posterior"});

  const XmlCheck x = check_xml(page);
  ASSERT_EQ(x.error, "");
  EXPECT_EQ(x.elements.front().name, "html");
  for (const char* id : {"s1", "s2"}) {
    EXPECT_EQ(count_elements(x, "svg", "trace", id), 1u) << id;
    EXPECT_EQ(count_elements(x, "svg", "density", id), 1u) << id;
  }
  EXPECT_EQ(count_elements(x, "svg", ""), 4u);
  EXPECT_EQ(count_elements(x, "tr", ""), 3u);  // header and two scalars
  EXPECT_EQ(count_elements(x, "script", ""), 0u);
  EXPECT_EQ(count_elements(x, "link", ""), 0u);
  EXPECT_EQ(count_elements(x, "img", ""), 0u);
  EXPECT_NE(page.find("<h3>a&lt;b&amp;c</h3>"), std::string::npos);
  EXPECT_NE(page.find("rhop[2]"), std::string::npos);
  EXPECT_NE(page.find("0.6789"), std::string::npos);
  EXPECT_NE(page.find("<th>R-hat</th>"), std::string::npos);
  EXPECT_NE(page.find("1.004"), std::string::npos);
  EXPECT_EQ(page.find("http://", page.find("<body")), page.find("http://www.w3.org/2000/svg"));
  EXPECT_EQ(page.find("NaN"), std::string::npos);

  // Without a posterior file there is neither a concordance nor an R-hat.
  const std::string bare = build_report(scalars, std::nullopt, {"i", "c", ""});
  EXPECT_EQ(check_xml(bare).error, "");
  EXPECT_EQ(bare.find("R-hat"), std::string::npos);
  EXPECT_EQ(bare.find("Concordance"), std::string::npos);
}

TEST(ReportPage, LongChainsAreThinnedForDrawingOnly) {
  // 10,000 draws with one spike that a plain stride would skip.
  ScalarDraws s = draws("lambda", 10000, 0.0, 1.0);
  s.value[5001] = 100.0;
  const std::string page = build_report({s}, std::nullopt, {"i", "c", ""});
  ASSERT_EQ(check_xml(page).error, "");
  EXPECT_NE(page.find("<td>10000</td>"), std::string::npos);  // statistics from every draw

  const size_t trace = page.find("class=\"trace\"");
  const size_t poly = page.find("points=\"", trace) + 8;
  const std::string points = page.substr(poly, page.find('"', poly) - poly);
  const size_t n_points = std::count(points.begin(), points.end(), ',');
  EXPECT_LE(n_points, kMaxTracePoints);
  EXPECT_GT(n_points, kMaxTracePoints / 2);
  // The spike sets the value axis: a tick labelled 100 on the trace.
  const std::string trace_svg = page.substr(trace, page.find("</svg>", trace) - trace);
  EXPECT_NE(trace_svg.find(">100</text>"), std::string::npos);
}

TEST(ReportPage, RunsWithoutDrawsSayThereAreNoSamples) {
  // Every range empty: a note, no table, no plots.
  const std::vector<ScalarDraws> none = {ScalarDraws{"rho", {}, {}}, ScalarDraws{"lambda", {}, {}}};
  for (const auto& scalars : {none, std::vector<ScalarDraws>{}}) {
    const std::string page = build_report(scalars, std::nullopt, {"i", "c", ""});
    const XmlCheck x = check_xml(page);
    ASSERT_EQ(x.error, "");
    EXPECT_NE(page.find("no samples"), std::string::npos);
    EXPECT_EQ(count_elements(x, "table", ""), 0u);
    EXPECT_EQ(count_elements(x, "svg", ""), 0u);
    EXPECT_EQ(page.find("NaN"), std::string::npos);
    EXPECT_EQ(page.find("n/a"), std::string::npos);
  }

  // One scalar without draws among others is listed, but gets no numbers or plots.
  const std::vector<ScalarDraws> some = {draws("rho", 50, 1.0, 0.1), ScalarDraws{"tau[2]", {}, {}}};
  const std::string page = build_report(some, std::nullopt, {"i", "c", ""});
  const XmlCheck x = check_xml(page);
  ASSERT_EQ(x.error, "");
  EXPECT_EQ(count_elements(x, "svg", ""), 2u);
  EXPECT_EQ(count_elements(x, "section", "scalar"), 1u);
  EXPECT_NE(page.find("tau[2]</td><td class=\"none\""), std::string::npos);
}

// ---------------------------------------------------------------------------
// The program on real files

class ReportRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        std::filesystem::temp_directory_path() /
        ("pwsurv_report_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(path(name), std::ios::binary) << text;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  int run(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--index", path("coda_index.txt"), "--chain",
                                     path("coda_chain.txt"), "--out=" + path("report.html")};
    args.insert(args.end(), extra.begin(), extra.end());
    out_.str("");
    err_.str("");
    return run_report(args, out_, err_);
  }

  std::filesystem::path dir_;
  std::ostringstream out_, err_;
};

TEST_F(ReportRun, WritesThePageAndReadsThePosteriorFile) {
  std::string chain;
  for (int t = 1; t <= 40; ++t)
    chain += std::to_string(t) + " " + std::to_string(0.1 * (t % 7)) + "\n";
  for (int t = 1; t <= 40; ++t)
    chain += std::to_string(t) + " " + std::to_string(-3.0 + 0.01 * (t % 5)) + "\n";
  write("coda_index.txt", "rho 1 40\nloglik 41 80\n");
  write("coda_chain.txt", chain);
  write("posterior", "concordance 0.654321\nname mean sd q2.5 q50 q97.5 ess geweke_z\n");
  ASSERT_EQ(run({"--posterior", path("posterior")}), 0) << err_.str();
  EXPECT_EQ(err_.str(), "");
  const std::string page = read("report.html");
  EXPECT_EQ(check_xml(page).error, "");
  EXPECT_NE(page.find("0.6543"), std::string::npos);
  EXPECT_NE(page.find(">loglik</a>"), std::string::npos);
}

TEST_F(ReportRun, FaultsGiveOneLineAndStatusTwo) {
  struct Case {
    const char* index;  // nullptr: the file is missing
    const char* chain;
    const char* names;  // what the one line must contain
  };
  const Case cases[] = {
      {nullptr, "1 1\n", "coda_index.txt: cannot be read"},
      {"rho 1 2\n", nullptr, "coda_chain.txt: cannot be read"},
      {"rho 1 2\n", "1 1\n2 x\n", "coda_chain.txt, line 2: value: expected a number"},
      {"rho 2 1 0\n", "1 1\n", "coda_index.txt, line 1: expected \"name first last\""},
      {"rho 1 3\n", "1 1\n2 2\n", "coda_index.txt, line 1: the range 1..3 of rho reaches past"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(path("coda_index.txt"));
    std::filesystem::remove(path("coda_chain.txt"));
    if (c.index) write("coda_index.txt", c.index);
    if (c.chain) write("coda_chain.txt", c.chain);
    EXPECT_EQ(run(), 2) << c.names;
    const std::string e = err_.str();
    EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << e;
    EXPECT_EQ(e.rfind("pwsurv-report: ", 0), 0u) << e;
    EXPECT_NE(e.find(c.names), std::string::npos) << e;
  }
  // A posterior file named on the command line must exist.
  write("coda_index.txt", "rho 1 1\n");
  write("coda_chain.txt", "1 1\n");
  EXPECT_EQ(run({"--posterior", path("nothere")}), 2);
  EXPECT_NE(err_.str().find("nothere: cannot be read"), std::string::npos);
  EXPECT_EQ(run({"--bogus"}), 2);
}

TEST_F(ReportRun, NoSamplesIsNotAFault) {
  write("coda_index.txt", "");
  write("coda_chain.txt", "");
  ASSERT_EQ(run(), 0) << err_.str();
  EXPECT_NE(read("report.html").find("no samples"), std::string::npos);
}

}  // namespace
}  // namespace pwsurv
