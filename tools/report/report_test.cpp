/*
 * Checks the report program from its parsers up to the installed binary. The first half feeds
 * strings to the parsers and structs to build_report, then searches the returned page; the second
 * half, on the ReportRun fixture, writes real files in a scratch folder and calls run_report or
 * the binary, judging exit status, standard error and the files left behind. Pages go through
 * check_xml, whose element list count_elements filters by class and section. Most tests are tables
 * of cases run by one loop, so a new rule is usually a new row. Status 2 stands for bad input or
 * memory, 3 for output that cannot be written, 5 for a run still going.
 */
#include "report.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../../tests/support/binaries.h"
#include "lock_holder.h"
#include "report_parts.h"
#include "textio/run_lock.h"

namespace pwsurv {
namespace {

// ---------------------------------------------------------------------------
// A small XML well-formedness check: balanced and properly nested tags, quoted
// attributes without duplicates, only the five predefined or numeric entity
// references, no stray '<' or '&', one root element. It also lists the
// elements, each with the id of the <section> it sits in.

struct Element {
  std::string name;
  // Values are kept as they stand in the page, with their references not decoded, so a lookup must
  // compare with the escaped form.
  std::map<std::string, std::string> attrs;
  std::string section;  // id of the enclosing <section>, if any
};

// What check_xml found. Elements are listed in the order of their opening tags, so the first one
// is the root. After a fault the list holds the elements read before it, which is why the tests
// look at error first.
struct XmlCheck {
  std::string error;  // empty when well formed
  std::vector<Element> elements;
};

// The cast to unsigned char is required: isalpha has no defined result for a negative char, and
// bytes of UTF-8 text are negative where char is signed.
bool name_start(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':';
}
// Digits, '-' and '.' may continue a name but not start one, so data-chain is one name while a '<'
// followed by a digit is a bad tag.
bool name_char(char c) {
  return name_start(c) || std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '.';
}

// Checks the references in character data or an attribute value.
std::string check_text(std::string_view s, size_t at) {
  // Stops at the first fault. The parameter at is the offset of s in the whole document, added to
  // i so that the message gives a position in the page and not in the piece.
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '<') return "raw '<' at " + std::to_string(at + i);
    if (s[i] != '&') continue;
    // The search for ';' runs to the end of the piece. In "x & y" there is none and the '&' is
    // unterminated; in "a & b;" the reference would be " b", which the next test refuses.
    const size_t semi = s.find(';', i);
    if (semi == std::string_view::npos) return "unterminated '&' at " + std::to_string(at + i);
    const std::string_view ref = s.substr(i + 1, semi - i - 1);
    // XML itself defines just these five names. HTML names such as nbsp are therefore refused, and
    // the page has to write them as numbers, as it does with &#160;.
    bool ok = ref == "amp" || ref == "lt" || ref == "gt" || ref == "quot" || ref == "apos";
    if (!ok && ref.size() > 1 && ref[0] == '#') {
      // Tells &#x2019; from &#8217;. The digits start at index 2 after "#x" and at index 1 after
      // "#". The size test refuses "#x" with no digit behind it, which the loop alone would let
      // through because it would not run.
      const bool hex = ref[1] == 'x';
      ok = ref.size() > (hex ? 2u : 1u);
      for (size_t k = hex ? 2 : 1; ok && k < ref.size(); ++k)
        ok = hex ? std::isxdigit(static_cast<unsigned char>(ref[k]))
                 : std::isdigit(static_cast<unsigned char>(ref[k]));
    }
    if (!ok) return "bad reference &" + std::string(ref) + "; at " + std::to_string(at + i);
    // Jumps to the ';', and the loop's own step then moves past it, so the characters of a
    // reference are not looked at twice.
    i = semi;
  }
  return "";
}

// Walks the document in turns of text and tag. The text up to the next '<' is checked first, then
// the tag at that '<' is read by hand with p as the cursor, and i moves behind it. Open elements
// lie on a stack: a closing tag must match its top, and an empty stack means the position is
// outside the root. The first fault ends the walk.
XmlCheck check_xml(std::string_view doc) {
  XmlCheck r;
  // The second member is the section id that holds inside the element, not the one around it.
  // Popping the element on its closing tag brings the outer section back with no further work.
  std::vector<std::pair<std::string, std::string>> stack;  // name, section id
  bool root_seen = false;
  size_t i = 0;
  // Returns a copy of r with the message set, so each check can leave in one statement with what
  // was collected so far.
  auto fail = [&](std::string msg) {
    r.error = msg;
    return r;
  };
  while (i < doc.size()) {
    const size_t lt = doc.find('<', i);
    // This text ends before the next '<', so check_text can only complain about references here;
    // its test for a raw '<' matters for attribute values further down.
    const std::string_view text =
        doc.substr(i, (lt == std::string_view::npos ? doc.size() : lt) - i);
    if (std::string e = check_text(text, i); !e.empty()) return fail(e);
    // Outside the root only white space may stand. That allows the line end after a doctype and
    // after the closing html tag, and refuses "text<a/>".
    if (stack.empty() && text.find_first_not_of(" \t\r\n") != std::string_view::npos)
      return fail("text outside the root element at " + std::to_string(i));
    // No further tag: the remaining text has been checked above, and the tests after the loop
    // decide whether all elements were closed.
    if (lt == std::string_view::npos) break;
    i = lt;
    // Must come before the test for "<!", which a comment also begins with. Taken as a
    // declaration, a comment would end at its first '>' and would be refused after the root.
    if (doc.substr(i, 4) == "<!--") {
      const size_t end = doc.find("-->", i);
      if (end == std::string_view::npos) return fail("unterminated comment");
      i = end + 3;
      continue;
    }
    // A declaration is skipped up to its first '>', which is enough for the plain doctype of the
    // page. It has to stand before the root element.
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
    // A stray '<' in text ends up here: in "1 < 2" the character after it is a blank, which cannot
    // start a name.
    if (p >= doc.size() || !name_start(doc[p])) return fail("bad tag name at " + std::to_string(i));
    while (p < doc.size() && name_char(doc[p])) ++p;
    const std::string name(doc.substr(name_begin, p - name_begin));
    // The element gets the section of its parent, so a section element itself is listed under the
    // section around it, and only its children carry its own id.
    Element el{name, {}, stack.empty() ? "" : stack.back().second};
    bool self_closing = false;
    for (;;) {
      while (p < doc.size() && std::isspace(static_cast<unsigned char>(doc[p]))) ++p;
      if (p >= doc.size()) return fail("unterminated tag " + name);
      if (doc[p] == '>') {
        ++p;
        break;
      }
      // The short form "/>" belongs to opening tags. In a closing tag the '/' falls through to the
      // next test and is refused.
      if (!closing && doc.substr(p, 2) == "/>") {
        self_closing = true;
        p += 2;
        break;
      }
      // A closing tag may hold white space and '>' after its name, nothing else, so an attribute
      // there is a fault. In an opening tag this catches whatever cannot begin an attribute name.
      if (closing || !name_start(doc[p])) return fail("bad attribute in tag " + name);
      const size_t a = p;
      while (p < doc.size() && name_char(doc[p])) ++p;
      const std::string attr(doc.substr(a, p - a));
      // The '=' must follow the name at once. An HTML attribute without a value, such as a bare
      // "checked", is refused, since XML has no such form.
      if (p >= doc.size() || doc[p] != '=') return fail("attribute " + attr + " without a value");
      ++p;
      if (p >= doc.size() || (doc[p] != '"' && doc[p] != '\'')) return fail("unquoted " + attr);
      // The value runs to the next quote of the same kind, so a value in double quotes may hold
      // single quotes and the other way round.
      const char q = doc[p++];
      const size_t end = doc.find(q, p);
      if (end == std::string_view::npos) return fail("unterminated value of " + attr);
      // The value may not hold a raw '<' either, even inside quotes, which is how the case with
      // title="<" is refused.
      if (std::string e = check_text(doc.substr(p, end - p), p); !e.empty()) return fail(e);
      // emplace leaves the map alone and returns false when the name is already there, so the
      // insertion is also the test for duplicates.
      if (!el.attrs.emplace(attr, std::string(doc.substr(p, end - p))).second)
        return fail("duplicate attribute " + attr);
      p = end + 1;
    }
    i = p;
    if (closing) {
      // Only the innermost open element may be closed. In "<a><b></a></b>" the stack's top is b
      // when the tag closing a arrives, so wrong nesting fails at that point and not at the end.
      if (stack.empty() || stack.back().first != name)
        return fail("</" + name + "> does not close " +
                    (stack.empty() ? std::string("anything") : "<" + stack.back().first + ">"));
      stack.pop_back();
      continue;
    }
    if (stack.empty()) {
      // With the stack empty and a root already seen, a further element would be a second root.
      // Comments and white space after the root remain allowed.
      if (root_seen) return fail("a second root element <" + name + ">");
      root_seen = true;
    }
    // Computed after the attributes are read, because the id is one of them. A section without an
    // id passes on the id of the section around it.
    std::string section = el.section;
    if (name == "section" && el.attrs.count("id")) section = el.attrs["id"];
    r.elements.push_back(el);
    // A self-closing element is listed but never pushed; no closing tag follows that would take it
    // off the stack.
    if (!self_closing) stack.emplace_back(name, section);
  }
  // Reached only when the text ran out without a fault. A document cut short leaves elements on
  // the stack, and an empty one has no root, so both count as errors.
  if (!stack.empty()) return fail("<" + stack.back().first + "> is never closed");
  if (!root_seen) return fail("no root element");
  return r;
}

// The other tests trust check_xml, so it is tested first. The good document combines what the page
// uses: a doctype, both kinds of quotes, a named and a numeric reference, a self-closing element
// and a line end after the root. Each bad string holds one fault.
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
  // The index in the forms it may take: a CRLF line, tabs, a blank line, a last line without an
  // end, and three ways to say that a scalar has no draws: the name alone, last one less than
  // first (10 9), and 0 0.
  const std::string text =
      "rho 1 4\r\n"
      "lambda\t5\t8\n"
      "\n"
      "rhop[2] 9 9\n"
      "tau[2]\n"
      "vara 10 9\n"
      "varr[1] 0 0";
  std::vector<CodaIndexEntry> idx;
  // The parsers return an optional Fault, so ASSERT_FALSE reads as "no fault". The same convention
  // holds for split_chain, combine_runs and check_solutions below.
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
  // Two scalars one after the other: the iteration number starts again at 1 where the next
  // scalar's draws begin. The values cover 17 digits, an exponent, nan, -inf and a leading plus
  // sign.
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
  // Compared for equality and not nearly: a number written with 17 significant digits must come
  // back as the same double.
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

  // Ranges listed out of order still cover the chain exactly once.
  ASSERT_FALSE(parse_coda_index("b 5 6\nc\na 1 4\n", "coda_index.txt", idx));
  ASSERT_FALSE(split_chain(idx, chain, "coda_index.txt", "coda_chain.txt", s));
  // The result keeps the order of the index, so b now comes first although its lines are last in
  // the chain.
  EXPECT_EQ(s[0].value, (std::vector<double>{12345.678901234567, 3.0}));

  // A run with no samples: nothing in either file.
  ASSERT_FALSE(parse_coda_index("", "coda_index.txt", idx));
  ASSERT_FALSE(parse_coda_chain("", "coda_chain.txt", chain));
  EXPECT_FALSE(split_chain(idx, chain, "coda_index.txt", "coda_chain.txt", s));
  // s still held three scalars from the call before, and idx and chain were filled too. Empty
  // input must replace the old contents, not leave them.
  EXPECT_TRUE(s.empty());
}

TEST(ReportFiles, PosteriorReadBackWithAndWithoutRhat) {
  // One table serves all the calls of this test on purpose: each parse must reset what the last
  // one set. The R-hat column of the first text, for example, must be gone after the second.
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

  // What a run cannot compute it writes NA.
  ASSERT_FALSE(parse_posterior(
      "concordance NA\nname mean sd q2.5 q50 q97.5 ess geweke_z rhat\nrho 1 NA 1 1 1 NA NA NA\n",
      "posterior", p));
  EXPECT_TRUE(std::isnan(p.concordance));
  // A value of NA keeps its entry, with NaN as its number. The scalar is not dropped from the
  // list.
  ASSERT_EQ(p.rhat.size(), 1u);
  EXPECT_TRUE(std::isnan(p.rhat[0].second));

  // A stopped run's posterior ends with a note.
  ASSERT_FALSE(
      parse_posterior("concordance nan\nname mean sd q2.5 q50 q97.5 ess geweke_z\n"
                      "rho 1 2 3 4 5 6 7\n# the run was stopped at iteration 40 of 90; "
                      "these summaries hold the 20 samples\n",
                      "posterior", p));
  EXPECT_TRUE(std::isnan(p.concordance));
  ASSERT_TRUE(p.stop);
  // The note is the only line beginning with '#' and its three numbers are taken apart: stopped at
  // 40, out of 90, with 20 samples kept.
  EXPECT_EQ(p.stop->at, 40);
  EXPECT_EQ(p.stop->of, 90);
  EXPECT_EQ(p.stop->samples, 20);
  EXPECT_FALSE(p.run);  // a file of a run that did not name its iterations
  EXPECT_FALSE(p.no_samples);

  // The run's own iterations on the first line, and a run without samples.
  ASSERT_FALSE(parse_posterior(
      "concordance NA burn-in 5000 iterations 20000 thin 4 chains 2\n"
      "no samples: the run was stopped before the end of burn-in\n"
      "# the run was stopped at iteration 295 of 25000; these summaries hold the 0 samples after "
      "burn-in drawn before the stop\n",
      "posterior", p));
  // The words after the concordance fill p.run. The total in the note counts burn-in too: 25000 is
  // 5000 + 20000, and 295 lies below 5000, so the stop fell within burn-in and no sample exists.
  ASSERT_TRUE(p.run);
  EXPECT_EQ(p.run->burn_in, 5000);
  EXPECT_EQ(p.run->iterations, 20000);
  EXPECT_EQ(p.run->thin, 4);
  EXPECT_EQ(p.run->chains, 2);
  EXPECT_TRUE(p.no_samples);
  ASSERT_TRUE(p.stop);
  EXPECT_EQ(p.stop->at, 295);
  EXPECT_EQ(p.stop->samples, 0);
  // The call before left one row in p; a file that says "no samples" has none.
  EXPECT_TRUE(p.rows.empty());
}

// Every malformed input: which file and line the message names, and a piece
// of what it says was expected.
TEST(ReportFiles, BadInputNamesFileLineAndExpectation) {
  // Which parser a case goes to. For kSplit both texts have to parse without a fault, so that the
  // fault under test is one of the two files not fitting each other.
  enum Which { kIndex, kChain, kSplit, kPosterior };
  struct Case {
    Which which;
    // A string_view and not a const char*, so that a text can hold a zero byte. One case below
    // gives its length, 8, by hand for that reason.
    std::string_view index;
    std::string_view chain;  // also the posterior text for kPosterior
    const char* file;
    int line;          // 0: the message names no line
    const char* says;  // "": the input is fine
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
      // A chain shorter than the index's ranges: the chain file is named, as
      // the file a run that did not end may have left short.
      {kSplit, "rho 1 3\nlambda 4 6\n", "1 1\n2 2\n3 3\n4 4\n5 5\n", "chn", 0,
       "holds 5 lines, but the range 4..6 of lambda in idx (line 2) reaches line 6; expected a "
       "chain of at least 6 lines; the run may not have finished, or was stopped before its "
       "summaries were written"},
      {kSplit, "rho 1 3\n", "", "chn", 1, "empty"},
      {kSplit, "rho 1 3\n", "", "chn", 1, "the run may not have finished"},
      {kSplit, "", "1 1\n", "idx", 1, "name first last"},
      // An older, longer chain under a newer index: the lines after the last
      // range belong to no scalar.
      {kSplit, "rho 1 2\nlambda 3 4\n", "1 1\n2 2\n1 3\n2 4\n3 5\n4 6\n", "chn", 5,
       "holds 6 lines, but the ranges of idx cover 4; expected a chain of exactly 4 lines; the "
       "two files come from different runs"},
      {kSplit, "rho 1 2\nlambda 4 5\n", "1 1\n2 2\n3 3\n4 4\n5 5\n", "idx", 2,
       "leaves lines 3..3 of chn to no scalar"},
      {kSplit, "rho 1 3\nlambda 3 5\n", "1 1\n2 2\n3 3\n4 4\n5 5\n", "idx", 2,
       "overlaps the range of rho (line 1)"},
      {kSplit, "rho 1 3\nlambda 4 6\n", "1 1\n2 2\n3 3\n4 4\n5 5\n", "chn", 0,
       "the two files come from different runs"},
      // Lines ending in a bare CR read as one long line; the CR is shown.
      {kIndex, "rho 1 2\rlambda 3 4\r", "", "idx", 1,
       "found \"rho 1 2\\rlambda 3 4\"; the file's lines end in a bare CR (\\r)"},
      {kChain, "", "1 0.5\r2 0.7\r", "chn", 1, "found \"1 0.5\\r2 0.7\"; the file's lines end"},
      {kChain, "", "1 0.5\r", "chn", 0, ""},  // one CR LF-less last line is fine
      {kChain, "", std::string_view("1 0.5x\0\n", 8), "chn", 1, "found \"0.5x\\x00\""},
      {kIndex, "rho\t1\t2\t3\n", "", "idx", 1, "found \"rho\\t1\\t2\\t3\""},
      {kPosterior, "", "concord 0.7\n", "post", 1, "concordance <C>"},
      {kPosterior, "", "concordance 0.7 burn-in 5 iterations 30\n", "post", 1,
       "concordance <C> burn-in B iterations I thin T chains N"},
      {kPosterior, "", "concordance 0.7 burn-in 5 iterations 30 thin 0 chains 1\n", "post", 1,
       "thin and chains at least 1"},
      {kPosterior, "", "concordance 0.7 burn-in -5 iterations 30 thin 1 chains 1\n", "post", 1,
       "whole numbers"},
      {kPosterior, "", "concordance 0.7 chains 1 burn-in 5 iterations 30 thin 1\n", "post", 1,
       "burn-in B iterations I"},
      {kPosterior, "", "concordance 0.7\nhead\n# the run was stopped at iteration x of 9\n", "post",
       3, "# the run was stopped at iteration A of B"},
      {kPosterior, "", "", "post", 1, "concordance <C>"},
      {kPosterior, "", "concordance 0.7\nhead\nrho 1 2\n", "post", 3, "geweke_z"},
      {kPosterior, "", "concordance 0.7\nhead\nrho 1 2 3 4 5 6 x\n", "post", 3,
       "geweke_z: expected a number"},
  };
  for (const Case& c : cases) {
    // Declared inside the loop, so every case starts from empty results and no case can pass on
    // what an earlier one left.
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
        // ASSERT and not EXPECT: if one of the two texts did not parse, the split would be tested
        // on wrong input and its result would mean nothing.
        ASSERT_FALSE(parse_coda_index(c.index, "idx", idx));
        ASSERT_FALSE(parse_coda_chain(c.chain, "chn", chain));
        f = split_chain(idx, chain, "idx", "chn", s);
        break;
      case kPosterior:
        f = parse_posterior(c.chain, "post", p);
        break;
    }
    const std::string input = std::string(c.index) + "|" + std::string(c.chain);
    // An empty expectation means the input is good. The streamed f->message is evaluated only when
    // the expectation fails, that is, when there is a fault to read from.
    if (*c.says == '\0') {
      EXPECT_FALSE(f.has_value()) << input << " -> " << f->message;
      continue;
    }
    ASSERT_TRUE(f.has_value()) << input;
    EXPECT_EQ(f->file, c.file) << input;
    // The line is checked separately from the text, because Fault carries it as its own field; 0
    // stands for a fault of the file as a whole.
    EXPECT_EQ(f->line, c.line) << input;
    EXPECT_NE(f->message.find(c.says), std::string::npos) << input << " -> " << f->message;
    // A message is one terminal line whatever bytes the file held.
    for (char ch : f->message)
      EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20) << input << " -> " << f->message;
  }
}

// ---------------------------------------------------------------------------
// The page

ScalarDraws draws(const std::string& name, size_t n, double center, double wobble) {
  // Draws without a random generator: two waves of unrelated periods around center, so the values
  // stay within 1.3 times wobble of it and are the same in every run. Neighbouring draws are
  // related, which keeps the effective sample size low where a test needs that. Iterations count
  // from 1, as in a CODA file.
  ScalarDraws s;
  s.name = name;
  for (size_t t = 0; t < n; ++t) {
    s.iteration.push_back(static_cast<int64_t>(t + 1));
    s.value.push_back(center + wobble * std::sin(0.37 * static_cast<double>(t)) +
                      0.3 * wobble * std::cos(1.91 * static_cast<double>(t * t % 101)));
  }
  return s;
}

ReportSources sources(const std::string& index, const std::string& chain,
                      const std::string& posterior = "") {
  // Only names are set here. build_report works on draws already in memory, so the tests pass
  // names such as "i" and "c" that belong to no file.
  ReportSources s;
  s.index_file = index;
  s.chain_file = chain;
  s.posterior_file = posterior;
  return s;
}

// Counts the elements of one name. An empty cls accepts any class, otherwise the whole class
// attribute must be equal, so "note na" has to be given in full. The section "*" means anywhere,
// while an empty string would mean outside every section that has an id.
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

TEST(ReportFiles, MessagesShowControlBytesVisibly) {
  // Pairs of string_view, since one input starts with a zero byte, which a C string would take for
  // its end. Control bytes without a short form become \x and two hex digits, and the two bytes of
  // a UTF-8 letter pass unchanged.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain name[2]", "plain name[2]"},
      {"a\rb", "a\\rb"},
      {"a\tb\n", "a\\tb\\n"},
      {std::string_view("\0\x1b\x7f", 3), "\\x00\\x1b\\x7f"},
      {"c:\\r", "c:\\\\r"},  // a real backslash stays distinct from an escape
      {"\xc3\xa9", "\xc3\xa9"},
  };
  for (const auto& [raw, shown] : cases) EXPECT_EQ(visible_text(raw), shown);
}

TEST(ReportPage, NamesAreEscapedIntoValidXmlText) {
  // Markup characters become references; control bytes and bytes that are
  // not UTF-8 become '?'; well-formed UTF-8 passes.
  EXPECT_EQ(xml_escape("a<b&\"c'>"), "a&lt;b&amp;&quot;c&#39;&gt;");
  // The byte c3 starts a two-byte letter. Followed by z it is broken and becomes '?', while z
  // itself is kept; followed by a9 it is whole and passes. Together with ff before it that gives
  // the two question marks in a row.
  EXPECT_EQ(xml_escape("x\x01y\xff\xc3z \xc3\xa9"), "x?y??z \xc3\xa9");
}

TEST(ReportPage, TwoScalarsGiveWellFormedPageWithThreePlotsEach) {
  // The second name holds '<' and '&', so the page is well formed only if the name is escaped
  // wherever it is shown.
  const std::vector<ScalarDraws> scalars = {draws("rhop[2]", 300, 1.5, 0.2),
                                            draws("a<b&c", 300, -4.0, 1.0)};
  PosteriorTable post;
  post.concordance = 0.6789;
  post.has_rhat = true;
  post.rhat = {{"rhop[2]", 1.004}};
  const std::string page =
      build_report(scalars, post, sources("coda_index.txt", "coda_chain.txt", "posterior"));

  const XmlCheck x = check_xml(page);
  ASSERT_EQ(x.error, "");
  // elements lists opening tags in order, so the front is the root.
  EXPECT_EQ(x.elements.front().name, "html");
  // Sections are numbered s1, s2 in the order of the scalars. Asking per section shows that the
  // plots belong to the right scalar and do not merely add up.
  for (const char* id : {"s1", "s2"}) {
    EXPECT_EQ(count_elements(x, "svg", "trace", id), 1u) << id;
    EXPECT_EQ(count_elements(x, "svg", "density", id), 1u) << id;
    EXPECT_EQ(count_elements(x, "svg", "acf", id), 1u) << id;
  }
  // Together with the counts above this says there is no seventh plot anywhere on the page.
  EXPECT_EQ(count_elements(x, "svg", ""), 6u);
  EXPECT_EQ(count_elements(x, "tr", ""), 3u);  // header and two scalars
  // The page must be a single file that works offline: no script, no style sheet and no image to
  // fetch.
  EXPECT_EQ(count_elements(x, "script", ""), 0u);
  EXPECT_EQ(count_elements(x, "link", ""), 0u);
  EXPECT_EQ(count_elements(x, "img", ""), 0u);
  EXPECT_NE(page.find("<h3>a&lt;b&amp;c</h3>"), std::string::npos);
  EXPECT_NE(page.find("rhop[2]"), std::string::npos);
  EXPECT_NE(page.find("0.6789"), std::string::npos);
  // One chain has no R-hat, whatever the posterior file says: its R-hat
  // pools chains the page does not show.
  EXPECT_EQ(page.find("R-hat"), std::string::npos);
  EXPECT_EQ(page.find("1.004"), std::string::npos);
  // The first web address after the start of the body is the SVG namespace, which is a name and is
  // not fetched. An outside address placed before it would make the two positions differ.
  EXPECT_EQ(page.find("http://", page.find("<body")), page.find("http://www.w3.org/2000/svg"));
  EXPECT_EQ(page.find("NaN"), std::string::npos);

  // Without a posterior file there is neither a concordance nor an R-hat.
  const std::string bare = build_report(scalars, std::nullopt, sources("i", "c"));
  // std::nullopt says that no posterior was read, which is different from a posterior whose
  // concordance is NaN.
  EXPECT_EQ(check_xml(bare).error, "");
  EXPECT_EQ(bare.find("R-hat"), std::string::npos);
  EXPECT_EQ(bare.find("Concordance"), std::string::npos);
}

TEST(ReportPage, LongChainsAreThinnedForDrawingOnly) {
  // 10,000 draws with one spike that a plain stride would skip.
  ScalarDraws s = draws("lambda", 10000, 0.0, 1.0);
  // One value at an odd position, far outside the range of about -1.3 to 1.3 of the other draws.
  // It survives the thinning only if the points kept are chosen by their values.
  s.value[5001] = 100.0;
  const std::string page = build_report({s}, std::nullopt, sources("i", "c"));
  ASSERT_EQ(check_xml(page).error, "");
  EXPECT_NE(page.find("<td>10000</td>"), std::string::npos);  // statistics from every draw

  const size_t trace = page.find("class=\"trace\"");
  // 8 is the length of the text points=" so poly is the first character of the coordinate list.
  const size_t poly = page.find("points=\"", trace) + 8;
  const std::string points = page.substr(poly, page.find('"', poly) - poly);
  // Each point is written as x,y and so holds one comma; counting commas counts points.
  const size_t n_points = std::count(points.begin(), points.end(), ',');
  EXPECT_LE(n_points, kMaxTracePoints);
  // The lower bound matters too: a trace thinned far below the limit would pass the upper one but
  // lose the chain's shape.
  EXPECT_GT(n_points, kMaxTracePoints / 2);
  // The spike sets the value axis: a tick labelled 100 on the trace.
  const std::string trace_svg = page.substr(trace, page.find("</svg>", trace) - trace);
  EXPECT_NE(trace_svg.find(">100</text>"), std::string::npos);
}

// Any word that printf writes for a number that is not finite, with what
// stands around it; empty when there is none. "infinite" and the like are
// words of the text, not numbers.
std::vector<std::string> non_finite_words(const std::string& text) {
  // A word counts only when no letter touches it, so "infinite" is passed over while "nan," or
  // "(inf)" is found. The regex is static because building it is slow and the function runs for
  // every page and warning.
  static const std::regex kWord(
      "(^|[^A-Za-z])(nan|NaN|NAN|inf|Inf|INF|infinity|Infinity)($|[^A-Za-z])");
  std::vector<std::string> found;
  for (auto m = std::sregex_iterator(text.begin(), text.end(), kWord); m != std::sregex_iterator();
       ++m) {
    const size_t at = static_cast<size_t>(m->position(0));
    // Up to 40 characters before the match and 100 in all, enough to find the place in a failure
    // message. The subtraction is guarded since at is unsigned and would wrap near the start of
    // the text.
    found.push_back(text.substr(at < 40 ? 0 : at - 40, 100));
  }
  return found;
}

// Draws a double can hold but a plot cannot scale, and non-finite ones: the
// page is still well formed, draws what it can, says which plot it could not
// draw and why, and gives one warning per such plot.
TEST(ReportPage, ExtremeAndNonFiniteDrawsDrawWhatTheyCan) {
  constexpr double kMax = std::numeric_limits<double>::max();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const double kNaN = std::nan("");
  std::vector<double> normal_and_huge;  // 60 ordinary draws and one near the largest double
  // The ordinary draws run from 1.00 to 1.06. One draw of 1e308 beside them still gives a span
  // that a double holds, so this set is drawn.
  for (int t = 0; t < 60; ++t) normal_and_huge.push_back(1.0 + 0.01 * (t % 7));
  normal_and_huge.push_back(1e308);
  std::vector<double> mixed = normal_and_huge;
  mixed.push_back(-1e308);
  mixed.push_back(kNaN);
  // One set of draws and what becomes of each of its three plots. The reasons double as the
  // expected warnings, so their words must agree with those the page uses.
  struct Case {
    const char* what;
    std::vector<double> values;
    const char* trace;    // the reason the trace is not drawn; nullptr: drawn
    const char* density;  // likewise for the density
    bool note;            // some but not all draws are non-finite
    const char* acf;      // likewise for the autocorrelation
  };
  const char* kWide = "its draws span more than a double can hold";
  const char* kNone = "none of its draws is a finite number";
  const char* kNarrow = "its draws lie too close together to be scaled apart";
  // Autocorrelations do not depend on the scale, so huge and tiny draws are
  // drawn; a chain with a non-finite draw or no change is not.
  const char* kAcfNonFinite = "some of its draws are not finite numbers";
  const char* kStill = "its draws never change";
  // The largest double is about 1.8e308. From -1e308 to 1e308 is 2e308, which overflows, so the
  // trace and the density are refused. At the other end 5e-324 and 1e-323 are neighbours, with no
  // double between them to build a scale from. A constant series has a trace but neither a density
  // nor an autocorrelation.
  const Case cases[] = {
      {"both signs of 1e308", {1e308, -1e308, 1e308, -1e308}, kWide, kWide, false, nullptr},
      {"the extremes of double", {kMax, -kMax}, kWide, kWide, false, nullptr},
      {"one value at the largest double", {kMax, kMax, kMax}, kWide, kStill, false, kStill},
      {"ordinary draws, 1e308 and -1e308 and nan", mixed, kWide, kWide, true, kAcfNonFinite},
      {"ordinary draws and one 1e308", normal_and_huge, nullptr, nullptr, false, nullptr},
      {"only nan and inf", {kNaN, kInf, -kInf}, kNone, kNone, false, kAcfNonFinite},
      {"one finite draw among nan",
       {kNaN, 2.0, kNaN},
       nullptr,
       "it has fewer than 2 finite draws",
       true,
       kAcfNonFinite},
      {"ordinary draws and an inf",
       {1.0, 2.0, kInf, 1.5, 1.2},
       nullptr,
       nullptr,
       true,
       kAcfNonFinite},
      {"subnormal draws", {5e-324, 1e-323, 5e-324, 1e-323}, kNarrow, kNarrow, false, nullptr},
      {"one subnormal value", {5e-324, 5e-324, 5e-324}, nullptr, kStill, false, kStill},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The name has '<' and '>' in it: the warnings must show it raw, as below, and the page
    // escaped.
    ScalarDraws s{"x<1>", {}, c.values};
    for (size_t t = 0; t < c.values.size(); ++t) s.iteration.push_back(static_cast<int64_t>(t + 1));
    std::vector<std::string> warnings;
    // The warnings come back through the pointer given last. The second scalar is a normal one, to
    // show that a failed plot does not disturb its neighbour.
    const std::string page =
        build_report({s, draws("ok", 100, 0.0, 1.0)}, std::nullopt, sources("i", "c"), &warnings);
    const XmlCheck x = check_xml(page);
    ASSERT_EQ(x.error, "");
    // No number that is not finite shows, in the plots or the table.
    EXPECT_EQ(non_finite_words(page), std::vector<std::string>{});
    for (const std::string& w : warnings)
      EXPECT_EQ(non_finite_words(w), std::vector<std::string>{});
    // The well-behaved scalar next to it is drawn as usual.
    EXPECT_EQ(count_elements(x, "polyline", "series", "s2"), 2u);
    // Whatever is drawn has finite coordinates.
    for (const Element& e : x.elements)
      for (const char* coordinate : {"x", "y", "x1", "y1", "x2", "y2", "points", "d", "transform"})
        if (auto a = e.attrs.find(coordinate); a != e.attrs.end()) {
          EXPECT_TRUE(a->second.find("nan") == std::string::npos &&
                      a->second.find("inf") == std::string::npos)
              << "<" << e.name << " " << coordinate << "=\"" << a->second.substr(0, 80) << "\">";
        }
    // The warnings expected, in the order they are given: the note on draws left out, then trace,
    // density and autocorrelation.
    std::vector<std::string> want;
    if (c.note) want.push_back("x<1>: ");
    for (auto [plot, why] :
         {std::pair{"trace", c.trace}, std::pair{"density", c.density}, std::pair{"acf", c.acf}}) {
      // The first plot of a class on the page belongs to the first scalar, x<1>. A plot that is
      // not drawn still has an svg of its class, holding the reason in place of the curve, so the
      // same search serves both outcomes.
      const std::string svg = page.substr(page.find("class=\"" + std::string(plot) + "\""));
      const std::string first_svg = svg.substr(0, svg.find("</svg>"));
      // The svg has the class acf, but the words shown to the user are spelled out.
      const std::string name = plot == std::string("acf") ? "autocorrelation" : plot;
      if (why) {
        want.push_back("x<1>: " + name + " not drawn: " + why);
        EXPECT_NE(first_svg.find(std::string("not drawn: ") + why), std::string::npos) << plot;
      } else {
        EXPECT_NE(first_svg.find(plot == std::string("acf") ? "<polyline class=\"acf\""
                                                            : "<polyline class=\"series\""),
                  std::string::npos)
            << plot;
      }
    }
    // ASSERT, because the loop after it indexes warnings by the positions of want.
    ASSERT_EQ(warnings.size(), want.size()) << ::testing::PrintToString(warnings);
    // rfind with position 0 can only match at the start, so equality with 0 means "begins with".
    // The note's full text depends on how many draws were left out, so only its beginning is
    // compared here.
    for (size_t k = 0; k < want.size(); ++k) EXPECT_EQ(warnings[k].rfind(want[k], 0), 0u);
    if (c.note) {
      EXPECT_NE(warnings[0].find("draws are not finite numbers and are left out of the plots"),
                std::string::npos);
      EXPECT_NE(page.find("draws are not finite numbers and are left out of the plots.</p>"),
                std::string::npos);
    }
  }
}

TEST(ReportPage, RunsWithoutDrawsSayThereAreNoSamples) {
  // Every range empty: a note, no table, no plots.
  const std::vector<ScalarDraws> none = {ScalarDraws{"rho", {}, {}}, ScalarDraws{"lambda", {}, {}}};
  for (const auto& scalars : {none, std::vector<ScalarDraws>{}}) {
    const std::string page = build_report(scalars, std::nullopt, sources("i", "c"));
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
  const std::string page = build_report(some, std::nullopt, sources("i", "c"));
  const XmlCheck x = check_xml(page);
  ASSERT_EQ(x.error, "");
  EXPECT_EQ(count_elements(x, "svg", ""), 3u);
  EXPECT_EQ(count_elements(x, "section", "scalar"), 1u);
  EXPECT_NE(page.find("tau[2]</td><td class=\"none\""), std::string::npos);
}

// Two chains of draws for one scalar: chain 2 shifted by `shift`.
ScalarChains two_chains(const std::string& name, size_t n, double center, double shift) {
  // Chain 2 is also reversed in time. With a shift of 0 the two chains therefore hold the same
  // values but are not equal draw for draw, so they do not count as identical chains. Its
  // iteration numbers still rise from 1.
  ScalarDraws a = draws(name, n, center, 1.0), b = draws(name, n, center + shift, 1.0);
  std::reverse(b.value.begin(), b.value.end());
  return ScalarChains{name, {a, b}};
}

// The text of the first <svg> of class `cls` in the section `id`.
std::string svg_of(const std::string& page, const std::string& cls, const std::string& id) {
  // Finds the section by its opening tag and then the first element of the class after it. The
  // result runs from the class attribute to just before the closing svg tag. The search does not
  // stop at the section's end, so ask for a plot that the section has.
  const size_t section = page.find("<section class=\"scalar\" id=\"" + id + "\"");
  const size_t at = page.find("class=\"" + cls + "\"", section);
  if (section == std::string::npos || at == std::string::npos) return "";
  return page.substr(at, page.find("</svg>", at) - at);
}

TEST(ReportPage, ChainsAreOverlaidAndCountedByIteration) {
  ReportInput in;
  // Two scalars, so that legends and overlays are seen to be made per section and not once for the
  // page.
  in.scalars = {two_chains("rho", 300, 1.0, 0.5), two_chains("loglik", 300, -900.0, 3.0)};
  in.chain_labels = {"chain 1", "chain 2"};
  struct Case {
    std::optional<int64_t> burn_in;
    int64_t thin;
    const char* axis;  // the trace's x-axis label
    const char* tick;  // a tick of the x-axis
  };
  // Sample s (1..300) is iteration burn-in + s * thin.
  for (const Case& c : {Case{1000, 1, ">iteration</text>", ">1300</text>"},
                        Case{1000, 5, ">iteration</text>", ">2400</text>"},
                        Case{std::nullopt, 1, ">iteration after burn-in</text>", ">300</text>"},
                        Case{std::nullopt, 4, ">iteration after burn-in</text>", ">1200</text>"}}) {
    in.burn_in = c.burn_in;
    in.thin = c.thin;
    const std::string page = build_report(in);
    const XmlCheck x = check_xml(page);
    ASSERT_EQ(x.error, "");
    for (const char* id : {"s1", "s2"}) {
      EXPECT_EQ(count_elements(x, "polyline", "series", id), 3u) << id;  // 2 traces, 1 density
      EXPECT_EQ(count_elements(x, "polyline", "acf", id), 2u) << id;
      EXPECT_EQ(count_elements(x, "g", "legend", id), 2u) << id;  // trace and autocorrelation
    }
    const std::string trace = svg_of(page, "trace", "s1");
    EXPECT_NE(trace.find(c.axis), std::string::npos);
    EXPECT_NE(trace.find(c.tick), std::string::npos);
    // The second chain keeps its fixed colour, and the attribute data-chain ties the line to its
    // number.
    EXPECT_NE(trace.find("data-chain=\"2\" style=\"stroke:#d95f02\""), std::string::npos);
    EXPECT_NE(page.find("<th>R-hat</th>"), std::string::npos);
  }
  // The x-axis spans the iterations exactly: the first point sits on its
  // left end (x = 64, the plot's left margin).
  in.burn_in = 0;
  in.thin = 1;
  const std::string trace = svg_of(build_report(in), "trace", "s1");
  const size_t points = trace.find("points=\"") + 8;
  // Only the x of the first point is taken, up to the comma. If the axis began at 0 and not at the
  // first iteration, 1, the point would sit to the right of 64.
  EXPECT_EQ(trace.substr(points, trace.find(',', points) - points), "64.00");
}

TEST(ReportPage, TableIsPooledAsTheRunPoolsIt) {
  const ScalarChains s = two_chains("rho", 400, 2.0, 0.8);
  // scalar_statistics is compared with the library functions it is meant to combine, using exact
  // equality: the same operations on the same values in the same order must give the same doubles.
  // The draws are therefore pooled here as chain 1 followed by chain 2.
  const ScalarStatistics st = scalar_statistics(s);
  std::vector<double> pooled = s.chains[0].value;
  pooled.insert(pooled.end(), s.chains[1].value.begin(), s.chains[1].value.end());
  const ParameterSummary all = summarize(pooled);
  EXPECT_EQ(st.pooled.mean, all.mean);
  EXPECT_EQ(st.pooled.q975, all.q975);
  // The effective sample sizes are worked out per chain and added. Taken over the joined series,
  // the jump from one chain to the next would count as correlation.
  EXPECT_EQ(st.ess,
            effective_sample_size(s.chains[0].value) + effective_sample_size(s.chains[1].value));
  // Geweke's z compares the start of a chain with its end, so it is taken from chain 1 alone and
  // the second chain has no part in it.
  EXPECT_EQ(st.geweke_z, geweke_z(s.chains[0].value));
  const std::vector<std::vector<double>> both = {s.chains[0].value, s.chains[1].value};
  EXPECT_EQ(st.rhat, split_rhat(both));
  EXPECT_GT(st.rhat, 1.1);  // the shift shows

  // One chain: the pooled ESS, no R-hat.
  const ScalarStatistics one = scalar_statistics(ScalarChains{"rho", {s.chains[0]}});
  EXPECT_EQ(one.ess, effective_sample_size(s.chains[0].value));
  // A single chain gives NaN here, and the page then leaves the R-hat column out.
  EXPECT_TRUE(std::isnan(one.rhat));
}

TEST(ReportPage, ChangePointsAreHistogramsOfWholeNumbers) {
  // The loop over the iterations has to run before the move, which leaves v without its size.
  auto chain_of = [](std::vector<double> v) {
    ScalarDraws d;
    for (size_t t = 0; t < v.size(); ++t) d.iteration.push_back(static_cast<int64_t>(t + 1));
    d.value = std::move(v);
    return d;
  };
  // The values 100 to 399 once each. In runs of 5 they make 300 / 5 = 60 bars, the number expected
  // below.
  std::vector<double> many;  // 300 distinct whole values: bars of 5
  for (int t = 0; t < 300; ++t) many.push_back(100 + t);
  struct Case {
    const char* name;
    std::vector<double> values;
    const char* plot;  // the class of the second plot
    size_t bars;       // for a histogram
  };
  // Both the name and the values decide. The same seven whole numbers are a histogram as tau[2]
  // and a density as rhop[2], while tau[4] falls back to a density because of 4.5 and tau[5]
  // because its range cannot be counted exactly.
  const Case cases[] = {
      {"tau[2]", {3, 4, 4, 5, 5, 5, 7}, "histogram", 4},  // 3, 4, 5 and 7
      {"tau[3]", many, "histogram", 60},
      {"tau[4]", {3, 4.5, 4, 5}, "density", 0},          // not whole: a density
      {"tau[5]", {1e300, -1e300, 5, 7}, "density", 0},   // whole, but past exact counting
      {"rhop[2]", {3, 4, 4, 5, 5, 5, 7}, "density", 0},  // whole by chance
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReportInput in;
    in.scalars = {ScalarChains{c.name, {chain_of(c.values)}}};
    const std::string page = build_report(in);
    const XmlCheck x = check_xml(page);
    ASSERT_EQ(x.error, "");
    EXPECT_EQ(count_elements(x, "svg", c.plot), 1u);
    // The histogram takes the place of the density, so the scalar still has three plots.
    EXPECT_EQ(count_elements(x, "svg", ""), 3u);
    if (c.bars > 0) {
      const std::string svg = svg_of(page, "histogram", "s1");
      // All bars are drawn in one path element. Each is a closed outline ending in Z, so the
      // number of Z in the path is the number of bars. The value 6 occurs in no draw and gets
      // none.
      const size_t d = svg.find("class=\"bar\" d=\"");
      const std::string path = svg.substr(d, svg.find("\"/>", d) - d);
      EXPECT_EQ(static_cast<size_t>(std::count(path.begin(), path.end(), 'Z')), c.bars);
    }
    for (const Element& e : x.elements)
      for (const char* coordinate : {"x", "y", "x1", "x2", "points", "d"})
        if (auto a = e.attrs.find(coordinate); a != e.attrs.end()) {
          EXPECT_EQ(a->second.find("nan"), std::string::npos) << a->second.substr(0, 80);
        }
  }
}

TEST(ReportFiles, SolutionsReadBack) {
  std::vector<SolutionRow> rows;
  // The header without the index column, which is also accepted. A covariate has NA for its level,
  // which is read as 0, and NA in the last columns becomes NaN.
  ASSERT_FALSE(
      parse_solutions("kind effect level mean psd rcr reliability\n"
                      "fixed 1 2 0.25 0.1 NA NA\n"
                      "covariate 1 NA -0.5 0.02 NA NA\r\n"
                      "random 2 7 0.125 0.3 NA NA\n"
                      "animal 1 12 -0.75 0.4 0.47236655274101469 0.61\n"
                      "animal 1 13 0 0 1 NA\n",
                      "solutions", rows));
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].kind, "fixed");
  EXPECT_EQ(rows[0].level, 2);
  EXPECT_EQ(rows[1].level, 0);
  EXPECT_EQ(rows[1].mean, -0.5);
  EXPECT_EQ(rows[2].effect, 2);
  EXPECT_EQ(rows[3].reliability, 0.61);
  EXPECT_TRUE(std::isnan(rows[4].reliability));
  EXPECT_TRUE(std::isnan(rows[0].rcr));

  const std::string head = "kind effect level mean psd rcr reliability\n";
  // Each pair is a text and what the fault must say, an empty string meaning no fault. An empty
  // file is refused while the header alone is not, because a run writes the header even when it
  // has nothing to list.
  const std::pair<std::string, const char*> bad[] = {
      {"", "the file is empty; expected the header"},  // not even the header: no run's file
      {head, ""},  // the header alone: a run without samples writes no row
      {"kind effect\n", "line 1: expected the header"},
      {head + "fixed 1 2 0.25\n", "line 2: expected \"kind effect level"},
      {head + "herd 1 2 0.25 0.1 NA NA\n", "line 2: kind: expected fixed"},
      {head + "fixed 0 2 0.25 0.1 NA NA\n", "line 2: effect: expected a positive integer"},
      {head + "animal 1 x 0.25 0.1 NA NA\n", "line 2: level: expected a positive integer"},
      {head + "animal 1 3 0.25 0.1 1.2 high\n", "line 2: reliability: expected a number or NA"},
  };
  for (const auto& [text, says] : bad) {
    const std::optional<Fault> f = parse_solutions(text, "solutions", rows);
    if (*says == '\0') {
      EXPECT_FALSE(f) << text;
      continue;
    }
    // Line and message are joined first, so one expected string checks both.
    ASSERT_TRUE(f) << text;
    EXPECT_NE(("line " + std::to_string(f->line) + ": " + f->message).find(says), std::string::npos)
        << f->message;
  }
}

// solutions must hold a row for every level and animal that the run's
// parameter file declares, in order; the time-dependent rows, which only
// pwsurv-adaptive writes, all or none.
TEST(ReportFiles, SolutionsMustHoldEveryRowTheRunDeclares) {
  ExpectedRows expected;
  // Each entry is kind, effect, first level and last level. That declares fixed levels 2 to 3, one
  // covariate row (level 0 to 0) and random levels 1 to 2: 2 + 1 + 2 = 5, the number the messages
  // below give. The time-dependent row is not part of it.
  expected.effects = {{"fixed", 1, 2, 3}, {"covariate", 1, 0, 0}, {"random", 1, 1, 2}};
  expected.timedep = {{"tdfixed", 1, 2, 2}};
  expected.animals = 3;
  const std::string head = "kind effect level mean psd rcr reliability index\n";
  const std::string effects =
      "fixed 1 2 0.1 0.1 NA NA NA\nfixed 1 3 0.2 0.1 NA NA NA\ncovariate 1 NA 0.3 0.1 NA NA NA\n"
      "random 1 1 0.1 0.1 NA NA NA\nrandom 1 2 -0.1 0.1 NA NA NA\n";
  const std::string td = "tdfixed 1 2 0.4 0.1 NA NA NA\n";
  // Builds rows for the animals in the order given, so that a case can cut the list short, swap
  // two or add one.
  auto animals = [](std::vector<int> which) {
    std::string t;
    for (int a : which) t += "animal 1 " + std::to_string(a) + " 0.1 0.2 1.1 0.4 99.5\n";
    return t;
  };
  struct Case {
    const char* what;
    std::string text;
    bool known;        // the parameter file was read
    bool has_draws;    // the chains hold draws
    const char* says;  // nullptr: whole
    int line;
  };
  const Case cases[] = {
      {"whole, as pwsurv writes it", head + effects + animals({1, 2, 3}), true, true, nullptr, 0},
      {"whole, as pwsurv-adaptive writes it with time-dependent effects",
       head + effects + td + animals({1, 2, 3}), true, true, nullptr, 0},
      {"the header alone of a run without samples", head, true, false, nullptr, 0},
      {"the header alone of a run with samples", head, true, true,
       "holds the header alone, but the run has samples; expected a row for every level and animal "
       "(the 5 effect levels and 3 animals that param.txt declares)",
       0},
      {"the header alone, the parameter file unknown", head, false, true,
       "holds the header alone, but the run has samples", 0},
      {"cut short in the effects", head + effects.substr(0, effects.find("random")), true, true,
       "ends after line 4 (3 rows), but expected the row \"random 1 1 ...\" next", 0},
      {"cut short in the animals", head + effects + animals({1}), true, true,
       "ends after line 7 (6 rows), but expected the row \"animal 1 2 ...\" next", 0},
      {"a level left out", head + effects.substr(effects.find("fixed 1 3")) + animals({1, 2, 3}),
       true, true, "expected the row \"fixed 1 2 ...\", found \"fixed 1 3 ...\"", 2},
      {"animals out of order", head + effects + animals({1, 3, 2}), true, true,
       "expected the row \"animal 1 2 ...\", found \"animal 1 3 ...\"", 8},
      {"a row too many", head + effects + animals({1, 2, 3, 4}), true, true,
       "holds the row \"animal 1 4 ...\" after the last of the 5 effect levels and 3 animals", 10},
      {"time-dependent rows where none are declared", head + effects + td + animals({1, 2, 3}),
       true, true, "expected the row \"animal 1 1 ...\", found \"tdfixed 1 2 ...\"", 7},
      {"cut short, the parameter file unknown", head + effects + animals({1}), false, true, nullptr,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<SolutionRow> rows;
    ASSERT_FALSE(parse_solutions(c.text, "solutions", rows));
    ExpectedRows declared = expected;
    // This one case needs a run that declares no time-dependent effects. It is recognised by the
    // beginning of its description, so changing that text changes the test.
    if (std::string(c.what).starts_with("time-dependent rows where")) declared.timedep.clear();
    const std::optional<Fault> f =
        check_solutions(rows, "solutions", c.known ? &declared : nullptr, "param.txt", c.has_draws);
    if (!c.says) {
      EXPECT_FALSE(f) << f->message;
      continue;
    }
    ASSERT_TRUE(f);
    EXPECT_EQ(f->file, "solutions");
    EXPECT_EQ(f->line, c.line) << f->message;
    EXPECT_NE(f->message.find(c.says), std::string::npos) << f->message;
  }
}

TEST(ReportFiles, RunsOfOneAnalysisCombineAndOthersAreRefused) {
  // Builds a run as if read from a folder. Its file names matter since the faults quote them:
  // chain files are numbered from 1, one per inner vector. The names are made before chains is
  // moved from.
  auto run_of = [](const std::string& folder, std::vector<std::vector<ScalarDraws>> chains) {
    RunChains r;
    r.index_file = folder + "/coda_index.txt";
    for (size_t c = 0; c < chains.size(); ++c)
      r.chain_files.push_back(folder + "/coda_chain" + std::to_string(c + 1) + ".txt");
    r.chains = std::move(chains);
    return r;
  };
  const ScalarDraws rho = draws("rho", 50, 1.0, 0.1), lambda = draws("lambda", 50, 0.0, 1.0);
  const ScalarDraws rho2 = draws("rho", 50, 1.5, 0.1), short_rho = draws("rho", 40, 1.0, 0.1);

  std::vector<ScalarChains> out;
  std::vector<std::pair<size_t, size_t>> identical;
  // Chains are numbered across the runs in the order given: the two of folder a are 1 and 2, the
  // one of folder b is 3. Each scalar then holds three chains.
  ASSERT_FALSE(
      combine_runs({run_of("a", {{rho, lambda}, {rho2, lambda}}), run_of("b", {{rho, lambda}})},
                   out, &identical));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].chains.size(), 3u);
  EXPECT_EQ(out[0].chains[1].value, rho2.value);
  // Chain 3 repeats chain 1 (the same seeds on another machine).
  EXPECT_EQ(identical, (std::vector<std::pair<size_t, size_t>>{{1, 3}}));

  struct Case {
    std::vector<RunChains> runs;
    const char* says;
  };
  // The first case has the same scalars in another order. That is refused as well: chains are
  // matched by position, and rho would be pooled with lambda.
  const Case cases[] = {
      {{run_of("a", {{rho, lambda}}), run_of("b", {{lambda, rho}})},
       "b/coda_index.txt: names the scalars lambda rho, but a/coda_index.txt names rho lambda"},
      {{run_of("a", {{rho, lambda}}), run_of("b", {{rho}})}, "b/coda_index.txt: names"},
      {{run_of("a", {{rho}}), run_of("b", {{short_rho}})},
       "b/coda_chain1.txt: holds 40 draws of rho, but a/coda_chain1.txt holds 50; expected "
       "chains of equal length"},
  };
  for (const Case& c : cases) {
    // Called without the list of identical chains, which is optional.
    const std::optional<Fault> f = combine_runs(c.runs, out);
    ASSERT_TRUE(f) << c.says;
    EXPECT_NE((f->file + ": " + f->message).find(c.says), std::string::npos) << f->message;
  }
}

// A small solutions file: two fixed levels, a covariate, a random effect of
// 5 levels and 45 animals whose means rise with their number.
std::vector<SolutionRow> small_solutions() {
  std::vector<SolutionRow> rows = {{"fixed", 1, 2, 0.3, 0.1, NAN, NAN},
                                   {"fixed", 1, 3, -0.2, 0.12, NAN, NAN},
                                   {"covariate", 1, 0, 0.05, 0.01, NAN, NAN}};
  for (int l = 1; l <= 5; ++l) rows.push_back({"random", 1, l, 0.1 * (3 - l), 0.2, NAN, NAN});
  // Odd animals have their mean stretched by 1.5, so the order by mean is not the order by number:
  // animal 43 has 0.30 and animal 44 only 0.21. The ends are animal 1 with 0.01 * -22 * 1.5 =
  // -0.33 and animal 45 with 0.33. The first ten have reliability 0.5 and the rest 0.2, so the
  // averages of the two groups are known.
  for (int a = 1; a <= 45; ++a) {
    const double mean = 0.01 * (a - 23) * (a % 2 == 0 ? 1 : 1.5);
    rows.push_back({"animal", 1, a, mean, 0.3, std::exp(mean), a <= 10 ? 0.5 : 0.2});
  }
  return rows;
}

TEST(ReportPage, EffectsAndBreedingValues) {
  ReportInput in;
  in.scalars = {two_chains("rho", 100, 1.0, 0.0)};
  in.solutions = small_solutions();
  in.sources.solutions_file = "solutions";
  struct Case {
    std::optional<std::vector<int32_t>> recorded;
    const char* says;
  };
  // The same solutions with and without knowledge of who has a record. With it the mean
  // reliabilities are given apart, 0.5 for animals 1 to 10 and 0.2 for the other 35; without it
  // the page must say so and not guess.
  const Case cases[] = {
      {std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
       "<strong>0.500</strong> for the 10 animals with a record, <strong>0.200</strong> for the "
       "35 without"},
      {std::nullopt, "Which animals have a record is unknown"},
  };
  for (const Case& c : cases) {
    in.recorded_animals = c.recorded;
    in.sources.records_from = c.recorded ? "data.txt" : "";
    const std::string page = build_report(in);
    const XmlCheck x = check_xml(page);
    ASSERT_EQ(x.error, "");
    EXPECT_NE(page.find(c.says), std::string::npos);
    // The file has one random effect, so there is one caterpillar plot. Fixed levels and the
    // covariate appear in the table alone.
    EXPECT_EQ(count_elements(x, "svg", "caterpillar"), 1u);
    EXPECT_EQ(count_elements(x, "svg", "values"), 1u);
    EXPECT_NE(page.find("mean &#177; 1.96&#160;psd"), std::string::npos);
    // Fixed levels and the covariate with their intervals: 0.3 +- 0.196.
    EXPECT_NE(page.find("<td class=\"name\">fixed 1</td><td>3</td><td>-0.20000</td><td>0.1200</td>"
                        "<td>-0.43520</td><td>0.035200</td>"),
              std::string::npos);
    EXPECT_NE(page.find("<td class=\"name\">covariate 1</td>"), std::string::npos);
    // The best: the lowest mean first (animal 1, -0.33); the worst: the
    // highest first (animal 45, 0.33), ranked among all 45.
    for (const char* table : {"best", "worst"}) {
      const size_t at = page.find("id=\"" + std::string(table) + "\"");
      const std::string t = page.substr(at, page.find("</table>", at) - at);
      // Counts body rows; the search starts behind the previous match each time.
      size_t rows = 0;
      for (size_t p = t.find("<tr><td>"); p != std::string::npos; p = t.find("<tr><td>", p + 1))
        ++rows;
      EXPECT_EQ(rows, kBestAndWorst) << table;
      const bool best = table == std::string("best");
      // The expected first row must be found at the same place as the first body row of any kind.
      // This checks the rank, the animal and the mean, and that nothing is listed before it.
      EXPECT_EQ(t.find(best ? "<tr><td>1</td><td class=\"name\">1</td><td>-0.33000</td>"
                            : "<tr><td>45</td><td class=\"name\">45</td><td>0.33000</td>"),
                t.find("<tr><td>"))
          << t.substr(0, 400);
      // Animal 1 leads the best table and has a record; the worst table holds high-numbered
      // animals without one. Without the list every cell reads "unknown".
      EXPECT_NE(t.find(c.recorded ? (best ? "<td>yes</td>" : "<td>no</td>") : "<td>unknown</td>"),
                std::string::npos);
    }
  }
  // Without solutions there are neither effects nor breeding values.
  in.solutions.reset();
  const std::string page = build_report(in);
  EXPECT_EQ(page.find("Breeding values"), std::string::npos);
  EXPECT_EQ(page.find("id=\"effects\""), std::string::npos);
}

TEST(ReportPage, EffectPlotsSurviveExtremeValues) {
  ReportInput in;
  in.scalars = {two_chains("rho", 100, 1.0, 0.0)};
  // Level means of 1e308 and -1e308 with a psd of the same size cannot share one axis. Effect 2
  // has no finite mean at all, and the animals' means span 3.4e308. Each of the three plots fails
  // for a reason of its own kind or place.
  std::vector<SolutionRow> rows;
  for (int l = 1; l <= 3; ++l)
    rows.push_back({"random", 1, l, l == 2 ? 1e308 : -1e308, 1e308, NAN, NAN});
  rows.push_back({"random", 2, 1, NAN, NAN, NAN, NAN});
  for (int a = 1; a <= 3; ++a)
    rows.push_back({"animal", 1, a, a == 1 ? -1.7e308 : 1.7e308, 1e300, INFINITY, NAN});
  in.solutions = rows;
  std::vector<std::string> warnings;
  const std::string page = build_report(in, &warnings);
  const XmlCheck x = check_xml(page);
  ASSERT_EQ(x.error, "");
  // The whole list is compared, so this also fixes the order (random effects as in the file, then
  // breeding values) and says that nothing else is warned about.
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "random effect 1: plot not drawn: " + std::string(kTooWide),
                          "random effect 2: plot not drawn: no level has a finite mean",
                          "breeding values: histogram not drawn: " + std::string(kTooWide)}));
  for (const Element& e : x.elements)
    for (const char* coordinate : {"x", "y", "x1", "x2", "points", "d"})
      if (auto a = e.attrs.find(coordinate); a != e.attrs.end()) {
        EXPECT_EQ(a->second.find("nan"), std::string::npos) << a->second.substr(0, 80);
        EXPECT_EQ(a->second.find("inf"), std::string::npos) << a->second.substr(0, 80);
      }
}

// Independent draws of N(center, 1), the same on every platform.
ScalarDraws independent(const std::string& name, size_t n, double center, uint64_t seed) {
  std::mt19937_64 g(seed);
  // The top 53 bits of the generator, moved up by one half and scaled by 2 to the power -53. The
  // half keeps the result above 0, so the logarithm below is finite.
  auto uniform = [&] { return (static_cast<double>(g() >> 11) + 0.5) * 0x1.0p-53; };
  ScalarDraws s;
  s.name = name;
  for (size_t t = 0; t < n; ++t) {
    s.iteration.push_back(static_cast<int64_t>(t + 1));
    // The Box-Muller transform written out, because the standard fixes the output of mt19937_64
    // but not that of normal_distribution. The two uniform numbers are drawn in two statements:
    // within one expression their order would be left to the compiler.
    const double r = std::sqrt(-2.0 * std::log(uniform()));
    s.value.push_back(center + r * std::cos(6.283185307179586 * uniform()));
  }
  return s;
}

// `v` with its k-th value replaced by `x`.
std::vector<double> with_one(std::vector<double> v, size_t k, double x) {
  // v is a copy, so the caller's draws stay as they were. k must be less than its size.
  v[k] = x;
  return v;
}

TEST(ReportPage, StatisticsThatCannotBeComputedAreNAWithTheReason) {
  auto chain_of = [](std::vector<double> v) {
    ScalarDraws d;
    for (size_t t = 0; t < v.size(); ++t) d.iteration.push_back(static_cast<int64_t>(t + 1));
    d.value = std::move(v);
    return d;
  };
  const double kNaN = std::nan(""), kInf = std::numeric_limits<double>::infinity();
  // Draws of one scalar and what its row must then show: the reasons in the note and the number of
  // NA cells. That number is what proves that the statistics which can be computed are still
  // given.
  struct Case {
    const char* what;
    std::vector<std::vector<double>> chains;  // of one scalar
    std::vector<const char*> reasons;         // each given in the note under the table
    size_t na;                                // NA cells in its row (0: some)
  };
  // Four draws near 1.7e308 overflow already in their sum, since two of them make 3.4e308. A
  // single 1e308 among ordinary draws can be added but not squared, so its mean survives while the
  // spread does not. Two constant chains at 1 and 2 have no spread within them to compare the
  // distance between them with, hence an R-hat without bound.
  const Case cases[] = {
      {"one draw", {{1.5}}, {"a single draw has no spread", "Geweke's z needs at least 20"}, 2},
      {"a constant series",
       {std::vector<double>(200, 1.5)},
       {"the draws of chain 1 never change"},
       1},
      {"a draw that is not a number",
       {{1.0, 2.0, kNaN, 1.5, 1.2}},
       {"some of its draws are not finite numbers", "Geweke's z needs at least 20"},
       7},
      {"an infinite draw", {{1.0, 2.0, kInf, 1.5, 1.2}}, {"some of its draws are not finite"}, 0},
      {"two chains of one draw each", {{1.5}, {1.7}}, {"split R-hat needs at least 4 draws"}, 2},
      {"two constant chains apart",
       {std::vector<double>(30, 1.0), std::vector<double>(30, 2.0)},
       {"R-hat has no bound"},
       2},
      {"draws too large to add", {{1.7e308, 1.7e308, 1.7e308, 1.6e308}}, {"too large"}, 0},
      // Ordinary draws but one, whose square overflows: the spread, the ESS
      // and Geweke's z are NA, the mean (exact) and the quantiles stay.
      {"one draw too large among ordinary ones",
       {with_one(draws("x", 200, 1.0, 0.1).value, 50, 1e308)},
       {"too large"},
       3},
      // In chain 2: the pooled spread, the ESS and R-hat; Geweke's z of
      // chain 1 stays.
      {"one draw too large in chain 2",
       {draws("x", 100, 1.0, 0.1).value, with_one(draws("x", 100, 1.0, 0.1).value, 7, -1e308)},
       {"too large"},
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReportInput in;
    ScalarChains s{"x", {}};
    for (const std::vector<double>& v : c.chains) s.chains.push_back(chain_of(v));
    in.scalars = {s};
    for (size_t k = 0; k < c.chains.size(); ++k)
      in.chain_labels.push_back("chain " + std::to_string(k + 1));
    std::vector<std::string> warnings;
    const std::string page = build_report(in, &warnings);
    ASSERT_EQ(check_xml(page).error, "");
    EXPECT_EQ(non_finite_words(page), std::vector<std::string>{});
    for (const std::string& w : warnings)
      EXPECT_EQ(non_finite_words(w), std::vector<std::string>{});
    // The summary row is found by its first cell, where the scalar's name is a link, and ends at
    // the next closing row tag.
    const size_t row = page.find(">x</a></td>");
    const std::string tr = page.substr(row, page.find("</tr>", row) - row);
    // A cell is recognised by NA followed by the number of its reason, so the word NA elsewhere in
    // the row does not count.
    size_t na = 0;
    for (size_t at = tr.find(">NA<sup>"); at != std::string::npos; at = tr.find(">NA<sup>", at + 1))
      ++na;
    if (c.na > 0) {
      EXPECT_EQ(na, c.na) << tr;
    } else {
      EXPECT_GT(na, 0u) << tr;
    }
    const size_t note = page.find("<p class=\"note na\">NA: not available.");
    ASSERT_NE(note, std::string::npos);
    const std::string notes = page.substr(note, page.find("</p>", note) - note);
    // The reasons are written here as plain text, and the page holds them escaped: the apostrophe
    // in "Geweke's" becomes &#39;.
    for (const char* reason : c.reasons)
      EXPECT_NE(notes.find(xml_escape(reason)), std::string::npos) << reason << "\n" << notes;
  }
}

TEST(ReportPage, SolutionsThatAreNotNumbersAreNAWithTheReason) {
  ReportInput in;
  in.scalars = {two_chains("rho", 100, 1.0, 0.0)};
  const double kNaN = std::nan(""), kInf = std::numeric_limits<double>::infinity();
  // One row per kind of trouble: a mean that is NaN, an infinite psd, a finite pair whose interval
  // overflows (1.96 * 1e308), an animal without a finite psd, and one whose last field, its index,
  // is missing.
  in.solutions = std::vector<SolutionRow>{{"fixed", 1, 2, kNaN, 0.1, kNaN, kNaN},
                                          {"covariate", 1, 0, 0.05, kInf, kNaN, kNaN},
                                          {"fixed", 1, 3, 1e308, 1e308, kNaN, kNaN},
                                          {"animal", 1, 1, 0.2, kNaN, kNaN, kNaN},
                                          {"animal", 1, 2, -0.1, 0.3, 0.9, 0.4, kNaN}};
  std::vector<std::string> warnings;
  const std::string page = build_report(in, &warnings);
  ASSERT_EQ(check_xml(page).error, "");
  EXPECT_EQ(non_finite_words(page), std::vector<std::string>{});
  for (const char* says :
       {"the solutions file gives no finite value", "its mean or psd is not a finite number",
        "mean \u00b1 1.96 psd is too large for double precision",
        "the solutions file gives no breeders\u2019 index for it"})
    EXPECT_NE(page.find(xml_escape(says)), std::string::npos) << says;
  // Under the effects and under each animals' table.
  EXPECT_EQ(count_elements(check_xml(page), "p", "note na"), 3u);
}

// Whether the chains have converged, said first: a box naming the worst
// scalars, or one line saying which checks passed.
TEST(ReportPage, SaysInWordsWhetherTheChainsHaveConverged) {
  // The first 500 of 5000 draws are raised by 1, the rest stay independent. That pulls the start
  // away from the end, which Geweke's z notices, while the effective sample size stays at 100 or
  // more, so that the verdict names one failed check and not two.
  ScalarDraws late_start = independent("lambda", 5000, 0.0, 5);
  for (size_t t = 0; t < 500; ++t) late_start.value[t] += 1.0;
  struct Case {
    const char* what;
    std::vector<ScalarChains> scalars;
    // The texts in never guard against the opposite verdict and against naming a scalar that is in
    // order.
    std::vector<std::string> says, never;
  };
  // Two chains with centres 0 and 0.8 disagree, and only rho may be named; vara agrees and must
  // not appear. The same test with one chain checks the other pair of rules: an effective sample
  // size under 100 fails, and R-hat is not mentioned because it does not exist.
  const Case cases[] = {
      {"two chains that disagree",
       {ScalarChains{"rho", {independent("rho", 2000, 0.0, 1), independent("rho", 2000, 0.8, 2)}},
        ScalarChains{"vara",
                     {independent("vara", 2000, 0.0, 3), independent("vara", 2000, 0.0, 4)}}},
       {"<strong>These chains have not converged.</strong>",
        "1 of the 2 scalars has a split R-hat above 1.01, so the chains disagree about them "
        "(worst: rho 1.",
        "cannot be trusted"},
       {"Convergence checks passed", "vara 1.0", "effective sample size under"}},
      {"two chains that agree",
       {ScalarChains{"rho", {independent("rho", 2000, 0.0, 1), independent("rho", 2000, 0.0, 2)}}},
       {"<strong>Convergence checks passed:</strong> every scalar&#8217;s split R-hat over the 2 "
        "chains is at most 1.01, and Geweke&#8217;s |z| of chain 1 is at most 4."},
       {"not converged.</strong>"}},
      {"one short chain",
       {ScalarChains{"rho", {draws("rho", 60, 1.0, 0.2)}}},
       {"<strong>This chain has not converged.</strong>",
        "1 of the 1 scalars has an effective sample size under 100", "run pwsurv-adaptive"},
       {"R-hat", "Convergence checks passed"}},
      {"one long chain of independent draws",
       {ScalarChains{"rho", {independent("rho", 2000, 0.0, 1)}}},
       {"<strong>Convergence checks passed:</strong> every scalar has an effective sample size of "
        "100 or more"},
       {"R-hat", "not converged.</strong>"}},
      {"a chain whose start sits apart",
       {ScalarChains{"lambda", {late_start}}},
       {"This chain has not converged.",
        "1 scalar has a Geweke z of chain 1 beyond &#177;4, so "
        "the start of the chain disagrees with its end (worst: lambda "},
       {"effective sample size under"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReportInput in;
    in.scalars = c.scalars;
    for (size_t k = 0; k < c.scalars[0].chains.size(); ++k)
      in.chain_labels.push_back("chain " + std::to_string(k + 1));
    const std::string page = build_report(in);
    ASSERT_EQ(check_xml(page).error, "");
    const size_t verdict = page.find("id=\"convergence\"");
    ASSERT_NE(verdict, std::string::npos);
    // At the very top: right after the title, before anything else.
    EXPECT_EQ(page.rfind('<', verdict), page.find("</h1>") + 6);
    // The text is cut off at the line of run facts that follows the verdict. Without the cut, the
    // never texts would be found in the summary table, which names every scalar.
    const std::string text = page.substr(verdict, page.find("<p class=\"meta\"") - verdict);
    for (const std::string& s : c.says)
      EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;
    for (const std::string& s : c.never)
      EXPECT_EQ(text.find(s), std::string::npos) << s << "\n" << text;
  }
}

// ---------------------------------------------------------------------------
// The program on real files

class ReportRun : public ::testing::Test {
 protected:
  // The folder's name holds the test's name, so tests that run side by side do not share one.
  // Whatever an earlier run that broke off left there is removed first.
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
  // Binary mode keeps the CR and LF of the test texts as written. The stream is a temporary that
  // closes at the end of the statement, so the file is complete when write returns.
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(path(name), std::ios::binary) << text;
  }
  // A file that is not there reads as an empty string. Tests that care about the difference ask
  // the file system.
  std::string read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The fixture's run; report.html unless `extra` gives --out.
  int run(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--index", path("coda_index.txt"), "--chain",
                                     path("coda_chain.txt")};
    args.insert(args.end(), extra.begin(), extra.end());
    // A default is added only when extra has "--out" as a word of its own. Tests that use this
    // helper must use that form: with "--out=FILE" the option would be given twice, which the
    // program refuses.
    if (std::find(extra.begin(), extra.end(), "--out") == extra.end())
      args.push_back("--out=" + path("report.html"));
    // Emptied before each run, so a check sees the output of the latest call only.
    out_.str("");
    err_.str("");
    return run_report(args, out_, err_);
  }

  std::filesystem::path dir_;
  std::ostringstream out_, err_;
};

TEST_F(ReportRun, WritesThePageAndReadsThePosteriorFile) {
  std::string chain;
  // 40 lines per scalar, numbered from 1 each time, to fit the ranges 1 to 40 and 41 to 80 of the
  // index below.
  for (int t = 1; t <= 40; ++t)
    chain += std::to_string(t) + " " + std::to_string(0.1 * (t % 7)) + "\n";
  for (int t = 1; t <= 40; ++t)
    chain += std::to_string(t) + " " + std::to_string(-3.0 + 0.01 * (t % 5)) + "\n";
  write("coda_index.txt", "rho 1 40\nloglik 41 80\n");
  write("coda_chain.txt", chain);
  write("posterior", "concordance 0.654321\nname mean sd q2.5 q50 q97.5 ess geweke_z\n");
  ASSERT_EQ(run({"--posterior", path("posterior")}), 0) << err_.str();
  // Nothing on standard error: a run without trouble gives no warning either.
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
  // Parser faults with their file, seen from outside: the message gains the program's name and the
  // path, and a line number where the fault has one. When both files have bare CR line ends the
  // chain is the one complained about.
  const Case cases[] = {
      {nullptr, "1 1\n", "coda_index.txt: cannot be read"},
      {"rho 1 2\n", nullptr, "coda_chain.txt: cannot be read"},
      {"rho 1 2\n", "1 1\n2 x\n", "coda_chain.txt, line 2: value: expected a number"},
      {"rho 2 1 0\n", "1 1\n", "coda_index.txt, line 1: expected \"name first last\""},
      {"rho 1 3\n", "1 1\n2 2\n", "coda_chain.txt: holds 2 lines, but the range 1..3 of rho in "},
      {"rho 1 2\n", "1 1\n2 2\n3 3\n", "coda_chain.txt, line 3: the file holds 3 lines"},
      // CR-only line ends: the CR shows as \r and the line stays one line.
      {"rho 1 2\r", "1 1\r2 2\r",
       "coda_chain.txt, line 1: expected \"iteration value\" (an integer and a number), found "
       "\"1 1\\r2 2\"; the file's lines end in a bare CR"},
      {"rho 1 1\rlambda 2 2\r", "1 1\n1 2\n", "found \"rho 1 1\\rlambda 2 2\""},
  };
  for (const Case& c : cases) {
    // Both files go before each case, so that one given as nullptr is truly missing and not left
    // over from the case before.
    std::filesystem::remove(path("coda_index.txt"));
    std::filesystem::remove(path("coda_chain.txt"));
    if (c.index) write("coda_index.txt", c.index);
    if (c.chain) write("coda_chain.txt", c.chain);
    EXPECT_EQ(run(), 2) << c.names;
    const std::string e = err_.str();
    // Exactly one line end: scripts can rely on one line per fault, whatever bytes the input
    // holds.
    EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << e;
    EXPECT_EQ(e.find('\r'), std::string::npos) << e;
    EXPECT_EQ(e.rfind("pwsurv-report: ", 0), 0u) << e;
    EXPECT_NE(e.find(c.names), std::string::npos) << e;
  }
  // A posterior file named on the command line must exist.
  write("coda_index.txt", "rho 1 1\n");
  write("coda_chain.txt", "1 1\n");
  EXPECT_EQ(run({"--posterior", path("nothere")}), 2);
  EXPECT_NE(err_.str().find("nothere: cannot be read"), std::string::npos);
  // An unknown option has the status of bad input.
  EXPECT_EQ(run({"--bogus"}), 2);
}

TEST_F(ReportRun, RefusesToWriteOverAnInput) {
  write("coda_index.txt", "rho 1 2\n");
  write("coda_chain.txt", "1 1\n2 2\n");
  write("posterior", "concordance 0.7\nname mean sd q2.5 q50 q97.5 ess geweke_z\n");
  // This folder must exist for the path sub/../coda_index.txt to be resolved by the file system.
  // The folder gone is left out on purpose: its path can be recognised only by normalising the
  // text.
  std::filesystem::create_directories(dir_ / "sub");
  std::filesystem::create_symlink(path("coda_chain.txt"), path("link.html"));
  struct Case {
    std::string out;
    const char* input;  // the input it must be recognised as
  };
  const Case cases[] = {
      {path("coda_index.txt"), "CODA index"},
      {path("coda_chain.txt"), "CODA chain"},
      {path("posterior"), "posterior table"},
      {path("link.html"), "CODA chain"},               // a symlink to an input
      {path("sub/../coda_index.txt"), "CODA index"},   // the same file by another path
      {path("gone/../coda_chain.txt"), "CODA chain"},  // a path that normalises to an input
      {path(".//coda_index.txt"), "CODA index"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    // The posterior is read here too, so it counts among the files that must not be replaced.
    EXPECT_EQ(run({"--posterior", path("posterior"), "--out", c.out}), 2);
    const std::string e = err_.str();
    EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << e;
    EXPECT_NE(e.find("is the same file as the " + std::string(c.input)), std::string::npos) << e;
  }
  // Refusing is not enough: the inputs must still hold what they held, so the check has to come
  // before the output is opened.
  EXPECT_EQ(read("coda_index.txt"), "rho 1 2\n");
  EXPECT_EQ(read("coda_chain.txt"), "1 1\n2 2\n");
  // An unread posterior file may be replaced; a fresh name is fine.
  EXPECT_EQ(run({"--out", path("report2.html")}), 0) << err_.str();
}

TEST_F(ReportRun, WritesAreWholeOrReportedWithStatusThree) {
  write("coda_index.txt", "rho 1 40\n");
  std::string chain;
  for (int t = 1; t <= 40; ++t) chain += std::to_string(t) + " " + std::to_string(t % 9) + "\n";
  write("coda_chain.txt", chain);
  // The names in the folder, sorted because directory_iterator gives them in no fixed order. It
  // shows temporaries that were left behind.
  auto files = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> inputs = {"coda_chain.txt", "coda_index.txt"};

  // A complete write replaces the old page and leaves no temporary behind.
  write("report.html", std::string(100000, 'x'));
  ASSERT_EQ(run(), 0) << err_.str();
  EXPECT_EQ(check_xml(read("report.html")).error, "");
  EXPECT_EQ(files(), (std::vector<std::string>{"coda_chain.txt", "coda_index.txt", "report.html"}));

  // An ordinary file used as if it were a folder, which gives ENOTDIR in one case below.
  std::ofstream(path("plain")) << "x";
  struct Case {
    std::string out, says;
  };
  // Each target fails in its own way, and the message must carry the system's reason. /dev/full is
  // the Linux device that accepts an open and fails each write for want of space.
  const Case cases[] = {
      {"/dev/full", "/dev/full: cannot write: " + std::string(std::strerror(ENOSPC))},
      {path("plain/report.html"),
       "plain/report.html: cannot write: " + std::string(std::strerror(ENOTDIR))},
      {path("missing/report.html"), "cannot write: " + std::string(std::strerror(ENOENT))},
      {dir_.string(), "cannot write: " + std::string(std::strerror(EISDIR))},
  };
  std::filesystem::remove(path("report.html"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    std::vector<std::string> args = {
        "--index", path("coda_index.txt"), "--chain", path("coda_chain.txt"), "--out", c.out};
    out_.str("");
    err_.str("");
    EXPECT_EQ(run_report(args, out_, err_), 3);
    const std::string e = err_.str();
    EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << e;
    EXPECT_EQ(e.rfind("pwsurv-report: ", 0), 0u) << e;
    EXPECT_NE(e.find(c.says), std::string::npos) << e;
    // The line that reports success must not be printed when the page was not written.
    EXPECT_EQ(out_.str(), "");
  }
  std::filesystem::remove(path("plain"));
  // Back to the two inputs: none of the failed writes left a temporary in the folder.
  EXPECT_EQ(files(), inputs);

  // A write cut short (here by a file size limit, as a full disk would): the
  // old page stays as it was and the temporary is removed.
  write("report.html", "old page");
  // A child process, because the file size limit set below cannot be raised again and would hit
  // the tests that follow.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Going over the limit sends SIGXFSZ, which ends a process by default. Ignored, the write
    // fails with an error instead, which is the path to be tested.
    std::signal(SIGXFSZ, SIG_IGN);
    // 4096 bytes are fewer than a page needs, so the write begins and then fails part of the way.
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::ostringstream o, e;
    ::_exit(run_report({"--index", path("coda_index.txt"), "--chain", path("coda_chain.txt"),
                        "--out", path("report.html")},
                       o, e));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // _exit in the child hands over the status of run_report and skips the test framework's own exit
  // work and the fixture's TearDown, which would delete the folder under the parent.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(read("report.html"), "old page");
  EXPECT_EQ(files(), (std::vector<std::string>{"coda_chain.txt", "coda_index.txt", "report.html"}));
}

TEST_F(ReportRun, WarnsAboutPlotsItCannotDraw) {
  write("coda_index.txt", "rho 1 3\nlambda 4 6\n");
  // rho holds 1e308 and -1e308, lambda not one finite number.
  write("coda_chain.txt", "1 1e308\n2 -1e308\n3 0.5\n1 nan\n2 inf\n3 -inf\n");
  ASSERT_EQ(run(), 0) << err_.str();
  // The whole of standard error, in order. There is no warning for rho's autocorrelation, since
  // that does not depend on the scale and is drawn. There is none about left-out draws for lambda
  // either: that note is for scalars where some draws remain.
  EXPECT_EQ(err_.str(),
            "pwsurv-report: warning: rho: trace not drawn: its draws span more than a double can "
            "hold\n"
            "pwsurv-report: warning: rho: density not drawn: its draws span more than a double can "
            "hold\n"
            "pwsurv-report: warning: lambda: trace not drawn: none of its draws is a finite "
            "number\n"
            "pwsurv-report: warning: lambda: density not drawn: none of its draws is a finite "
            "number\n"
            "pwsurv-report: warning: lambda: autocorrelation not drawn: some of its draws are not "
            "finite numbers\n");
  EXPECT_EQ(check_xml(read("report.html")).error, "");
}

TEST_F(ReportRun, NoSamplesIsNotAFault) {
  // Empty files are what a run without samples leaves, so they must not be mistaken for files cut
  // short.
  write("coda_index.txt", "");
  write("coda_chain.txt", "");
  ASSERT_EQ(run(), 0) << err_.str();
  EXPECT_NE(read("report.html").find("no samples"), std::string::npos);
}

TEST_F(ReportRun, FoldersAndOptionsThatDoNotFit) {
  // Makes a run folder with an index and one chain and returns its path, ready to be a
  // command-line argument.
  auto folder = [&](const std::string& name, const std::string& index, const std::string& chain) {
    std::filesystem::create_directories(dir_ / name);
    write(name + "/coda_index.txt", index);
    write(name + "/coda_chain.txt", chain);
    return path(name);
  };
  // a and b have the same shape but different scalars; a and c have the same scalars but 2 and 3
  // draws each. Every folder can be read by itself, so the faults come from combining them.
  const std::string a = folder("a", "rho 1 2\nlambda 3 4\n", "1 1\n2 2\n1 3\n2 4\n");
  const std::string b = folder("b", "rho 1 2\nvara 3 4\n", "1 1\n2 2\n1 3\n2 4\n");
  const std::string c = folder("c", "rho 1 3\nlambda 4 6\n", "1 1\n2 2\n3 3\n1 3\n2 4\n3 5\n");
  const std::string out = "--out=" + path("report.html");
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  // Covers both ways of naming the input mixed together, numbers that are not plain whole numbers
  // (-3 and 1e3), and a file of the wrong kind given as solutions.
  const Case cases[] = {
      {{a, b, out}, "b/coda_index.txt: names the scalars rho vara, but "},
      {{a, c, out}, "c/coda_chain.txt: holds 3 draws of rho, but "},
      {{a, path("none"), out}, "none/coda_index.txt: cannot be read"},
      {{a, "--chain", path("a/coda_chain.txt"), out}, "give either run folders or --index"},
      {{a, "--burn-in", "-3", out}, "--burn-in: expected a whole number"},
      {{a, "--burn-in=1e3", out}, "found \"1e3\""},
      {{a, "--param", path("nothere"), out}, "nothere: cannot be read"},
      {{a, "--solutions", path("a/coda_chain.txt"), out},
       "coda_chain.txt, line 1: expected the header"},
  };
  for (const Case& k : cases) {
    out_.str("");
    err_.str("");
    EXPECT_EQ(run_report(k.args, out_, err_), 2) << k.says;
    const std::string e = err_.str();
    EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << e;
    EXPECT_NE(e.find(k.says), std::string::npos) << e;
  }
  // The same folder twice is two identical chains: drawn, with a warning.
  out_.str("");
  err_.str("");
  // Allowed, as the same folder may be meant, but two equal chains say nothing about convergence,
  // hence the warning.
  ASSERT_EQ(run_report({a, a, out}, out_, err_), 0) << err_.str();
  EXPECT_NE(err_.str().find("warning: chains 1 and 2 are the same draw for draw"),
            std::string::npos);
  EXPECT_NE(out_.str().find("2 chains"), std::string::npos);
}

TEST_F(ReportRun, BurnInAndRecordsFromTheRunsParameterFile) {
  std::filesystem::create_directories(dir_ / "run");
  write("run/coda_index.txt", "rho 1 3\n");
  write("run/coda_chain.txt", "1 1.5\n2 1.25\n3 1.75\n");
  write("run/solutions",
        "kind effect level mean psd rcr reliability\nanimal 1 1 0.1 0.2 1.1 0.4\n"
        "animal 1 2 -0.1 0.2 0.9 0.3\nanimal 1 3 0.0 0.2 1.0 0.2\n");
  // Two records, of animals 3 and 1; no fixed effects or covariates.
  write("run/param.txt", "ped.txt\n3\ndata.txt\n2\n0\n0\n0\n0\n0\n0\n0\n500\n3\n");
  write("run/data.txt", "10 1 3\n12 0 1\n");
  struct Case {
    const char* typed;  // the run folder's stdin; nullptr: none
    std::vector<std::string> extra;
    const char* page;     // what the page says
    const char* warning;  // a warning, or ""
  };
  // Animals 1 and 3 have records and reliabilities 0.4 and 0.2, on average 0.300; animal 2,
  // without one, has 0.3, so both groups show the same number. A missing stdin leaves things
  // unknown without a warning, while a stdin naming a file that is not there gives one and the
  // page is still made.
  const Case cases[] = {
      {"param.txt\n", {}, "Burn-in: 500 iterations (from ", ""},
      {"param.txt\n",
       {},
       "<strong>0.300</strong> for the 2 animals with a record, "
       "<strong>0.300</strong> for the 1 without",
       ""},
      {"param.txt\n", {"--burn-in", "20"}, "Burn-in: 20 iterations (from --burn-in)", ""},
      {nullptr, {}, "The burn-in is unknown", ""},
      {nullptr, {}, "Which animals have a record is unknown", ""},
      {nullptr, {"--param", path("run/param.txt")}, "for the 2 animals with a record", ""},
      {"gone.txt\n", {}, "The burn-in is unknown", "run/gone.txt: cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    // Removed each time, so that a case without stdin does not find the one written for the case
    // before.
    std::filesystem::remove(path("run/stdin"));
    if (c.typed) write("run/stdin", c.typed);
    std::vector<std::string> args = {path("run"), "--out", path("report.html")};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    out_.str("");
    err_.str("");
    ASSERT_EQ(run_report(args, out_, err_), 0) << err_.str();
    const std::string page = read("report.html");
    EXPECT_EQ(check_xml(page).error, "");
    EXPECT_NE(page.find(c.page), std::string::npos);
    if (*c.warning) {
      EXPECT_NE(err_.str().find(c.warning), std::string::npos) << err_.str();
    } else {
      EXPECT_EQ(err_.str(), "");
    }
  }
  // A run of pwsurv-adaptive beyond pwsurv's 20,000 animals: its parameter
  // file is read as that program reads it.
  write("run/param.txt", "ped.txt\n25000\ndata.txt\n2\n0\n0\n0\n0\n0\n0\n0\n500\n3\n");
  write("run/stdin", "param.txt\n");
  // Set aside for the next run: the file lists 3 animals, and with a parameter file that declares
  // 25000 it would be refused as incomplete.
  const std::string solutions = read("run/solutions");  // of 3 animals, not 25,000
  std::filesystem::remove(path("run/solutions"));
  out_.str("");
  err_.str("");
  ASSERT_EQ(run_report({path("run"), "--out", path("report.html")}, out_, err_), 0) << err_.str();
  EXPECT_NE(read("report.html").find("Burn-in: 500 iterations (from "), std::string::npos);
  EXPECT_EQ(err_.str(), "");
  write("run/solutions", solutions);
  // A parameter file named by --param outside the run folder (a run of
  // pwsurv-adaptive with --out): its data file is found beside it.
  std::filesystem::create_directories(dir_ / "inputs");
  // This file has another burn-in than the one in the run folder, 400.
  write("inputs/param.txt", "ped.txt\n3\ndata.txt\n2\n0\n0\n0\n0\n0\n0\n0\n400\n3\n");
  write("inputs/data.txt", "10 1 3\n12 0 1\n");
  // With the folder's own data file and stdin gone, the records can come only from the file beside
  // the parameter file.
  std::filesystem::remove(path("run/data.txt"));
  std::filesystem::remove(path("run/stdin"));
  out_.str("");
  err_.str("");
  ASSERT_EQ(
      run_report({path("run"), "--param", path("inputs/param.txt"), "--out", path("report.html")},
                 out_, err_),
      0)
      << err_.str();
  EXPECT_NE(read("report.html").find("for the 2 animals with a record"), std::string::npos);
  EXPECT_EQ(err_.str(), "");
  write("run/data.txt", "10 1 3\n12 0 1\n");
  // The page may not replace the run's own input.
  write("run/param.txt", "ped.txt\n3\ndata.txt\n2\n0\n0\n0\n0\n0\n0\n0\n500\n3\n");
  write("run/stdin", "param.txt\n");
  out_.str("");
  err_.str("");
  // The data file is refused as output although no option names it: it is reached through stdin
  // and the parameter file.
  EXPECT_EQ(run_report({path("run"), "--out", path("run/data.txt")}, out_, err_), 2);
  EXPECT_NE(err_.str().find("is the same file as the run's data file (item 3)"), std::string::npos)
      << err_.str();
}

// ---------------------------------------------------------------------------
// Runs still going, runs that did not end, and the files of a run

TEST(RunLock, SeesAnotherProcessesRunAndTakesNoLock) {
  pwsurv::testing::ScratchFolder dir;
  // The file a run keeps locked while it works. Its mere presence says nothing, as it stays behind
  // when the run ends.
  const std::string sortida = (dir.path() / "sortida").string();
  EXPECT_EQ(run_in_progress(sortida), std::nullopt);  // no file: no run
  std::ofstream(sortida) << "an earlier run's trace\n";
  EXPECT_EQ(run_in_progress(sortida), std::nullopt);  // a file nobody holds
  {
    // The lock has to be held by another process, since a process does not see its own record
    // locks as a conflict. It is given up at the end of this block, so the scope marks how long
    // the run lasts.
    pwsurv::testing::LockHolder run(sortida, "pwsurv-adaptive");
    ASSERT_TRUE(run.holding());
    EXPECT_EQ(run_in_progress(sortida),
              "a run (process " + std::to_string(run.pid()) + ", pwsurv-adaptive)");
    EXPECT_EQ(lock_holder(run.pid()), "process " + std::to_string(run.pid()) + ", pwsurv-adaptive");
  }
  // The run has ended, and asking took no lock: a new run takes it at once.
  EXPECT_EQ(run_in_progress(sortida), std::nullopt);
  // Were the question itself to leave a lock behind, this second run could not take it.
  pwsurv::testing::LockHolder next(sortida, "pwsurv");
  EXPECT_TRUE(next.holding());
  next.release();
  // A pipe of that name does not keep the question waiting for a writer.
  const std::string pipe = (dir.path() / "pipe").string();
  // Opening a FIFO to read waits for a writer unless told not to; a blocking open would hang the
  // test here.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_EQ(run_in_progress(pipe), std::nullopt);
}

TEST_F(ReportRun, RefusesAFolderInWhichARunIsGoing) {
  std::filesystem::create_directories(dir_ / "run");
  write("run/coda_index.txt", "rho 1 2\n");
  write("run/coda_chain.txt", "1 1\n2 2\n");
  // Also creates sortida, the file named in the message below.
  pwsurv::testing::LockHolder run(path("run/sortida"), "pwsurv");
  ASSERT_TRUE(run.holding());
  const std::string says = "run/sortida: a run (process " + std::to_string(run.pid()) +
                           ", pwsurv) is still writing this folder; wait for it to end";
  struct Case {
    std::vector<std::string> args;
  };
  // The folder elsewhere does not exist. That the status is 5 and not 2 shows that the locks of
  // all folders are looked at before any file is read. In the last case no folder is named, and it
  // has to be found from the files.
  const Case cases[] = {
      {{path("run")}},
      {{path("elsewhere"), path("run")}},  // any of the folders, before any is read
      {{"--index", path("run/coda_index.txt"), "--chain", path("run/coda_chain.txt")}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--out", path("report.html")});
    out_.str("");
    err_.str("");
    EXPECT_EQ(run_report(args, out_, err_), 5);
    const std::string e = err_.str();
    EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << e;
    EXPECT_NE(e.find(says), std::string::npos) << e;
    EXPECT_FALSE(std::filesystem::exists(path("report.html")));
  }
  // The same folder is accepted as soon as the lock is gone, so the refusals above were due to the
  // lock alone.
  run.release();
  out_.str("");
  err_.str("");
  EXPECT_EQ(run_report({path("run"), "--out", path("report.html")}, out_, err_), 0) << err_.str();
}

// What a run of two chains leaves when it is stopped while it writes its
// summaries, or before: the page is refused, naming the file that is missing
// or short, never made of the chains that happen to be there.
TEST_F(ReportRun, ChainsOfARunThatDidNotEndAreRefused) {
  const std::string index = "rho 1 3\nlambda 4 6\n";
  const std::string chain = "1 1\n2 2\n3 3\n1 4\n2 5\n3 6\n";
  // The header alone is enough: its last column, rhat, is what tells that the run had several
  // chains.
  const std::string rhat = "concordance 0.7\nname mean sd q2.5 q50 q97.5 ess geweke_z rhat\n";
  struct Case {
    const char* what;
    // File name to contents for the folder run. The sample files hold just "x", because their
    // presence counts here and not what is in them.
    std::map<std::string, std::string> files;
    const char* says;  // nullptr: the page is made
  };
  // The number of chains is taken from the highest number among the samples and the chain files.
  // With coda_chain1.txt and coda_chain3.txt the run had 3 chains, so coda_chain2.txt is missing;
  // with samples2 and one chain file it is the second that is missing. A file that is there but
  // short is found later, by its ranges.
  const Case cases[] = {
      {"the second chain file not written yet",
       {{"samples1", "x"},
        {"samples2", "x"},
        {"coda_index.txt", index},
        {"coda_chain1.txt", chain}},
       "run/coda_chain2.txt: is missing, though the folder holds samples2 of a run of 2 chains; "
       "the run may not have finished, or was stopped before its summaries were written"},
      {"no summaries at all",
       {{"samples1", "x"}, {"samples2", "x"}},
       "run/coda_index.txt: is missing, though the folder holds the samples of a run; the run "
       "may not have finished"},
      {"one chain's samples, no summaries",
       {{"samples", "x"}, {"coda_index.txt", index}},
       "run/coda_chain.txt: is missing, though the folder holds the samples of a run"},
      {"an index without its chain",
       {{"coda_index.txt", index}},
       "run/coda_chain.txt: is missing, though the folder holds coda_index.txt; the run may not "
       "have finished"},
      {"a chain file between others missing",
       {{"coda_index.txt", index}, {"coda_chain1.txt", chain}, {"coda_chain3.txt", chain}},
       "run/coda_chain2.txt: is missing, though the folder holds coda_chain3.txt of a run of 3 "
       "chains"},
      {"a chain file cut short",
       {{"samples1", "x"},
        {"samples2", "x"},
        {"coda_index.txt", index},
        {"coda_chain1.txt", chain},
        {"coda_chain2.txt", "1 1\n2 2\n3 3\n1 4\n"}},
       "run/coda_chain2.txt: holds 4 lines, but the range 4..6 of lambda in "},
      {"a posterior of several chains over one chain file",
       {{"coda_index.txt", index}, {"coda_chain.txt", chain}, {"posterior", rhat}},
       "run/posterior: has an R-hat column, so its run had several chains, but the folder holds "
       "no coda_chain1.txt"},
      {"a finished run of two chains",
       {{"samples1", "x"},
        {"samples2", "x"},
        {"coda_index.txt", index},
        {"coda_chain1.txt", chain},
        {"coda_chain2.txt", chain},
        {"posterior", rhat}},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh folder per case, since files left from another case would change the number of
    // chains.
    std::filesystem::remove_all(dir_ / "run");
    std::filesystem::create_directories(dir_ / "run");
    for (const auto& [name, text] : c.files) write("run/" + name, text);
    out_.str("");
    err_.str("");
    const int status = run_report({path("run"), "--out", path("report.html")}, out_, err_);
    const std::string e = err_.str();
    if (!c.says) {
      EXPECT_EQ(status, 0) << e;
      EXPECT_NE(out_.str().find("2 chains"), std::string::npos);
      continue;
    }
    EXPECT_EQ(status, 2);
    EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << e;
    EXPECT_NE(e.find(c.says), std::string::npos) << e;
    // Every refusal ends in the same hint, because an unfinished run is the likely reason for all
    // of them.
    EXPECT_NE(e.find("the run may not have finished"), std::string::npos) << e;
  }
}

// --out may name no file of the run: none of its inputs (read by the page or
// not, where either program reads them), and none of the files a run writes
// in its folder (there or not).
TEST_F(ReportRun, RefusesAnOutputThatIsAFileOfTheRun) {
  std::filesystem::create_directories(dir_ / "run");
  std::filesystem::create_directories(dir_ / "inputs");
  write("run/coda_index.txt", "rho 1 2\n");
  write("run/coda_chain.txt", "1 1\n2 2\n");
  write("run/posterior", "concordance 0.7\nname mean sd q2.5 q50 q97.5 ess geweke_z\n");
  write("run/sortida", "trace\n");
  // Item 1 names the pedigree by more than 20 characters: pwsurv opens the
  // first 20, pwsurv-adaptive the whole line. Items 8-10 declare one
  // time-dependent fixed effect, so item 11 names a file.
  const std::string param =
      "pedigree_of_the_herd_2024.txt\n3\ndata.txt\n2\n0\n0\n0\n1 2\n0\n0\ntdep.txt\n4\n0\n500\n"
      "3\n";
  write("run/param.txt", param);
  write("inputs/param.txt", param);
  write("run/data.txt", "10 1 3\n12 0 1\n");
  write("run/stdin", "param.txt\n");
  // One link to a file that exists and one to a name that does not exist yet. The first leads to
  // an input of the run; the second is itself no file of the run.
  std::filesystem::create_symlink(path("run/posterior"), path("link.html"));
  std::filesystem::create_symlink(path("run/samples3"), path("dangling.html"));
  std::filesystem::create_directories(dir_ / "other");
  // An empty sortida is enough to mark a folder as holding a run, though this folder is not given
  // to the report.
  write("other/sortida", "");
  std::filesystem::create_directories(dir_ / "plain");
  struct Case {
    std::string out;
    std::vector<std::string> extra;
    std::string says;
  };
  // The common beginning of the messages; each case adds which file of the run it is.
  const std::string input = "is the same file as the run";
  // The two pedigree names are one item: the first 20 characters of pedigree_of_the_herd_2024.txt
  // are pedigree_of_the_herd, and both are guarded whether or not they exist. The same goes for
  // the places: with a parameter file in inputs, the data file is guarded there and in the run
  // folder.
  const Case cases[] = {
      {path("run/stdin"), {}, input + " folder's file stdin"},
      {path("run/param.txt"), {}, input + "'s parameter file"},
      {path("run/data.txt"), {}, input + "'s data file (item 3)"},
      {path("run/pedigree_of_the_herd"), {}, input + "'s pedigree file (item 1)"},
      {path("run/pedigree_of_the_herd_2024.txt"), {}, input + "'s pedigree file (item 1)"},
      {path("run/tdep.txt"), {}, input + "'s time-dependent file (item 11)"},
      {path("run/../run/data.txt"), {}, input + "'s data file (item 3)"},
      // A parameter file elsewhere: its files are where pwsurv reads them
      // (the run folder) and where pwsurv-adaptive does (beside it).
      {path("inputs/param.txt"), {"--param", path("inputs/param.txt")}, input + "'s parameter"},
      {path("inputs/data.txt"), {"--param", path("inputs/param.txt")}, input + "'s data file"},
      {path("run/data.txt"), {"--param", path("inputs/param.txt")}, input + "'s data file"},
      {path("inputs/pedigree_of_the_herd_2024.txt"),
       {"--param", path("inputs/param.txt")},
       input + "'s pedigree file"},
      // The files a run writes, there or not.
      {path("run/sortida"), {}, "names " + path("run/sortida") + ", one of the files a run writes"},
      {path("run/samples3"), {}, "one of the files a run writes in the run folder"},
      {path("run/coda_chain7.txt"), {}, "one of the files a run writes"},
      {path("run/solutions"), {}, "one of the files a run writes"},
      {path("link.html"), {}, "posterior"},
      {path("dangling.html"), {}, ""},  // replaces the link alone: allowed
      // A result's name in another run's folder (its sortida is there),
      // though the report reads nothing of it.
      {path("other/posterior"),
       {},
       "--out: names posterior, one of the files a run writes, in a folder that holds a run (" +
           path("other/sortida") + " is there)"},
      {path("other/samples2"), {}, "in a folder that holds a run"},
      {path("other/report.html"), {}, ""},  // not a result's name
      {path("plain/posterior"), {}, ""},    // a folder that holds no run
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    std::vector<std::string> args = {path("run"), "--out", c.out};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    out_.str("");
    err_.str("");
    const int status = run_report(args, out_, err_);
    const std::string e = err_.str();
    // An empty text marks the outputs that are allowed. samples3 must still not exist afterwards,
    // which shows that the dangling link was replaced and not written through.
    if (c.says.empty()) {
      EXPECT_EQ(status, 0) << e;
      EXPECT_FALSE(std::filesystem::exists(path("run/samples3")));
      continue;
    }
    EXPECT_EQ(status, 2);
    EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << e;
    // The message begins with the path as the user typed it and the option, not with the file it
    // was resolved to.
    EXPECT_EQ(e.rfind("pwsurv-report: " + c.out + ": --out: ", 0), 0u) << e;
    EXPECT_NE(e.find(c.says), std::string::npos) << e;
  }
  // Compared with what was written at the start. The names after it belong to files that never
  // existed and must not have been created.
  EXPECT_EQ(read("run/stdin"), "param.txt\n");
  EXPECT_EQ(read("run/param.txt"), param);
  EXPECT_EQ(read("run/sortida"), "trace\n");
  for (const char* never : {"run/tdep.txt", "run/pedigree_of_the_herd", "run/solutions"})
    EXPECT_FALSE(std::filesystem::exists(path(never))) << never;
}

TEST_F(ReportRun, OptionsGivenTwiceAreRefused) {
  write("coda_index.txt", "rho 1 2\n");
  write("coda_chain.txt", "1 1\n2 2\n");
  write("param.txt", "ped.txt\n3\ndata.txt\n2\n0\n0\n0\n0\n0\n0\n0\n500\n3\n");
  struct Case {
    std::vector<std::string> args;
    const char* option;
  };
  // The helper run adds --index, --chain and, when it is missing, --out. A single --index here is
  // therefore the second one. The two spellings, --param FILE and --param=FILE, count as the same
  // option.
  const Case cases[] = {
      {{"--out", path("a.html"), "--out", path("b.html")}, "--out"},
      {{"--param", path("param.txt"), "--param=" + path("param.txt")}, "--param"},
      {{"--burn-in", "1", "--burn-in=2"}, "--burn-in"},
      {{"--index", path("coda_index.txt")}, "--index"},  // the fixture gives it once
      {{"--posterior", path("x"), "--posterior", path("y")}, "--posterior"},
      {{"--solutions", path("x"), "--solutions", path("y")}, "--solutions"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    EXPECT_EQ(run(c.args), 2);
    const std::string e = err_.str();
    // The complete text: the fault is found while the options are read, so no complaint about the
    // files x and y, which do not exist, may come first.
    EXPECT_EQ(e, "pwsurv-report: " + std::string(c.option) +
                     " is given twice; expected it once (only --chain may be repeated); see "
                     "pwsurv-report --help\n");
    EXPECT_FALSE(std::filesystem::exists(path("a.html")));
  }
  // --chain once per chain.
  EXPECT_EQ(run({"--chain", path("coda_chain.txt")}), 0) << err_.str();
  EXPECT_NE(out_.str().find("2 chains"), std::string::npos);
}

TEST_F(ReportRun, StandardOutputThatCannotBeWrittenIsStatusThree) {
  write("coda_index.txt", "rho 1 2\n");
  write("coda_chain.txt", "1 1\n2 2\n");
  struct Case {
    // The arguments and the target of standard output, both pasted into a shell command. The real
    // binary is used because the failure has to show in its exit status.
    std::string args, out;
    int status;
    bool page;  // the page is written all the same
  };
  const std::string files = "--index " + path("coda_index.txt") + " --chain " +
                            path("coda_chain.txt") + " --out " + path("report.html");
  // /dev/full refuses the bytes when they are flushed. A program that ends without looking at the
  // result of that flush would return 0.
  const Case cases[] = {
      {"--help", "/dev/full", 3, false},
      {"--help", "/dev/null", 0, false},
      {files, "/dev/full", 3, true},
      {files, "/dev/null", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args + " > " + c.out);
    std::filesystem::remove(path("report.html"));
    const std::string cmd =
        "'" PWSURV_REPORT_BINARY "' " + c.args + " > " + c.out + " 2> '" + path("err") + "'";
    // system returns a wait status; WIFEXITED has to hold before WEXITSTATUS means anything.
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status);
    EXPECT_EQ(read("err"), c.status == 0 ? ""
                                         : "pwsurv-report: standard output cannot be written: " +
                                               std::string(std::strerror(ENOSPC)) + "\n");
    // The page is written before the line on standard output, so a failure there does not cost the
    // page.
    EXPECT_EQ(std::filesystem::exists(path("report.html")), c.page);
  }
  // A stream that fails, as run_report sees one.
  std::ostringstream broken;
  // The same fault inside the process: a stream already marked bad, with no system error of its
  // own. Only the beginning of the message is compared, as the reason is not fixed.
  broken.setstate(std::ios::badbit);
  err_.str("");
  EXPECT_EQ(run_report({"--help"}, broken, err_), 3);
  EXPECT_EQ(err_.str().rfind("pwsurv-report: standard output cannot be written: ", 0), 0u);
}

// Standard output a pipe whose reader has closed, SIGPIPE ignored (as
// prepare_process() leaves it): the write fails with EPIPE, and that is
// status 3 with one line; the page is written all the same.
TEST_F(ReportRun, APipeWhoseReaderHasClosedIsStatusThree) {
  write("coda_index.txt", "rho 1 2\n");
  write("coda_chain.txt", "1 1\n2 2\n");
  // EPIPE is expected as an error, which is possible only when SIGPIPE is ignored; otherwise the
  // signal would end the program without a message.
  const std::string broken =
      "pwsurv-report: standard output cannot be written: " + std::string(std::strerror(EPIPE)) +
      "\n";
  const std::vector<std::string> files = {"--index", path("coda_index.txt"), "--chain",
                                          path("coda_chain.txt")};
  struct Case {
    std::vector<std::string> args;
    std::string err;
    bool page;  // report.html is written
  };
  // Puts the two input options before the ones of the case; files itself is copied and stays
  // unchanged.
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> a = files;
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  // The first two cases lose the text on standard output. In the third the page itself goes to the
  // pipe, so the message names the output file and not standard output.
  const Case cases[] = {
      {{"--help"}, broken, false},
      {with({"--out", path("report.html")}), broken, true},
      // The page itself to the pipe: nothing reads it.
      {with({"--out", "/dev/stdout"}),
       "pwsurv-report: /dev/stdout: cannot write: " + std::string(std::strerror(EPIPE)) + "\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    std::filesystem::remove(path("report.html"));
    EXPECT_EQ(pwsurv::testing::run_into_closed_pipe(PWSURV_REPORT_BINARY, c.args, path("err")), 3);
    EXPECT_EQ(read("err"), c.err);
    EXPECT_EQ(std::filesystem::exists(path("report.html")), c.page);
  }
}

// Runs whose statistics cannot all be computed end with status 0 and a page
// that says NA, and why, where printf would write nan or inf.
TEST_F(ReportRun, ARunOfOneSampleOrAConstantScalarShowsNoNonFiniteNumbers) {
  // 200 draws that never change for rho and 200 changing ones for lambda, to fit the ranges 1 to
  // 200 and 201 to 400.
  std::string constant;
  for (int t = 1; t <= 200; ++t) constant += std::to_string(t) + " 1.5\n";
  for (int t = 1; t <= 200; ++t) constant += std::to_string(t) + " " + std::to_string(t % 7) + "\n";
  struct Case {
    const char* what;
    const char* index;
    std::string chain;
    std::vector<const char*> page;
  };
  const Case cases[] = {
      {"one sample",
       "rho 1 1\nlambda 2 2\n",
       "1 1.5\n1 0.002\n",
       {"a single draw has no spread", "Geweke&#39;s z needs at least 20 draws of chain 1",
        "This chain has not converged.", "fewer than 2 finite draws"}},
      {"a constant scalar",
       "rho 1 200\nlambda 201 400\n",
       constant,
       {"the draws of chain 1 never change", "its draws never change"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write("coda_index.txt", c.index);
    write("coda_chain.txt", c.chain);
    // The solutions hold nan, inf and NA as well, so the tables of effects and animals are put to
    // the same test as the summary.
    write("solutions",
          "kind effect level mean psd rcr reliability\nfixed 1 2 nan NA NA NA\n"
          "animal 1 1 0.1 inf 1.1 NA\n");
    ASSERT_EQ(run({"--solutions", path("solutions")}), 0) << err_.str();
    const std::string page = read("report.html");
    ASSERT_EQ(check_xml(page).error, "");
    // Page, standard error and standard output are all searched: a number that is not finite must
    // be shown in none of them.
    EXPECT_EQ(non_finite_words(page), std::vector<std::string>{});
    EXPECT_EQ(non_finite_words(err_.str()), std::vector<std::string>{}) << err_.str();
    EXPECT_EQ(non_finite_words(out_.str()), std::vector<std::string>{}) << out_.str();
    for (const char* says : c.page) EXPECT_NE(page.find(says), std::string::npos) << says;
  }
}

// A table that is not whole is a fault, never a page with rows left out: a
// read that fails (or is cut short), an empty file, a solutions file without
// a row for every animal that the run's parameter file declares.
TEST_F(ReportRun, TablesThatAreNotWholeAreRefused) {
  std::filesystem::create_directories(dir_ / "run");
  write("run/coda_index.txt", "rho 1 3\n");
  write("run/coda_chain.txt", "1 1.5\n2 1.25\n3 1.75\n");
  write("run/param.txt", "ped.txt\n3\ndata.txt\n2\n0\n0\n0\n0\n0\n0\n0\n500\n3\n");
  write("run/data.txt", "10 1 3\n12 0 1\n");
  write("run/stdin", "param.txt\n");
  // The complete table of the 3 animals that param.txt declares. One case below cuts it off before
  // animal 2, which leaves whole lines, so only the declared number can reveal the loss.
  const std::string whole =
      "kind effect level mean psd rcr reliability\nanimal 1 1 0.1 0.2 1.1 0.4\n"
      "animal 1 2 -0.1 0.2 0.9 0.3\nanimal 1 3 0.0 0.2 1.0 0.2\n";
  const std::string io = std::strerror(EIO), dir = std::strerror(EISDIR);
  struct Case {
    const char* what;
    std::vector<std::string> extra;
    std::string solutions;  // run/solutions
    bool posterior_folder;  // run/posterior is a folder
    std::string says;
  };
  // /dev/null opens and is empty. /proc/self/mem opens too, but reading at address 0 fails, which
  // gives a read error without a broken disk. A program that took a failed read for the end of the
  // file would see an empty table and name the wrong reason.
  const Case cases[] = {
      {"an empty solutions file",
       {"--solutions", "/dev/null"},
       whole,
       false,
       "/dev/null: the file is empty; expected the header"},
      {"a solutions file whose read fails",
       {"--solutions", "/proc/self/mem"},
       whole,
       false,
       "/proc/self/mem: cannot be read: " + io + "; expected the solutions file of a run"},
      {"a posterior file whose read fails",
       {"--posterior", "/proc/self/mem"},
       whole,
       false,
       "/proc/self/mem: cannot be read: " + io + "; expected the posterior table of a run"},
      {"a folder for solutions",
       {"--solutions", path("run")},
       whole,
       false,
       "run: cannot be read: " + dir},
      {"the folder's posterior a folder", {}, whole, true, "run/posterior: cannot be read: " + dir},
      {"the folder's solutions cut short",
       {},
       whole.substr(0, whole.find("animal 1 2")),
       false,
       "run/solutions: ends after line 2 (1 rows), but expected the row \"animal 1 2 ...\" next: a "
       "row for each of the 0 effect levels and 3 animals that " +
           path("run/param.txt") + " declares"},
      {"the folder's solutions empty", {}, "", false, "run/solutions: the file is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write("run/solutions", c.solutions);
    // remove_all, because posterior may be a folder from the case before.
    std::filesystem::remove_all(path("run/posterior"));
    if (c.posterior_folder) std::filesystem::create_directories(path("run/posterior"));
    std::vector<std::string> args = {path("run"), "--out", path("report.html")};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    out_.str("");
    err_.str("");
    EXPECT_EQ(run_report(args, out_, err_), 2);
    const std::string e = err_.str();
    EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << e;
    EXPECT_NE(e.find(c.says), std::string::npos) << e;
    EXPECT_FALSE(std::filesystem::exists(path("report.html")));
  }
  std::filesystem::remove_all(path("run/posterior"));
  write("run/solutions", whole);
  out_.str("");
  err_.str("");
  // With whole files the same command succeeds, so each refusal above came from the one thing its
  // case changed.
  EXPECT_EQ(run_report({path("run"), "--out", path("report.html")}, out_, err_), 0) << err_.str();
}

// --out to a FIFO: written when a process reads it, refused at once (status
// 3) when none does, instead of waiting for ever; a pipe that is read, as
// /dev/stdout, is written as before.
TEST_F(ReportRun, AFifoIsWrittenOnlyWhenSomethingReadsIt) {
  write("coda_index.txt", "rho 1 2\n");
  write("coda_chain.txt", "1 1\n2 2\n");
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  // The timeout turns a program that waits for ever into a failed case with another status, so the
  // test suite does not hang.
  const std::string report = "timeout 60 '" PWSURV_REPORT_BINARY "' --index '" +
                             path("coda_index.txt") + "' --chain '" + path("coda_chain.txt") + "'";
  struct Case {
    const char* what;
    std::string cmd;
    int status;
    std::string err;   // standard error, all of it
    bool read;         // the test process holds the FIFO open for reading
    const char* page;  // the file the page went to (nullptr: the FIFO, or none)
  };
  // In the last case the shell gives the status of cat, the last command of the pipe; that the
  // report had no trouble is seen from the empty standard error and the complete page.
  const Case cases[] = {
      {"a FIFO that no process reads", report + " --out '" + path("fifo") + "'", 3,
       "pwsurv-report: " + path("fifo") + ": cannot write: no process reads the FIFO\n", false,
       nullptr},
      {"a FIFO that a process reads", report + " --out '" + path("fifo") + "' > /dev/null", 0, "",
       true, nullptr},
      {"standard output, a pipe that is read",
       report + " --out /dev/stdout | cat > '" + path("piped.html") + "'", 0, "", false,
       "piped.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Read and write at once: this process counts as the FIFO's reader, and
    // opening it does not wait for a writer. The page fits in its buffer.
    int held = -1;
    if (c.read) {
      // O_RDWR makes this process reader and writer at once. The pipe is then made larger, to 1
      // MiB, since the page is read only after the program has ended: with a full buffer the
      // program would wait for a reader that waits for it.
      held = ::open(path("fifo").c_str(), O_RDWR | O_NONBLOCK);
      ASSERT_GE(held, 0);
      ::fcntl(held, F_SETPIPE_SZ, 1 << 20);
    }
    // The parentheses let one redirection catch the errors of the whole pipeline and not of its
    // last command alone.
    const std::string cmd = "(" + c.cmd + ") 2> '" + path("err") + "'";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status);
    EXPECT_EQ(read("err"), c.err);
    std::string page;
    if (held >= 0) {
      char buf[1 << 16];
      // This process still holds the writing side, so the pipe never reports its end. The loop
      // stops when a read finds nothing and, being non-blocking, returns -1.
      for (ssize_t n; (n = ::read(held, buf, sizeof buf)) > 0;) page.append(buf, n);
      ::close(held);
    } else if (c.page) {
      page = read(c.page);
    } else {
      continue;
    }
    // The page whole (on standard output, the line saying it was written
    // follows it).
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(page.find("</html>\n"), std::string::npos);
  }
}

// Memory that runs out, at whatever step: one line saying so and status 2,
// never an abort, nor a file taken for a short one (a fault blamed on a
// sound file), nor a temporary left behind. The run is large for its limits:
// 300,000 animals in solutions and 200,000 draws.
TEST_F(ReportRun, RunningOutOfMemoryIsOneLineAndStatusTwo) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's runtime needs more address space than these limits leave";
#endif
  // Large enough that several steps, reading as well as drawing, need more than the smaller limits
  // below allow.
  constexpr int kAnimals = 300000, kDraws = 200000;
  std::filesystem::create_directories(dir_ / "run");
  std::string text = "rho 1 " + std::to_string(kDraws) + "\n";
  write("run/coda_index.txt", text);
  text.clear();
  for (int t = 1; t <= kDraws; ++t)
    text += std::to_string(t) + " " + std::to_string(1.0 + (t % 97) * 1e-3) + "\n";
  write("run/coda_chain.txt", text);
  text = "kind effect level mean psd rcr reliability index\n";
  for (int a = 1; a <= kAnimals; ++a)
    text += "animal 1 " + std::to_string(a) + " 0.0125 0.25 1.0125 0.375 101.25\n";
  write("run/solutions", text);
  // Swapping with an empty string gives the memory back at once; clear would keep the buffer of
  // many megabytes.
  std::string().swap(text);
  // Declares as many animals as solutions lists, so the run is whole and any fault other than
  // memory would be a false one.
  write("run/param.txt",
        "ped.txt\n" + std::to_string(kAnimals) + "\ndata.txt\n2\n0\n0\n0\n0\n0\n0\n0\n500\n3\n");
  write("run/data.txt", "10 1 3\n12 0 1\n");
  write("run/stdin", "param.txt\n");
  // The page has a folder to itself, so that any other file found there is a leftover of the
  // program.
  const std::string out = path("out/report.html");
  std::filesystem::create_directories(dir_ / "out");
  bool ran_out = false;
  // Limits of the address space in KiB, from what the program needs to start
  // to what the whole report needs.
  for (int limit : {12000, 20000, 30000, 45000, 60000, 80000, 110000, 150000, 400000}) {
    SCOPED_TRACE(limit);
    std::filesystem::remove(out);
    // The limit is set in the shell and passed on to the program it starts; the test process keeps
    // its own.
    const std::string cmd = "ulimit -v " + std::to_string(limit) +
                            "; '" PWSURV_REPORT_BINARY "' '" + path("run") + "' --out '" + out +
                            "' > '" + path("stdout") + "' 2> '" + path("stderr") + "'";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << read("stderr");
    const std::string e = read("stderr");
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "out"))
      left.push_back(entry.path().filename().string());
    // The limit was enough. Which limits are depends on the machine, so each one may end either
    // way, but it must end in one of these two ways.
    if (WEXITSTATUS(status) == 0) {
      EXPECT_EQ(left, std::vector<std::string>{"report.html"});
      continue;
    }
    // A crash would show as another status, and a short read taken for the file's end as a message
    // that blames a file.
    EXPECT_EQ(WEXITSTATUS(status), 2) << e;
    EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << e;
    EXPECT_EQ(e.rfind("pwsurv-report: ran out of memory while ", 0), 0u) << e;
    EXPECT_EQ(left, std::vector<std::string>{});  // no page, no temporary
    ran_out = true;
  }
  // Without this the test would pass on a machine where every limit was enough, having tested
  // nothing. The next check is its counterpart: the page was deleted before each try, so it comes
  // from the last and largest limit.
  EXPECT_TRUE(ran_out);
  EXPECT_TRUE(std::filesystem::exists(out));  // with enough memory, the page
}

// A run stopped before its end says so at the top of the page, in words, and
// the page gives the right reasons for what the stop left out.
TEST_F(ReportRun, AStoppedRunIsSaidAtTheTop) {
  std::string chain;
  for (int t = 1; t <= 30; ++t)
    chain += std::to_string(t) + " " + std::to_string(1 + 0.01 * (t % 7)) + "\n";
  // One row of ones: these cases look at the words about the run, not at its numbers.
  const std::string head = "name mean sd q2.5 q50 q97.5 ess geweke_z\nrho 1 1 1 1 1 1 1\n";
  struct Case {
    const char* what;
    std::string index, chain, posterior;
    std::vector<std::string> says, never;
  };
  // The numbers fit each other: 100 of burn-in and 100000 after it make 100100, and a stop at 130
  // leaves 130 - 100 = 30 samples. A stop at 40 lies within burn-in and leaves none. The last two
  // cases were not stopped, and the box must be missing.
  const Case cases[] = {
      {"stopped after burn-in",
       "rho 1 30\n",
       chain,
       "concordance NA burn-in 100 iterations 100000 thin 1 chains 1\n" + head +
           "# the run was stopped at iteration 130 of 100100; these summaries hold the 30 samples "
           "after burn-in drawn before the stop\n",
       {"This run was stopped before its end</strong>, at iteration 130 of 100100",
        "hold only the 30 samples after burn-in drawn before the stop",
        "(the run was stopped before its end, and a stopped run makes no predictions)"},
       {"no pair of records"}},
      {"stopped during burn-in",
       "",
       "",
       "concordance NA burn-in 100 iterations 100000 thin 1 chains 1\n"
       "no samples: the run was stopped before the end of burn-in\n"
       "# the run was stopped at iteration 40 of 100100; these summaries hold the 0 samples after "
       "burn-in drawn before the stop\n",
       {"This run was stopped before its end</strong>, at iteration 40 of 100100",
        "It was stopped during its burn-in (the first 100 iterations), before it drew any sample",
        "There are no samples: the run was stopped at iteration 40 of 100100, during its burn-in "
        "(the first 100 iterations), before it drew any sample"},
       {"no sampling iterations", "no pair of records"}},
      {"no iterations after burn-in",
       "",
       "",
       "concordance NA burn-in 60 iterations 0 thin 1 chains 1\n"
       "no samples: the run has no iterations after burn-in\n",
       {"There are no samples: the run had no iterations after burn-in",
        "(the run had no iterations after burn-in, so its predictions are all the same"},
       {"id=\"stopped\"", "no pair of records"}},
      {"a finished run without a concordance",
       "rho 1 30\n",
       chain,
       "concordance NA burn-in 100 iterations 30 thin 1 chains 1\n" + head,
       {"(no pair of records could be compared"},
       {"id=\"stopped\"", "was stopped"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write("coda_index.txt", c.index);
    write("coda_chain.txt", c.chain);
    write("posterior", c.posterior);
    ASSERT_EQ(run({"--posterior", path("posterior")}), 0) << err_.str();
    const std::string page = read("report.html");
    ASSERT_EQ(check_xml(page).error, "");
    for (const std::string& says : c.says) EXPECT_NE(page.find(says), std::string::npos) << says;
    for (const std::string& never : c.never)
      EXPECT_EQ(page.find(never), std::string::npos) << never;
    // The stop comes first, before the verdict and every number.
    if (page.find("id=\"stopped\"") != std::string::npos) {
      EXPECT_LT(page.find("id=\"stopped\""), page.find("<p class=\"meta\""));
      if (!c.chain.empty()) {
        EXPECT_LT(page.find("id=\"stopped\""), page.find("id=\"convergence\""));
      }
    }
  }
}

// The run's own burn-in and thinning (given on its command line, not in the
// parameter file) number the draws of the traces: sample s is iteration
// burn-in + s * thin; --burn-in on the report's command line still wins.
TEST_F(ReportRun, TracesCountTheRunsOwnIterations) {
  // Copies the example data, because the run writes its results into the folder it is started in.
  for (const char* f : {"data.txt", "ped.txt", "param.txt"})
    std::filesystem::copy_file(std::filesystem::path(PWSURV_EXAMPLES_DIR) / f, dir_ / f);
  write("stdin", "param.txt\n");  // whose burn-in is 1000
  struct Case {
    const char* run;  // pwsurv-adaptive's options
    std::vector<std::string> report;
    const char* says;   // on the page
    const char* first;  // the first and last ticks of a trace's x-axis
    const char* last;
  };
  // With a burn-in of 5 the 30 samples are iterations 6 to 35. With 70 iterations and thin 5 there
  // are 14, at 10, 15 and so on to 75, so 10 and 70 are ticks. With --burn-in 100 the same 14 lie
  // at 105 to 170, and the ticks are 110 and 170: the thinning still comes from the run.
  const Case cases[] = {
      {"--burn-in 5 --iterations 30",
       {},
       "Burn-in: 5 iterations (from ",
       ">10</text>",
       ">35</text>"},
      {"--burn-in 5 --iterations 70 --thin 5",
       {},
       "The run kept every 5th iteration after burn-in (from ",
       ">10</text>",
       ">70</text>"},
      {"--burn-in 5 --iterations 70 --thin 5",
       {"--burn-in", "100"},
       "Burn-in: 100 iterations (from --burn-in)",
       ">110</text>",
       ">170</text>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.run);
    const std::string cmd = "cd '" + dir_.string() +
                            "' && '" PWSURV_ADAPTIVE_BINARY "' param.txt --quiet --chains 1 " +
                            c.run + " > run.out 2> run.err";
    // The real program is run first, so the test fails here, with that program's own errors, if
    // the run and not the report is at fault.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << read("run.err");
    std::vector<std::string> args = {dir_.string(), "--out", path("report.html")};
    args.insert(args.end(), c.report.begin(), c.report.end());
    out_.str("");
    err_.str("");
    ASSERT_EQ(run_report(args, out_, err_), 0) << err_.str();
    const std::string page = read("report.html");
    ASSERT_EQ(check_xml(page).error, "");
    EXPECT_NE(page.find(c.says), std::string::npos);
    const std::string trace = svg_of(page, "trace", "s1");
    EXPECT_NE(trace.find(c.first), std::string::npos) << trace.substr(0, 2000);
    EXPECT_NE(trace.find(c.last), std::string::npos) << trace.substr(0, 2000);
    EXPECT_EQ(trace.find(">1000</text>"), std::string::npos);  // not the parameter file's
  }
}

// A real two-chain run of pwsurv-adaptive on the demo data, shortened: the
// page's statistics are those of the run's posterior file, and its burn-in
// and records come from the run's files.
TEST_F(ReportRun, TableEqualsTheRunsPosterior) {
  for (const char* f : {"data.txt", "ped.txt"})
    std::filesystem::copy_file(std::filesystem::path(PWSURV_EXAMPLES_DIR) / f, dir_ / f);
  std::ifstream in(std::filesystem::path(PWSURV_EXAMPLES_DIR) / "param.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The burn-in and the iterations are replaced by position below, as items 12 and 13 of the file,
  // so a file of another length must stop the test.
  ASSERT_EQ(lines.size(), 13u);
  lines[11] = "100";  // burn-in
  lines[12] = "300";  // iterations after it
  std::string param;
  for (const std::string& l : lines) param += l + "\n";
  write("param.txt", param);
  write("stdin", "param.txt\n");
  // Started the way a user does by hand, with the name of the parameter file on standard input;
  // the report later finds the same name in the file stdin.
  const std::string cmd =
      "cd '" + dir_.string() + "' && '" PWSURV_ADAPTIVE_BINARY "' < stdin > run.out 2> run.err";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << read("run.err");
  // The comparison of R-hat below needs more than one chain.
  ASSERT_TRUE(std::filesystem::exists(path("coda_chain2.txt")));

  std::vector<std::string> args = {dir_.string(), "--out", path("report.html")};
  out_.str("");
  err_.str("");
  ASSERT_EQ(run_report(args, out_, err_), 0) << err_.str();
  const std::string page = read("report.html");
  ASSERT_EQ(check_xml(page).error, "");
  EXPECT_NE(page.find("Burn-in: 100 iterations"), std::string::npos);
  EXPECT_NE(page.find(">400</text>"), std::string::npos);  // the last iteration, on the axis
  // A set, because an animal may have several records and the page counts animals. The animal is
  // the last field of a line, after the last blank.
  std::set<std::string> animals;
  {
    std::istringstream data(read("data.txt"));
    for (std::string line; std::getline(data, line);)
      animals.insert(line.substr(line.find_last_of(' ') + 1));
  }
  EXPECT_NE(page.find("for the " + std::to_string(animals.size()) + " animals with a record"),
            std::string::npos);

  // The draws are read again here with the parsers alone, not through the page, so that the
  // statistics can be compared with full precision.
  RunChains run;
  run.index_file = path("coda_index.txt");
  run.chain_files = {path("coda_chain1.txt"), path("coda_chain2.txt")};
  std::vector<CodaIndexEntry> index;
  ASSERT_FALSE(parse_coda_index(read("coda_index.txt"), "coda_index.txt", index));
  // One chain at a time: each gets a new entry at the back of run.chains, which split_chain then
  // fills.
  for (const char* f : {"coda_chain1.txt", "coda_chain2.txt"}) {
    CodaChain chain;
    ASSERT_FALSE(parse_coda_chain(read(f), f, chain));
    run.chains.emplace_back();
    ASSERT_FALSE(split_chain(index, chain, "coda_index.txt", f, run.chains.back()));
  }
  std::vector<ScalarChains> scalars;
  ASSERT_FALSE(combine_runs({run}, scalars));
  PosteriorTable posterior;
  ASSERT_FALSE(parse_posterior(read("posterior"), "posterior", posterior));
  // Needed before the loop, which walks both lists with one index; equal names are checked inside
  // it.
  ASSERT_EQ(posterior.rows.size(), scalars.size());
  // The file's precision: %.10g for the moments and quantiles, one decimal
  // for the ESS, three for Geweke's z and four for R-hat.
  auto near = [](double file, double ours, double tolerance) {
    return std::fabs(file - ours) <= tolerance;
  };
  for (size_t v = 0; v < scalars.size(); ++v) {
    SCOPED_TRACE(scalars[v].name);
    const auto& [name, row] = posterior.rows[v];
    EXPECT_EQ(name, scalars[v].name);
    // Mean, standard deviation, three quantiles, effective sample size, Geweke's z and R-hat, in
    // this order.
    ASSERT_EQ(row.size(), 8u);
    const ScalarStatistics st = scalar_statistics(scalars[v]);
    const double moments[] = {st.pooled.mean, st.pooled.sd, st.pooled.q025, st.pooled.q50,
                              st.pooled.q975};
    // Ten significant digits leave a relative error of at most 5e-10, so 1e-9 of the value is
    // enough. The tiny constant allows for a value of exactly 0, where the relative part vanishes.
    for (size_t k = 0; k < 5; ++k)
      EXPECT_TRUE(near(row[k], moments[k], 1e-9 * std::fabs(moments[k]) + 1e-300))
          << k << ": " << row[k] << " " << moments[k];
    // Half of the last decimal printed is the largest rounding error: 0.05 for one decimal, 0.0005
    // for three, 0.00005 for four. The added 1e-9 covers values that fall on the edge.
    EXPECT_TRUE(near(row[5], st.ess, 0.05 + 1e-9)) << row[5] << " " << st.ess;
    EXPECT_TRUE(near(row[6], st.geweke_z, 0.0005 + 1e-9)) << row[6] << " " << st.geweke_z;
    EXPECT_TRUE(near(row[7], st.rhat, 0.00005 + 1e-9)) << row[7] << " " << st.rhat;
    // The page shows the same ESS and R-hat.
    const size_t at = page.find(">" + name + "</a></td>");
    const std::string tr = page.substr(at, page.find("</tr>", at) - at);
    // Formatted with the page's own helper and the number of decimals the table uses, then
    // searched for in this scalar's row only.
    EXPECT_NE(tr.find(report_parts::printf_string("%.3f", st.rhat)), std::string::npos) << tr;
    EXPECT_NE(tr.find(report_parts::printf_string("%.0f", st.ess)), std::string::npos) << tr;
  }
}

}  // namespace
}  // namespace pwsurv
