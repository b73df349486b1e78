/*
 * Builds the writers of the CODA index and chain files; both walk the names in one order, n lines
 * a scalar, so the index's ranges match the blocks.
 */
#include "summary/coda_files.h"

#include <charconv>
#include <vector>

#include "summary/result_names.h"
#include "summary/sample_scratch.h"
#include "textio/whole_files.h"

namespace pwsurv {

WholeFile coda_index_file(const SummaryInputs& in) {
  return {in_folder(in.records[0]->folder, "coda_index.txt"), [&in](std::FILE* out) {
            Writer w{out};
            // With n = 100 the first two scalars get 1 100 and 101 200.
            if (in.n > 0)
              for (size_t v = 0; v < in.names.size(); ++v)
                w.print("%s %lld %lld\n", in.names[v].c_str(), static_cast<long long>(v * in.n + 1),
                        static_cast<long long>((v + 1) * in.n));
            return w.ok;
          }};
}

WholeFile coda_chain_file(const SummaryInputs& in, const ChainRecord& r,
                          std::optional<Fault>& scratch) {
  // The lambda holds references: in, r and scratch must outlive the returned WholeFile.
  return {in_folder(r.folder, "coda_chain" + r.suffix + ".txt"),
          [&in, &r, &scratch](std::FILE* out) {
            Writer w{out};
            char line[64];
            std::vector<double> x;
            for (size_t v = 0; v < in.names.size() && w.ok; ++v) {
              // The fault goes to scratch because false alone cannot tell a failed read from a
              // failed write.
              if ((scratch = read_series(r.scratch, v, in.n, x))) return false;
              for (size_t s = 0; s < x.size(); ++s) {
                char* p = std::to_chars(line, line + 24, s + 1).ptr;
                *p++ = ' ';
                // Without a precision, to_chars gives the shortest digits that read back as the
                // same double.
                p = std::to_chars(p, p + 32, x[s]).ptr;
                *p++ = '\n';
                w.put(line, p - line);
              }
            }
            return w.ok;
          }};
}

}  // namespace pwsurv
