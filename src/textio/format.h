// Writing numbers and lines: the formatted write (fields Iw and Fw.d) and the
// free-format write. Fields are appended to a caller's string, so a line is
// built without a field-list interpreter.
//
//   append_fixed(s, 6, 2, 0.125)   -> "  0.12"   (exact binary value, ties to even)
//   append_fixed(s, 6, 2, -0.001)  -> " -0.00"
//   append_fixed(s, 6, 2, 999.995) -> "******"
//   append_int(s, 6, 1234567)      -> "******"
//   list_double(1.0)               -> "   1.0000000000000000     "   (25 characters)
//   list_double(0.01)              -> "   1.0000000000000000E-002"
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pwsurv {

// Iw: the integer right-justified in w characters, or w asterisks.
void append_int(std::string& out, int w, long long value);

// Fw.d: the value rounded to d decimals (nearest, exact ties to even), with a
// leading "0" when there is room, right-justified in w characters; NaN and
// infinities by name; w asterisks when it does not fit.
void append_fixed(std::string& out, int w, int d, double value);

// The free-format forms: a double in 25 characters, an integer in 11.
std::string list_double(double value);
std::string list_int(long long value);

// A free-format line: a leading blank, one blank between items except between
// two character items, which stand side by side. Ends with LF.
class ListLine {
 public:
  ListLine& text(std::string_view s);
  ListLine& integer(long long v);
  ListLine& real(double v);
  const std::string& str();  // the finished line, LF included

 private:
  void item(bool is_text);
  std::string line_;
  bool any_ = false;
  bool last_text_ = false;
  bool closed_ = false;
};

}  // namespace pwsurv
