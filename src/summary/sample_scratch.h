// Every sampled scalar of one chain, kept for the summaries at the end on one
// scratch file (unlinked: it goes when the process ends, however it ends),
// whatever the number of scalars.
//
// The samples go to the file in blocks: `block` iterations of all scalars are
// kept in memory, then written scalar by scalar (one run of `block` doubles
// per scalar), so that one scalar's series reads back in about n / block
// reads. The block is chosen so that the memory stays near a fixed size: at
// most kScratchBlockValues doubles, at most kScratchBlockMost iterations and
// at least one. The iterations of the block being filled are read from
// memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <vector>

#include "textio/fault.h"

namespace pwsurv {

inline constexpr size_t kScratchBlockValues = size_t{1} << 20;
inline constexpr size_t kScratchBlockMost = 4096;

// The iterations per block for `nvalues` scalars.
size_t scratch_block_length(size_t nvalues);

struct SampleScratch {
  std::FILE* file = nullptr;   // the scratch file (std::tmpfile)
  size_t nvalues = 0;          // scalars per iteration
  size_t block = 1;            // iterations per block
  std::vector<double> buffer;  // the block being filled: scalar v's i-th at v * block + i
  size_t filled = 0;           // iterations in `buffer`
  int64_t on_file = 0;         // iterations on the file (whole blocks)

  SampleScratch() = default;
  SampleScratch(const SampleScratch&) = delete;
  SampleScratch& operator=(const SampleScratch&) = delete;
  ~SampleScratch();
};

// Creates the scratch file for `nvalues` scalars, in blocks of `block`
// iterations (0: scratch_block_length). A fault of the write kind says why it
// could not be created.
std::optional<Fault> open_scratch(size_t nvalues, SampleScratch& s, size_t block = 0);

// Adds one iteration's values (nvalues of them); a block that fills up is
// written. A fault of the write kind when the write failed.
std::optional<Fault> add_to_scratch(SampleScratch& s, std::span<const double> values);

// The iterations added.
inline int64_t scratch_count(const SampleScratch& s) {
  return s.on_file + static_cast<int64_t>(s.filled);
}

// The first n values of scalar v. A file that holds fewer than were written
// to it (or n beyond the values added) is a fault of the write kind, never a
// shorter series.
std::optional<Fault> read_series(const SampleScratch& s, size_t v, int64_t n,
                                 std::vector<double>& x);

}  // namespace pwsurv
