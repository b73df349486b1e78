// Reading input text: the free-format (list-directed) read and the name read.
// Both work on text held in memory, so that tests need no files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "textio/fault.h"

namespace pwsurv {

// An input file's text and the position of its next read. Every read starts at
// the beginning of a line; two reads never share a line.
struct TextSource {
  std::string name;  // file name, for diagnostics
  std::string text;  // the whole content
  size_t pos = 0;    // start of the next unread line
  int line = 1;      // number of the line at `pos`

  TextSource() = default;
  TextSource(std::string file_name, std::string content)
      : name(std::move(file_name)), text(std::move(content)) {}
  bool at_end() const { return pos >= text.size(); }
};

// The name read: the next whole line, cut or padded with blanks to exactly 20
// characters. A CR before the LF belongs to the line end. `whole`, when
// given, receives the line as it stands.
std::optional<Fault> read_name(TextSource& src, std::string& name, std::string_view field,
                               std::string* whole = nullptr);

// Removes trailing blanks (byte 32 only) from a 20-character name before it is
// used to open a file.
std::string trim_name(std::string_view name);

// One free-format read. Items are taken one at a time with get(); finish()
// ends the read and skips the rest of the line where it ended. Values are
// separated by blanks, tabs, commas, semicolons and line ends; "a,,b" and a
// leading comma are nulls, "r*c" repeats, "r*" repeats a null, "/" ends the
// read. A null or an item after "/" keeps its previous value.
class ListRead {
 public:
  explicit ListRead(TextSource& src) : src_(src), start_(src.pos) {}
  ~ListRead() { finish(); }
  ListRead(const ListRead&) = delete;
  ListRead& operator=(const ListRead&) = delete;

  std::optional<Fault> get(int32_t& item, std::string_view field);
  std::optional<Fault> get(double& item, std::string_view field);
  void finish();

  // Items that took a null (and so kept their previous value), and the
  // field of the first of them.
  int nulls() const { return nulls_; }
  const std::string& first_null() const { return first_null_; }

  // Where the read's values lay, and what it left unread on the line where
  // it ended (finishing the read first). Values left over are the numbers
  // (and the rest of an "r*c") before anything that is not a number, which
  // starts a comment ("! note", "# parents"); after a slash nothing is left
  // over. `comma_between_digits` says a comma stands between two digits
  // within the read ("0,5"), which a decimal comma would explain.
  struct Span {
    int first_line = 0;            // the line of the first value (0: no value was found)
    int last_line = 0;             // the line where the read ended
    int values_on_first_line = 0;  // items filled from the first line
    int left_over = 0;
    bool comma_between_digits = false;
  };
  Span span();

 private:
  // Finds the next value for an item: returns false with `value` empty for a
  // null, fills `value` otherwise.
  std::optional<Fault> next_value(std::string_view field, bool& is_null, std::string_view& value);
  Fault fault(std::string message) const;
  std::optional<Fault> null_item(std::string_view field);
  void count_item();

  TextSource& src_;
  size_t p_ = std::string::npos;  // scan position within the text
  size_t eol_ = 0;                // end of the current line's content
  size_t next_line_ = 0;          // start of the line after the current one
  bool expect_value_ = true;      // a comma now would be a null
  bool ended_ = false;            // a slash ended the read
  bool finished_ = false;
  long repeat_left_ = 0;  // values still due from "r*c"
  bool repeat_null_ = false;
  std::string_view repeat_value_;
  int cur_line_ = 0;
  size_t start_ = 0;  // where the read began
  int first_line_ = 0, on_first_line_ = 0;
  Span span_;
  int nulls_ = 0;
  std::string first_null_;
};

// Value syntax, exposed for tests: a 32-bit integer, and a real number.
enum class ParseResult { ok, bad, out_of_range };
ParseResult parse_int32(std::string_view text, int32_t& out);
ParseResult parse_real(std::string_view text, double& out);

}  // namespace pwsurv
