// The names of the result files a run writes (sortida, samples, samplesN,
// coda_index.txt, coda_chain.txt, coda_chainN.txt, solutions, posterior) and
// the clean-up of an earlier run's.
#pragma once

#include <string>

namespace pwsurv {

// A file's path in `folder`: the name alone in the working directory ("" or
// "."), else the folder and the name with one '/' between them.
std::string in_folder(const std::string& folder, const std::string& name);

// Whether a file name is one that some run writes (sortida, samples,
// samplesN, coda_index.txt, coda_chain.txt, coda_chainN.txt, solutions,
// posterior), whatever the number of chains.
bool is_result_file_name(const std::string& name);

// Removes the result files of an earlier run from `folder` (regular files
// only: a link or a folder of that name stays, and the run's own write to it
// then fails and says so). sortida is not touched.
void remove_earlier_results(const std::string& folder = "");

}  // namespace pwsurv
