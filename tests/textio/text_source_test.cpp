#include "textio/text_source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pwsurv {
namespace {

// One free-format read of integer items, as the readers of the input files
// make it: the items are taken in order and the read is then finished.
std::optional<Fault> read_ints(TextSource& src, std::vector<int32_t>& items) {
  // The read ends when rd goes out of scope. get is not told which item is the last, so the rest
  // of the line can only be dropped then, and callers look at the source after this function
  // returns.
  ListRead rd(src);
  for (int32_t& item : items)
    if (auto f = rd.get(item, "count")) return f;
  return std::nullopt;
}

// Works like read_ints, but the element type makes get parse reals, so 1.5-3 and Inf are valid
// items here.
std::optional<Fault> read_reals(TextSource& src, std::vector<double>& items) {
  ListRead rd(src);
  for (double& item : items)
    if (auto f = rd.get(item, "value")) return f;
  return std::nullopt;
}

// A position at the very end gives an empty string; one beyond it would make substr throw.
std::string rest(const TextSource& src) { return src.text.substr(src.pos); }

// Blanks around one comma or semicolon belong to a single separator, so "1 , 2" has no null while
// "1, ,3" has one. The comma after a repeat ends it and adds no null: "2*,5" is two nulls, then 5.
// Copies beyond the last item are dropped with the line, as in "4*6 8" read into three items.
TEST(FreeFormatRead, FillsItemsAndLeavesTheNextReadOnTheNextLine) {
  // Every item starts at 99, so that a null or an item after a slash shows
  // as 99. `rest` is the text that the next read of the file starts on.
  const struct {
    const char* text;
    std::vector<int32_t> expected;
    const char* rest;
  } cases[] = {
      {"1 2 3\n", {1, 2, 3}, ""},
      {"1   2 3\nnext", {1, 2, 3}, "next"},
      {"1\t2\t\t3\nnext", {1, 2, 3}, "next"},
      {"1,2,3\nnext", {1, 2, 3}, "next"},
      {"1;2;3\nnext", {1, 2, 3}, "next"},
      {"1 , 2 ;\t3\nnext", {1, 2, 3}, "next"},
      {"  \t 1 2 3\nnext", {1, 2, 3}, "next"},
      // Line ends separate values; empty and blank lines are skipped.
      {"1\n2\n3\n4\n", {1, 2, 3}, "4\n"},
      {"\n\n1\n   \n\t\n2 3\n5", {1, 2, 3}, "5"},
      {"1 2\n3 4\n5\n", {1, 2, 3}, "5\n"},
      // The rest of the line of the last item is skipped, whatever it holds.
      {"1 2 3 4 5\n6\n", {1, 2, 3}, "6\n"},
      {"1 2 3   ! a comment, with 7 8\nnext", {1, 2, 3}, "next"},
      {"1 2 3,\nnext", {1, 2, 3}, "next"},
      {"1 2 3 x.y 'q'\nnext", {1, 2, 3}, "next"},
      // Nulls keep the item's previous value.
      {"1,,3\nnext", {1, 99, 3}, "next"},
      {"1, ,3\nnext", {1, 99, 3}, "next"},
      {"1,\t,3\nnext", {1, 99, 3}, "next"},
      {",2,3\nnext", {99, 2, 3}, "next"},
      {",,3\nnext", {99, 99, 3}, "next"},
      // A slash ends the read at once.
      {"1 2 /\nnext", {1, 2, 99, 99}, "next"},
      {"1 2/ 3 4\nnext", {1, 2, 99, 99}, "next"},
      {"/ 1 2\nnext", {99, 99}, "next"},
      {"1\n/\nnext", {1, 99, 99}, "next"},
      // Repeats: r*c gives r values c, r* gives r nulls.
      {"3*7\nnext", {7, 7, 7}, "next"},
      {"1 2*4 9\nnext", {1, 4, 4, 9}, "next"},
      {"2* 5\nnext", {99, 99, 5}, "next"},
      {"2*,5\nnext", {99, 99, 5}, "next"},
      {"4*6 8\nnext", {6, 6, 6}, "next"},
      {"200000000*4\nnext", {4, 4}, "next"},
      // Signs and leading zeros.
      {"-5 +6 -0 007\nnext", {-5, 6, 0, 7}, "next"},
      {"2147483647 -2147483648\nnext", {2147483647, -2147483648}, "next"},
      // CR LF line ends read like LF; the last line may lack its LF.
      {"1\r\n2\r\n3\r\n4\r\n", {1, 2, 3}, "4\r\n"},
      {"1 2\r\n\r\n3 4\r\nnext", {1, 2, 3}, "next"},
      {"1 2 3", {1, 2, 3}, ""},
      {"1 2\n3", {1, 2, 3}, ""},
      {"1 2 3\r", {1, 2, 3}, ""},
  };
  for (const auto& c : cases) {
    TextSource src("list.txt", c.text);
    // The expected length also sets how many items are asked for: {1, 2, 99, 99} requests four and
    // shows that the slash left two untouched.
    std::vector<int32_t> items(c.expected.size(), 99);
    auto fault = read_ints(src, items);
    ASSERT_FALSE(fault) << "\"" << c.text << "\": " << describe(*fault);
    EXPECT_EQ(items, c.expected) << "\"" << c.text << "\"";
    EXPECT_EQ(rest(src), c.rest) << "\"" << c.text << "\"";
  }
}

TEST(FreeFormatRead, SuccessiveReadsStartOnTheLineAfterThePreviousRead) {
  // Three items from "1 2" and "3 4": the 4 is never read.
  TextSource src("list.txt", "1 2\n3 4\n5 6\n\n7\n");
  std::vector<int32_t> first(3, 0), second(1, 0), third(1, 0);
  ASSERT_FALSE(read_ints(src, first));
  ASSERT_FALSE(read_ints(src, second));
  ASSERT_FALSE(read_ints(src, third));
  EXPECT_EQ(first, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(second, (std::vector<int32_t>{5}));
  EXPECT_EQ(third, (std::vector<int32_t>{7}));
  EXPECT_TRUE(src.at_end());
}

TEST(FreeFormatRead, LineNumbersFollowTheReads) {
  TextSource src("list.txt", "1\n\n2 3\n4\n");
  std::vector<int32_t> two(2, 0);
  ASSERT_FALSE(read_ints(src, two));
  EXPECT_EQ(src.line, 4);  // the read ended on line 3
  std::vector<int32_t> one(1, 0);
  ASSERT_FALSE(read_ints(src, one));
  EXPECT_EQ(one[0], 4);
  EXPECT_EQ(src.line, 5);
}

// Left-over numbers are counted by value, not by word: 2*9 after the last item counts as 2, and
// three items from 4*6 leave 1. Their kind does not matter, so 5.5e1 counts although the items are
// integers. The comma flag needs a digit directly on both sides: "1,2,3" sets it, "1, 2, 3," does
// not.
TEST(FreeFormatRead, SaysWhatItLeftOnTheLineWhereItEnded) {
  // Three items, then a look at what the read left: the numbers after the
  // last item (a comment, text that is not a number, ends them), and where
  // the values lay.
  const struct {
    const char* text;
    int left_over;
    bool comma;
    // first_line is where the first value lies, not where the read began, so a leading empty line
    // makes it 2. A null counts among the values: "1,," has two on its line.
    int first_line, last_line, on_first_line;
  } cases[] = {
      {"1 2 3\n", 0, false, 1, 1, 3},
      {"1 2 3   ! a note with 7 8\n", 0, false, 1, 1, 3},
      {"1 2 3 # parents\n", 0, false, 1, 1, 3},
      {"1, 2, 3,\n", 0, false, 1, 1, 3},
      {"1 2 3 x.y 4\n", 0, false, 1, 1, 3},
      {"1 2 3 / 4 5\n", 0, false, 1, 1, 3},
      {"1 2 / 7 8\n", 0, false, 1, 1, 2},
      {"1 2 3 4\n", 1, false, 1, 1, 3},
      {"1 2 3 4 5.5e1 ! note\n", 2, false, 1, 1, 3},
      {"1 2 3 2*9\n", 2, false, 1, 1, 3},
      {"4*6\n", 1, false, 1, 1, 3},
      {"1 2 0,5\n", 1, true, 1, 1, 3},
      {"1,2,3\n", 0, true, 1, 1, 3},
      // A short line: the read takes the rest from the next line.
      {"1\n2 0 0\n", 1, false, 1, 2, 1},
      {"1,,\n2 0 0\n", 2, false, 1, 2, 2},
      {"\n1 2\n3\n", 0, false, 2, 3, 2},
  };
  for (const auto& c : cases) {
    TextSource src("list.txt", c.text);
    std::vector<int32_t> items(3, 0);
    ListRead rd(src);
    for (int32_t& item : items) ASSERT_FALSE(rd.get(item, "value")) << c.text;
    // Taken while rd is still in scope, before the read is finished and the source moves on.
    const ListRead::Span span = rd.span();
    EXPECT_EQ(span.left_over, c.left_over) << c.text;
    EXPECT_EQ(span.comma_between_digits, c.comma) << c.text;
    EXPECT_EQ(span.first_line, c.first_line) << c.text;
    EXPECT_EQ(span.last_line, c.last_line) << c.text;
    EXPECT_EQ(span.values_on_first_line, c.on_first_line) << c.text;
  }
}

// Each read gets one line of the text, so the vector sizes must match it: six, seven, and eight
// with the four copies of 2.5 and the item after the slash.
TEST(FreeFormatRead, RealItems) {
  TextSource src("list.txt",
                 "1.5-3, 1.0d2 ; 2Q1\t-.5 7 1.5+3\n"
                 "Inf -INFINITY nan NaN 2.5E-1 1.0D-2 3.q0 ! the rest is ignored\n"
                 "0.1 1,,4*2.5 /\n");
  // c starts at -1, which the text does not hold, so the null between the commas and the item
  // after the slash show as -1.
  std::vector<double> a(6, 0.0), b(7, 0.0), c(8, -1.0);
  ASSERT_FALSE(read_reals(src, a));
  ASSERT_FALSE(read_reals(src, b));
  ASSERT_FALSE(read_reals(src, c));
  EXPECT_EQ(a, (std::vector<double>{1.5e-3, 100.0, 20.0, -0.5, 7.0, 1500.0}));
  EXPECT_EQ(b[0], HUGE_VAL);
  EXPECT_EQ(b[1], -HUGE_VAL);
  // NaN is unequal to itself, so b is checked item by item and not as a whole vector.
  EXPECT_TRUE(std::isnan(b[2]));
  EXPECT_TRUE(std::isnan(b[3]));
  EXPECT_EQ(b[4], 0.25);
  EXPECT_EQ(b[5], 0.01);
  EXPECT_EQ(b[6], 3.0);
  EXPECT_EQ(c, (std::vector<double>{0.1, 1.0, -1.0, 2.5, 2.5, 2.5, 2.5, -1.0}));
}

TEST(FreeFormatRead, FaultsNameTheFileAndTheLine) {
  const struct {
    const char* text;
    size_t items;
    int line;
    const char* says;  // a part of the message
  } cases[] = {
      {"1 12.5 3\n", 3, 1, "\"12.5\""},
      {"1\n2\n\nx 4\n", 3, 4, "\"x\""},
      {"1\r\n2 1.0d2\r\n", 3, 2, "\"1.0d2\""},
      {"3 2147483648\n", 2, 1, "\"2147483648\""},
      {"5\n-2147483649\n", 2, 2, "\"-2147483649\""},
      {"0*5\n", 1, 1, "repeat count"},
      {"1\n00*5\n", 2, 2, "repeat count"},
      {"200000001*1\n", 1, 1, "repeat count"},
      {"99999999999*1\n", 1, 1, "repeat count"},
      {"3*1.5\n", 1, 1, "\"1.5\""},
  };
  for (const auto& c : cases) {
    TextSource src("data.txt", c.text);
    std::vector<int32_t> items(c.items, 0);
    auto fault = read_ints(src, items);
    ASSERT_TRUE(fault) << c.text;
    EXPECT_EQ(fault->file, "data.txt") << c.text;
    EXPECT_EQ(fault->line, c.line) << c.text;
    EXPECT_NE(fault->message.find(c.says), std::string::npos) << fault->message;
    // rfind with start 0 can match only at the very beginning, so this tests the prefix of the
    // description.
    EXPECT_EQ(describe(*fault).rfind("pwsurv: data.txt, line " + std::to_string(c.line) + ": ", 0),
              0u)
        << describe(*fault);
  }
}

// Two items are asked for, so "4 x" fails on its second item after a good first, the other texts
// on their first.
TEST(FreeFormatRead, RealFaults) {
  for (const char* text : {"1.5.3\n", "abc\n", "1e\n", "4 x\n"}) {
    TextSource src("ped.txt", text);
    std::vector<double> items(2, 0.0);
    auto fault = read_reals(src, items);
    ASSERT_TRUE(fault) << text;
    EXPECT_EQ(fault->file, "ped.txt");
    EXPECT_EQ(fault->line, 1);
  }
}

// Line ends are skipped while items are still wanted, so too few values run the read to the end of
// the text. A trailing comma does not supply a null there: "1," read into two items is a fault.
TEST(FreeFormatRead, AFileThatEndsEarlyIsAnEndOfFileFault) {
  const struct {
    const char* text;
    size_t items;
  } cases[] = {
      {"", 1}, {"\n\n", 1}, {"1 2", 3}, {"1 2\n", 3}, {"1\r\n\r\n", 2}, {"1,", 2},
  };
  for (const auto& c : cases) {
    TextSource src("ped.txt", c.text);
    std::vector<int32_t> items(c.items, 0);
    auto fault = read_ints(src, items);
    ASSERT_TRUE(fault) << "\"" << c.text << "\"";
    EXPECT_EQ(fault->file, "ped.txt");
    EXPECT_NE(fault->message.find("ends"), std::string::npos) << fault->message;
    EXPECT_NE(describe(*fault).find("ped.txt"), std::string::npos);
  }
  // A later read past the last line fails the same way.
  TextSource src("ped.txt", "1 0 0\n");
  std::vector<int32_t> items(3, 0);
  ASSERT_FALSE(read_ints(src, items));
  EXPECT_TRUE(read_ints(src, items));
}

// A name is the raw line, cut or padded with blanks to 20 characters: leading blanks, tabs and a
// note after the name stay in, and the line end is removed, CR included. An empty line is a name
// of 20 blanks, not skipped as in list reads. Characters past the twentieth are dropped with the
// line.
TEST(NameRead, TwentyCharactersPaddedOrCut) {
  const struct {
    const char* text;
    const char* name;
    const char* rest;
  } cases[] = {
      {"data.txt\nnext", "data.txt            ", "next"},
      {"data.txt\r\nnext", "data.txt            ", "next"},
      {"data.txt", "data.txt            ", ""},
      {"a_name_of_25_characters_\nnext", "a_name_of_25_charact", "next"},
      {"exactly_twenty_chars\nnext", "exactly_twenty_chars", "next"},
      {"  data.txt\nnext", "  data.txt          ", "next"},
      {"ped.txt   ! pedigree file\nnext", "ped.txt   ! pedigree", "next"},
      {"\nnext", "                    ", "next"},
      {"\tped.txt\t\nnext", "\tped.txt\t           ", "next"},
  };
  for (const auto& c : cases) {
    TextSource src("param.txt", c.text);
    std::string name;
    auto fault = read_name(src, name, "file name");
    ASSERT_FALSE(fault) << c.text;
    EXPECT_EQ(name, c.name) << c.text;
    EXPECT_EQ(rest(src), c.rest) << c.text;
    EXPECT_EQ(src.line, 2);
  }
}

// The third argument goes into the fault's message, so a parameter file that stops short tells
// which name is missing.
TEST(NameRead, AtTheEndOfTheFileIsAFault) {
  TextSource src("param.txt", "ped.txt\n");
  std::string name;
  ASSERT_FALSE(read_name(src, name, "pedigree file name"));
  auto fault = read_name(src, name, "data file name");
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->file, "param.txt");
  EXPECT_NE(fault->message.find("data file name"), std::string::npos);
}

// Takes off the padding that read_name adds. A tab is not a blank here and stops the trimming, and
// a name of blanks alone becomes empty.
TEST(NameRead, TrimRemovesTrailingBlanksOnly) {
  EXPECT_EQ(trim_name("data.txt            "), "data.txt");
  EXPECT_EQ(trim_name("  data.txt          "), "  data.txt");
  EXPECT_EQ(trim_name("data.txt\t           "), "data.txt\t");
  EXPECT_EQ(trim_name("my data.txt         "), "my data.txt");
  EXPECT_EQ(trim_name("                    "), "");
  EXPECT_EQ(trim_name("exactly_twenty_chars"), "exactly_twenty_chars");
}

}  // namespace
}  // namespace pwsurv
