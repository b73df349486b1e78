// The reader of --index-base's file.
#include "model/index_base.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pwsurv {
namespace {

// Separators may run together and stand at either end without giving empty entries, and the
// animals keep the order of the file: "5\t1\r\n4,,2\n\n" gives 5, 1, 4, 2, unsorted.
TEST(IndexBase, AnimalsSeparatedByBlanksTabsCommasOrLineEnds) {
  struct Case {
    const char* text;
    std::vector<int32_t> animals;
  };
  for (const Case& c : {Case{"3", {3}}, Case{"2, 6\n", {2, 6}},
                        Case{"5\t1\r\n4,,2\n\n", {5, 1, 4, 2}}, Case{"  6 \n", {6}}}) {
    SCOPED_TRACE(c.text);
    std::vector<int32_t> animals{99};  // replaced, not added to
    // An empty optional means the file was read; the 6 is the highest animal code allowed.
    ASSERT_FALSE(read_index_base(TextSource("base.txt", c.text), 6, animals));
    EXPECT_EQ(animals, c.animals);
  }
}

TEST(IndexBase, EachBadEntryIsOneFaultNamingItsLine) {
  struct Case {
    const char* text;
    const char* says;
  };
  for (const Case& c :
       {Case{"1 7\n",
             "base.txt, line 1: an animal of the index base must be a code in 1..6, "
             "found \"7\""},
        Case{"1\n\n0\n",
             "base.txt, line 3: an animal of the index base must be a code in 1..6, "
             "found \"0\""},
        Case{"2 x3\n",
             "base.txt, line 1: an animal of the index base must be a code in 1..6, "
             "found \"x3\""},
        Case{"1\n2;3\n",
             "base.txt, line 2: an animal of the index base must be a code in 1..6, "
             "found \"2;3\""},
        Case{"1\n2\n1\n", "base.txt, line 3: animal 1 is listed twice"},
        Case{"\n, \n", "base.txt: the index base lists no animal"}}) {
    SCOPED_TRACE(c.text);
    std::vector<int32_t> animals;
    const std::optional<Fault> f = read_index_base(TextSource("base.txt", c.text), 6, animals);
    // Stops here on an empty optional, which must not be dereferenced below.
    ASSERT_TRUE(f);
    EXPECT_EQ(describe(*f), std::string("pwsurv: ") + c.says);
  }
}

}  // namespace
}  // namespace pwsurv
