// What every program does first, before it touches any file: standard
// input, output and error that were closed are opened on /dev/null, so that
// no file the program opens takes their numbers (a results file receiving
// the screen's lines); SIGXFSZ and SIGPIPE are ignored, so that a write past
// the file-size limit (ulimit -f) fails with "File too large", and one to a
// pipe whose reader has gone with "Broken pipe", and is reported instead of
// killing the process without a word; and under an address-space limit
// (ulimit -v) the threads share kArenasUnderLimit malloc arenas.
#pragma once

namespace pwsurv {

inline constexpr int kArenasUnderLimit = 2;

struct StandardStreams {
  bool in_closed = false, out_closed = false, err_closed = false;
};

StandardStreams prepare_process();

}  // namespace pwsurv
