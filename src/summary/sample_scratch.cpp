/*
 * Keeps samples column by column in memory and moves each full block to a temporary file with
 * positioned reads and writes, so the stream's own position and buffering play no part.
 * open_scratch must come first, as it sets the sizes that add_to_scratch and read_series index by.
 * The two counters, on_file and filled, advance past a block only once it is wholly written, so a
 * failed block stays in memory for another try.
 */
#include "summary/sample_scratch.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace pwsurv {

namespace {

constexpr const char* kWhat = "a scratch file of the samples";
constexpr const char* kWhatCreated = "a scratch file for the samples";

Fault scratch_fault(std::string message) {
  return Fault{kWhat, 0, std::move(message), FaultKind::write};
}

// Byte offset of scalar v's run in block k.
off_t run_offset(const SampleScratch& s, int64_t k, size_t v) {
  // With block 4096 and 10 scalars, scalar 3 of block 2 starts at double 2 * 40960 + 3 * 4096 =
  // 94208, byte 753664.
  return static_cast<off_t>((static_cast<uint64_t>(k) * s.block * s.nvalues + v * s.block) *
                            sizeof(double));
}

// Writes the full block in memory after the blocks on the file.
std::optional<Fault> write_block(SampleScratch& s) {
  const char* data = reinterpret_cast<const char*>(s.buffer.data());
  const size_t bytes = s.buffer.size() * sizeof(double);
  // on_file is a whole number of blocks, so a retry lands on the same offset and overwrites what a
  // partial write left.
  const off_t at = run_offset(s, s.on_file / static_cast<int64_t>(s.block), 0);
  size_t done = 0;
  while (done < bytes) {
    const ssize_t w = ::pwrite(::fileno(s.file), data + done, bytes - done, at + done);
    if (w < 0 && errno == EINTR) continue;
    // A write of 0 bytes sets no errno; it is reported as a full disk, since looping on it might
    // never end.
    if (w <= 0)
      return scratch_fault(std::string("cannot be written: ") +
                           std::strerror(w < 0 ? errno : ENOSPC));
    done += static_cast<size_t>(w);
  }
  s.on_file += static_cast<int64_t>(s.block);
  s.filled = 0;
  return std::nullopt;
}

}  // namespace

size_t scratch_block_length(size_t nvalues) {
  // 10 scalars would allow 104857 iterations and are held to 4096; 1000 scalars get 1048. Above
  // 2^20 scalars the quotient is 0 and is raised to 1.
  return std::clamp<size_t>(kScratchBlockValues / std::max<size_t>(nvalues, 1), 1,
                            kScratchBlockMost);
}

SampleScratch::~SampleScratch() {
  if (file) std::fclose(file);
}

std::optional<Fault> open_scratch(size_t nvalues, SampleScratch& s, size_t block) {
  if (s.file) std::fclose(s.file);
  s.file = std::tmpfile();
  if (!s.file)
    return Fault{kWhatCreated, 0, std::string("cannot be created: ") + std::strerror(errno),
                 FaultKind::write};
  s.nvalues = nvalues;
  s.block = block > 0 ? block : scratch_block_length(nvalues);
  s.buffer.assign(s.block * nvalues, 0.0);
  s.filled = 0;
  s.on_file = 0;
  return std::nullopt;
}

std::optional<Fault> add_to_scratch(SampleScratch& s, std::span<const double> values) {
  // The buffer has no free slot here, so storing first would run into the next scalar's column. If
  // the retry fails too, `values` is not added.
  if (s.filled == s.block)  // a block whose write failed: once more
    if (auto f = write_block(s)) return f;
  for (size_t v = 0; v < s.nvalues; ++v) s.buffer[v * s.block + s.filled] = values[v];
  if (++s.filled < s.block) return std::nullopt;
  return write_block(s);
}

std::optional<Fault> read_series(const SampleScratch& s, size_t v, int64_t n,
                                 std::vector<double>& x) {
  x.assign(static_cast<size_t>(std::max<int64_t>(n, 0)), 0.0);
  const int64_t from_file = std::min(n, s.on_file);
  int64_t got = 0;
  int error = 0;
  for (int64_t k = 0; got < from_file && error == 0; ++k) {
    // The last block may be read in part: for n = 5000 and blocks of 4096, 4096 values come from
    // block 0 and 904 from block 1.
    const size_t want = static_cast<size_t>(std::min<int64_t>(s.block, from_file - got));
    char* into = reinterpret_cast<char*>(x.data() + got);
    const off_t at = run_offset(s, k, v);
    size_t bytes = 0;
    while (bytes < want * sizeof(double)) {
      const ssize_t r = ::pread(::fileno(s.file), into + bytes, want * sizeof(double) - bytes,
                                at + static_cast<off_t>(bytes));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) error = errno;
      if (r <= 0) break;  // the end of the file: fewer values than were written
      bytes += static_cast<size_t>(r);
    }
    got += static_cast<int64_t>(bytes / sizeof(double));
    if (bytes < want * sizeof(double)) break;
  }
  // The values in memory follow those on the file, so they are added only when the file gave its
  // whole share; otherwise the series would have a gap.
  if (got == from_file) {
    const int64_t end = std::min(n, scratch_count(s));
    for (int64_t i = from_file; i < end; ++i)
      x[i] = s.buffer[v * s.block + static_cast<size_t>(i - s.on_file)];
    got = end;
  }
  if (got == n) return std::nullopt;
  return scratch_fault("holds " + std::to_string(got) + " of the " + std::to_string(n) +
                       " values written to it" +
                       (error ? std::string(": ") + std::strerror(error) : std::string()));
}

}  // namespace pwsurv
