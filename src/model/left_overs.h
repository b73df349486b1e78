// Values left over on the line where a record ends. A record's values may
// run over several lines, and whatever follows its last value on its last
// line is skipped; when that is a number rather than a comment, a value is
// either a field too many (a decimal comma: "0,5" reads as 0 and 5) or the
// start of the next record, taken because a line before it was short (a
// founder written "1" instead of "1 0 0"), and every record after it is then
// read out of step. One LeftOvers follows a file's records.
#pragma once

#include <optional>
#include <string>

#include "model/model.h"
#include "textio/text_source.h"

namespace pwsurv {

class LeftOvers {
 public:
  // `noun` names a record ("record", "pedigree record", "item"); a record
  // has `expected` values, named in `fields` ("animal, sire, dam"). The
  // items of the parameter file are each a record of their own.
  LeftOvers(std::string file, Strictness rules, std::string noun, int expected, std::string fields)
      : file_(std::move(file)),
        rules_(rules),
        noun_(std::move(noun)),
        expected_(expected),
        fields_(std::move(fields)) {}

  // The count and names of the next record's values, when they differ from
  // record to record (the items).
  void expect(int expected, std::string fields) {
    expected_ = expected;
    fields_ = std::move(fields);
  }

  // One record's read, finished: a fault when the rules refuse what it left.
  std::optional<Fault> check(ListRead& read, int record);

  // pwsurv's one warning for the file (the first such record and the count).
  std::optional<std::string> warning() const;

  // For a fault found later in the same file: the first record that left
  // values over, after which the records may have been read out of step
  // ("" when none did).
  std::string note() const;
  // A fault of the file as a stop of its loading, with the note.
  LoadStop noted(Fault f) const {
    f.message += note();
    return LoadStop{false, std::move(f), 0};
  }

 private:
  std::string file_;
  Strictness rules_;
  std::string noun_;
  int expected_;
  std::string fields_;
  int count_ = 0;      // records that left values over
  std::string first_;  // the first one's description, with file and line
  int first_record_ = 0, first_line_ = 0;
  bool first_short_ = false;  // the first one ran over more than one line
};

// "2 fixed levels", "1 covariate": a count and a noun, plural when not 1.
std::string counted(int n, const std::string& noun);

}  // namespace pwsurv
