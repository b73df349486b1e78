// pwsurv-report: one self-contained HTML page from the sample files of a run.
#include <cstdio>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "driver/process.h"
#include "report.h"

int main(int argc, char** argv) {
  if (pwsurv::prepare_process().out_closed) {
    std::fputs("pwsurv-report: standard output cannot be written: it is closed\n", stderr);
    return 3;
  }
  try {
    return pwsurv::run_report(std::vector<std::string>(argv + 1, argv + argc), std::cout,
                              std::cerr);
  } catch (const std::bad_alloc&) {  // run_report says what it was doing; this is before it
    std::fputs(
        "pwsurv-report: ran out of memory while reading the command line; the report needs more "
        "memory than this process may use (raise its limit, ulimit -v)\n",
        stderr);
    return 2;
  }
}
