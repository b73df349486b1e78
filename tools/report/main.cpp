// pwsurv-report: one self-contained HTML page from the sample files of a run.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "driver/process.h"
#include "report.h"

int main(int argc, char** argv) {
  if (pwsurv::prepare_process().out_closed) {
    std::fputs("pwsurv-report: standard output cannot be written: it is closed\n", stderr);
    return 3;
  }
  return pwsurv::run_report(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
