// pwsurv-report: one self-contained HTML page from the sample files of a run.
#include <iostream>
#include <string>
#include <vector>

#include "report.h"

int main(int argc, char** argv) {
  return pwsurv::run_report(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
