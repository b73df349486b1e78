/*
 * Reads input text held in memory and turns faults into messages and exit statuses. A TextSource
 * carries the position from one read to the next: read_name takes one whole line, while a ListRead
 * scans as many lines as its items need. There get() asks next_value() for a token, counts it and
 * hands it to parse_int32 or parse_real; a null leaves the item alone. The scan position is the
 * ListRead's own, and the source moves on only at line ends and in finish(), which must therefore
 * run before the next read of that source.
 */
#include "textio/text_source.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>

namespace pwsurv {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
// '*' is not among these, so "3*0.5" comes out as one token and is split later.
bool ends_value(char c) { return c == ' ' || c == '\t' || c == ',' || c == ';' || c == '/'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A digit first, or a sign or point before one: what a comment never starts
// with ("! note", "# parents", "-- note").
bool starts_like_a_number(std::string_view t) {
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  if (i < t.size() && t[i] == '.') ++i;
  // ".5" and "-.5" pass; "-", "." and "--1" do not.
  return i < t.size() && is_digit(t[i]);
}

// Bounds of the line that starts at `pos`: its content ends before a CR LF or
// LF (or the end of the text); `next` is where the following line starts.
void line_bounds(const std::string& text, size_t pos, size_t& content_end, size_t& next) {
  size_t lf = text.find('\n', pos);
  size_t end = lf == std::string::npos ? text.size() : lf;
  // Without a last LF, `next` is the size of the text, which is what at_end() tests.
  next = lf == std::string::npos ? text.size() : lf + 1;
  // `end > pos` keeps an empty line from looking at the byte before it. One CR is dropped, no
  // more.
  if (end > pos && text[end - 1] == '\r') --end;
  content_end = end;
}

// Only `a` is folded, so `b` must be given in lower case.
bool equals_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  return true;
}

}  // namespace

int exit_status(const Fault& f) {
  switch (f.kind) {
    case FaultKind::input:
      return 2;
    case FaultKind::write:
      return 3;
    case FaultKind::numerical:
      return 4;
    case FaultKind::busy:
      return 5;
    case FaultKind::internal:
      return kInternalErrorStatus;
  }
  // Reached only by a kind that is none of the enumerators.
  return 2;
}

std::string describe(const Fault& f, std::string_view program) {
  std::string s = std::string(program) + ": ";
  if (f.kind == FaultKind::internal)
    return s + "internal error: " + f.message + " (" + f.file + ":" + std::to_string(f.line) +
           "); this is a bug in " + std::string(program) +
           ", please report it with the command line and input files";
  if (f.file.empty()) return s + f.message;
  // A name with control characters, or too long to read, is quoted and cut
  // as the messages quote text.
  const bool plain = f.file.size() <= 200 && std::none_of(f.file.begin(), f.file.end(), [](char c) {
                       // Through unsigned char, bytes from 128 up (UTF-8 names) do not turn
                       // negative and count as control characters.
                       return static_cast<unsigned char>(c) < 32 || c == 127;
                     });
  s += plain ? f.file : quote_visibly(f.file);
  if (f.line > 0) s += ", line " + std::to_string(f.line);
  return s + ": " + f.message;
}

namespace {

// Control characters as \r, \t, \n or \xHH; a backslash doubled when
// `backslashes` says so.
void append_visibly(std::string& s, std::string_view text, bool backslashes) {
  static const char kHex[] = "0123456789abcdef";
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\\' && backslashes)
      s += "\\\\";
    else if (c == '\r')
      s += "\\r";
    else if (c == '\t')
      s += "\\t";
    else if (c == '\n')
      s += "\\n";
    else if (c < 32 || c == 127) {
      s += "\\x";
      // High half first: byte 27 is 1 and 11, written \x1b.
      s += kHex[c >> 4];
      s += kHex[c & 15];
    } else {
      s += ch;
    }
  }
}

}  // namespace

std::string quote_visibly(std::string_view text) {
  // A message stays one readable line, whatever the text holds.
  constexpr size_t kShown = 200;
  const size_t length = text.size();
  // The cut counts bytes of the text before escaping, so the quoted form may be longer than 200
  // characters.
  if (length > kShown) text = text.substr(0, kShown);
  std::string s = "\"";
  append_visibly(s, text, false);
  if (length > kShown) return s + "...\" (" + std::to_string(length) + " characters in all)";
  return s + "\"";
}

std::string visible_text(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  // Backslashes are doubled here, so a backslash followed by n in the text differs from a line
  // feed.
  append_visibly(s, text, true);
  return s;
}

std::optional<Fault> read_name(TextSource& src, std::string& name, std::string_view field,
                               std::string* whole) {
  if (src.at_end())
    return Fault{src.name, src.line,
                 "the file ends where the " + std::string(field) + " was expected"};
  size_t end, next;
  line_bounds(src.text, src.pos, end, next);
  if (whole) *whole = src.text.substr(src.pos, end - src.pos);
  // An empty line is a valid name of 20 blanks; only the end of the text is a fault, and then
  // neither `name` nor the position changes.
  name = src.text.substr(src.pos, std::min<size_t>(end - src.pos, 20));
  name.resize(20, ' ');
  src.pos = next;
  ++src.line;
  return std::nullopt;
}

std::string trim_name(std::string_view name) {
  size_t n = name.size();
  while (n > 0 && name[n - 1] == ' ') --n;
  return std::string(name.substr(0, n));
}

// `out` is written only on ok, so a caller's previous value survives a failure.
ParseResult parse_int32(std::string_view t, int32_t& out) {
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  if (i == t.size()) return ParseResult::bad;
  long long v = 0;
  bool too_big = false;
  for (; i < t.size(); ++i) {
    if (!is_digit(t[i])) return ParseResult::bad;
    // Once too big, v stops growing and cannot overflow, but the loop goes on checking digits:
    // "99999999999x" is bad, not out_of_range.
    if (!too_big) v = v * 10 + (t[i] - '0');
    // The limit is one above the largest int32, because the sign is applied later and -2147483648
    // must pass.
    if (v > 2147483648LL) too_big = true;
  }
  if (negative) v = -v;
  if (too_big || v > 2147483647LL || v < -2147483648LL) return ParseResult::out_of_range;
  out = static_cast<int32_t>(v);
  return ParseResult::ok;
}

// Builds in `norm` a spelling strtod takes, checking the syntax on the way: "1.5d3" becomes
// "1.5e3", and "1.5-3", an exponent without its letter, becomes "1.5e-3".
ParseResult parse_real(std::string_view t, double& out) {
  size_t i = 0;
  std::string norm;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) norm += t[i++];
  std::string_view body = t.substr(i);
  if (equals_nocase(body, "inf") || equals_nocase(body, "infinity")) {
    out = norm == "-" ? -HUGE_VAL : HUGE_VAL;
    return ParseResult::ok;
  }
  if (equals_nocase(body, "nan")) {
    out = std::strtod("nan", nullptr);
    return ParseResult::ok;
  }
  size_t digits = 0;
  for (; i < t.size() && is_digit(t[i]); ++i, ++digits) norm += t[i];
  if (i < t.size() && t[i] == '.') {
    norm += t[i++];
    for (; i < t.size() && is_digit(t[i]); ++i, ++digits) norm += t[i];
  }
  // Digits on both sides of the point are counted together, so "5." and ".5" are numbers and "."
  // is not.
  if (digits == 0) return ParseResult::bad;
  if (i < t.size()) {
    char c = t[i];
    bool letter = c == 'e' || c == 'E' || c == 'd' || c == 'D' || c == 'q' || c == 'Q';
    if (!letter && c != '+' && c != '-') return ParseResult::bad;
    if (letter) ++i;
    norm += 'e';
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) norm += t[i++];
    size_t exp_digits = 0;
    for (; i < t.size() && is_digit(t[i]); ++i, ++exp_digits) norm += t[i];
    if (exp_digits == 0 || i != t.size()) return ParseResult::bad;
  }
  // The size is not checked: "1e999" gives infinity and ok.
  out = std::strtod(norm.c_str(), nullptr);
  return ParseResult::ok;
}

Fault ListRead::fault(std::string message) const {
  // cur_line_ is 0 before the first line is loaded and at the end of the text; the source's own
  // line number then stands in.
  return Fault{src_.name, cur_line_ ? cur_line_ : src_.line, std::move(message)};
}

std::optional<Fault> ListRead::next_value(std::string_view field, bool& is_null,
                                          std::string_view& value) {
  if (ended_) {
    is_null = true;
    return std::nullopt;
  }
  // Copies still due come before more text. repeat_value_ is a view into src_.text, which must not
  // change during the read.
  if (repeat_left_ > 0) {
    --repeat_left_;
    is_null = repeat_null_;
    value = repeat_value_;
    return std::nullopt;
  }
  const std::string& text = src_.text;
  for (;;) {
    // npos means no line is loaded. While one is scanned, src_.pos stays at its start.
    if (p_ == std::string::npos) {
      if (src_.at_end()) {
        cur_line_ = 0;
        return fault("the file ends where the " + std::string(field) + " was expected");
      }
      line_bounds(text, src_.pos, eol_, next_line_);
      p_ = src_.pos;
      cur_line_ = src_.line;
    }
    while (p_ < eol_ && is_blank(text[p_])) ++p_;
    if (p_ >= eol_) {  // a line end separates values like a blank
      src_.pos = next_line_;
      ++src_.line;
      // expect_value_ is left as it was, so a comma that opens the next line separates after "1"
      // but is a null after "1,".
      p_ = std::string::npos;
      continue;
    }
    char c = text[p_];
    if (c == ',' || c == ';') {
      ++p_;
      // In "1,,2" the value 1 clears the flag, the first comma sets it and the second returns a
      // null. The flag stays set, so one more comma would be one more null.
      if (expect_value_) {
        is_null = true;
        return std::nullopt;
      }
      expect_value_ = true;
      continue;
    }
    if (c == '/') {
      // p_ stays on this line, so that finish() still skips the rest of it.
      ++p_;
      ended_ = true;
      is_null = true;
      return std::nullopt;
    }
    size_t start = p_;
    while (p_ < eol_ && !ends_value(text[p_])) ++p_;
    std::string_view tok(text.data() + start, p_ - start);
    // Also after "r*": in "2*,5" the comma only separates, giving two nulls and then 5.
    expect_value_ = false;

    size_t star = tok.find('*');
    size_t d = 0;
    while (d < tok.size() && is_digit(tok[d])) ++d;
    // Only digits may stand before the star; "*5" or "a*5" goes on as a plain token, which the
    // number parsers reject.
    if (star != std::string_view::npos && star > 0 && d == star) {
      long long r = 0;
      // Stopping past the limit keeps r below 2000000010, however many digits there are.
      for (size_t k = 0; k < star && r <= 200000000; ++k) r = r * 10 + (tok[k] - '0');
      if (r == 0 || r > 200000000)
        return fault("repeat count " + quote_visibly(tok.substr(0, star)) +
                     " must lie in 1..200000000 (reading the " + std::string(field) + ")");
      repeat_value_ = tok.substr(star + 1);
      repeat_null_ = repeat_value_.empty();
      // This call hands out the first copy: "3*7" leaves two.
      repeat_left_ = static_cast<long>(r) - 1;
      is_null = repeat_null_;
      value = repeat_value_;
      return std::nullopt;
    }
    is_null = false;
    value = tok;
    return std::nullopt;
  }
}

std::optional<Fault> ListRead::get(int32_t& item, std::string_view field) {
  bool is_null = false;
  std::string_view v;
  if (auto f = next_value(field, is_null, v)) return f;
  // Counted before the null test, so a null taken from the text counts as an item of its line.
  count_item();
  if (is_null) return null_item(field);
  switch (parse_int32(v, item)) {
    case ParseResult::ok:
      return std::nullopt;
    case ParseResult::bad:
      return fault("the " + std::string(field) + " must be an integer, found " + quote_visibly(v));
    case ParseResult::out_of_range:
      return fault("the " + std::string(field) + " " + quote_visibly(v) +
                   " is outside the 32-bit integer range");
  }
  return std::nullopt;
}

std::optional<Fault> ListRead::get(double& item, std::string_view field) {
  bool is_null = false;
  std::string_view v;
  if (auto f = next_value(field, is_null, v)) return f;
  count_item();
  if (is_null) return null_item(field);
  if (parse_real(v, item) != ParseResult::ok)
    return fault("the " + std::string(field) + " must be a real number, found " + quote_visibly(v));
  return std::nullopt;
}

std::optional<Fault> ListRead::null_item(std::string_view field) {
  if (nulls_ == 0) first_null_ = field;
  ++nulls_;
  return std::nullopt;
}

void ListRead::count_item() {
  if (ended_) return;  // after a slash an item takes no value from the text
  // Lines are numbered from 1, so 0 can mean that no value was found yet. Copies from "r*c" count
  // on the line where it stands, since cur_line_ does not move meanwhile.
  if (first_line_ == 0) first_line_ = cur_line_;
  if (cur_line_ == first_line_) ++on_first_line_;
}

void ListRead::finish() {
  // span() and the destructor both end the read; a second pass would skip another line.
  if (finished_) return;
  finished_ = true;
  span_.first_line = first_line_;
  span_.values_on_first_line = on_first_line_;
  span_.last_line = cur_line_ ? cur_line_ : src_.line;
  // With no line loaded, the source already stands at the start of a line, and skipping would lose
  // one. A value that ends its line leaves p_ at eol_, not npos, so that line is still skipped
  // below.
  if (p_ == std::string::npos) return;
  const std::string& text = src_.text;
  if (!ended_) {
    // The values still due from a repeat, then the numbers on the rest of
    // the line up to the first text that is not one.
    int left = static_cast<int>(std::min<long>(repeat_left_, 1 << 20));
    size_t q = p_;
    while (q < eol_) {
      const char c = text[q];
      if (is_blank(c) || c == ',' || c == ';') {
        ++q;
        continue;
      }
      if (c == '/') break;
      const size_t start = q;
      while (q < eol_ && !ends_value(text[q])) ++q;
      const std::string_view tok(text.data() + start, q - start);
      const size_t star = tok.find('*');
      double x = 0.0;
      if (star != std::string_view::npos && star > 0) {
        int32_t r = 0;
        if (parse_int32(tok.substr(0, star), r) != ParseResult::ok || r < 1) break;
        // After 1 is read from "1 3*0 7 # note", 3*0 adds three and 7 one, and "#" stops the count
        // at 4. The cap keeps a huge repeat count from swelling the sum.
        left += std::min(r, 1 << 20);
      } else if (parse_real(tok, x) == ParseResult::ok || starts_like_a_number(tok)) {
        ++left;  // a value, or one mistyped ("12abc")
      } else {
        break;  // a comment
      }
    }
    span_.left_over = left;
  }
  // Covers every line of the read and the rest of the last one. Starting at 1 or later keeps
  // text[k - 1] inside the text.
  for (size_t k = std::max<size_t>(start_, 1); k + 1 < eol_; ++k)
    if (text[k] == ',' && is_digit(text[k - 1]) && is_digit(text[k + 1])) {
      span_.comma_between_digits = true;
      break;
    }
  src_.pos = next_line_;
  ++src_.line;
}

ListRead::Span ListRead::span() {
  // Ends the read, so it belongs after the last get().
  finish();
  return span_;
}

}  // namespace pwsurv
