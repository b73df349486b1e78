// The check of well-formed XML that the tests of the page rely on.
#include "xml_check.h"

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

#include "lock_holder.h"
#include "report.h"
#include "report_fixtures.h"
#include "report_parts.h"
#include "support/binaries.h"
#include "textio/run_lock.h"

namespace pwsurv {
namespace {

using namespace report_testing;

TEST(XmlCheck, AcceptsWellFormedAndRejectsCommonFaults) {
  // One document that uses what the check must let through: a declaration, line ends outside the
  // root, both kinds of quotes, a self-closing tag, and named and numeric references.
  EXPECT_EQ(
      check_xml("<!DOCTYPE html>\n<a x=\"1\"><b/>t &amp; &#8201;<c y='2'>&lt;</c></a>\n").error,
      "");
  // Each string breaks a rule of its own kind, such as nesting, quoting, a second root or a
  // reference that HTML knows and XML does not predefine.
  for (const char* bad :
       {"<a><b></a></b>", "<a>x & y</a>", "<a x=1/>", "<a>1 < 2</a>", "<a></a><b/>", "<a>",
        "<a x=\"1\" x=\"2\"/>", "<a>&nbsp;</a>", "<a title=\"<\"/>", "text<a/>"}) {
    // Any message will do; the wording is not part of what is tested.
    EXPECT_NE(check_xml(bad).error, "") << bad;
  }
}

}  // namespace
}  // namespace pwsurv
