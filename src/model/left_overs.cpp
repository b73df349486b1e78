/*
 * Judges each record's finished read by the values it left on its last line. check() either
 * returns a fault at once or, when the rules do not refuse, counts the record and keeps the first
 * one's description. warning() and note() report from that kept state, so they say nothing until
 * check() has counted a record.
 */
#include "model/left_overs.h"

namespace pwsurv {

std::string counted(int n, const std::string& noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

std::optional<Fault> LeftOvers::check(ListRead& read, int record) {
  const ListRead::Span s = read.span();
  if (s.left_over == 0) return std::nullopt;
  // A record spread over lines is reported at its first line, where the values ran short, not at
  // the last, where the surplus shows.
  const bool spread = s.first_line > 0 && s.last_line > s.first_line;
  const int line = spread ? s.first_line : s.last_line;
  const bool item = noun_ == "item";
  std::string what = noun_ + " " + std::to_string(record) + ": ";
  if (spread) {
    what += "line " + std::to_string(s.first_line) + " holds " +
            std::to_string(s.values_on_first_line) +
            (item ? " of the item's " : " of the record's ") + std::to_string(expected_) +
            " values (" + fields_ +
            (item ? "), and the item takes the rest from line "
                  : "), and the record takes the rest from line ") +
            std::to_string(s.last_line) + ", which then has " + counted(s.left_over, "value") +
            " left over: a line is short (" +
            (item ? "every item whole on its line" : "every record whole on its line");
    what += noun_ == "pedigree record" ? "; a founder is written \"1 0 0\")" : ")";
  } else {
    // A record on one line holds its own values plus the surplus: 3 expected and 1 left over make
    // 4.
    what += "the line holds " + std::to_string(expected_ + s.left_over) +
            (item ? " values where the item has " : " values where a record has ") +
            std::to_string(expected_) + " (" + fields_ + ")";
  }
  if (s.comma_between_digits)
    what += "; commas separate values, so a decimal comma (0,5) reads as two values: write 0.5";
  if (rules_ == Strictness::refuse) return Fault{file_, line, what};
  // Later records only raise the count: once one is out of step those after it may be too, so the
  // first is the one to look at.
  if (count_++ == 0) {
    first_ = file_ + ", line " + std::to_string(line) + ": " + what;
    first_record_ = record;
    first_line_ = line;
    first_short_ = spread;
  }
  return std::nullopt;
}

std::optional<std::string> LeftOvers::warning() const {
  if (count_ == 0) return std::nullopt;
  return first_ + "; the values left over are not read" +
         (count_ > 1 ? " (" + std::to_string(count_) + " " + noun_ + "s in all)" : std::string());
}

std::string LeftOvers::note() const {
  if (count_ == 0) return "";
  return "; note that " + noun_ + " " + std::to_string(first_record_) + " on line " +
         std::to_string(first_line_) +
         (first_short_ ? " is short and takes values from the line after it"
                       : " has values left over (a decimal comma, or a value too many)") +
         ", which may have put it and the records after it out of step";
}

}  // namespace pwsurv
