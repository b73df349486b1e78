/*
 * Takes the codes in one pass over the text and stops at the first bad or repeated one; animals
 * then still holds those accepted before it.
 */
#include "model/index_base.h"

#include <string>
#include <string_view>

namespace pwsurv {

std::optional<Fault> read_index_base(const TextSource& src, int32_t nanim,
                                     std::vector<int32_t>& animals) {
  animals.clear();
  std::vector<char> seen(static_cast<size_t>(nanim) + 1, 0);
  int line = 1;
  size_t p = 0;
  const std::string& t = src.text;
  while (p < t.size()) {
    const char ch = t[p];
    // A token ends before its newline, which is counted on the next pass, so a fault names the
    // token's own line.
    if (ch == '\n') ++line;
    if (ch == ' ' || ch == '\t' || ch == ',' || ch == '\r' || ch == '\n') {
      ++p;
      continue;
    }
    size_t end = p;
    while (end < t.size() && t[end] != ' ' && t[end] != '\t' && t[end] != ',' && t[end] != '\r' &&
           t[end] != '\n')
      ++end;
    const std::string_view token(t.data() + p, end - p);
    int32_t a = 0;
    if (parse_int32(token, a) != ParseResult::ok || a < 1 || a > nanim)
      return Fault{src.name, line,
                   "an animal of the index base must be a code in 1.." + std::to_string(nanim) +
                       ", found " + quote_visibly(token)};
    // The range check above keeps this index within the nanim + 1 elements of seen.
    if (seen[a]) return Fault{src.name, line, "animal " + std::to_string(a) + " is listed twice"};
    seen[a] = 1;
    animals.push_back(a);
    p = end;
  }
  // Text that is empty or holds separators alone ends here.
  if (animals.empty()) return Fault{src.name, 0, "the index base lists no animal"};
  return std::nullopt;
}

}  // namespace pwsurv
