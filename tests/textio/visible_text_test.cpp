#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "textio/fault.h"

namespace pwsurv {
namespace {

// A message's text stays one readable terminal line: quoted text (the
// parameter file's values) and a name shown as it stands (a path) escape the
// same control bytes; only the bare form doubles a backslash, since nothing
// else there marks where the name ends, and only the quoted form cuts a
// long text.
TEST(VisibleText, ControlBytesAreEscapedInBothForms) {
  struct Case {
    std::string_view raw, quoted, bare;
  };
  const Case cases[] = {
      {"plain name[2]", "\"plain name[2]\"", "plain name[2]"},
      {"a\rb", "\"a\\rb\"", "a\\rb"},
      {"a\tb\n", "\"a\\tb\\n\"", "a\\tb\\n"},
      {std::string_view("\0\x1b\x7f", 3), "\"\\x00\\x1b\\x7f\"", "\\x00\\x1b\\x7f"},
      {"c:\\r", "\"c:\\r\"", "c:\\\\r"},
      {"\xc3\xa9", "\"\xc3\xa9\"", "\xc3\xa9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quote_visibly(c.raw), c.quoted);
    EXPECT_EQ(visible_text(c.raw), c.bare);
  }
  const std::string long_text(250, 'x');
  EXPECT_EQ(quote_visibly(long_text),
            "\"" + std::string(200, 'x') + "...\" (250 characters in all)");
  EXPECT_EQ(visible_text(long_text), long_text);
}

}  // namespace
}  // namespace pwsurv
