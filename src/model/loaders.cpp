// The readers of the data, pedigree and time-dependent files.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <tuple>

#include "model/left_overs.h"
#include "model/model.h"
#include "model/read_faults.h"

namespace pwsurv {

namespace {

// The lines after the reads so far that hold anything but blanks.
int lines_with_text(const TextSource& src) {
  // The scan starts at the read position and leaves it where it is, since src is const. A line
  // counts once it holds a character other than a space, tab or carriage return, so trailing empty
  // lines add nothing.
  int lines = 0;
  bool text = false;
  for (size_t p = src.pos; p < src.text.size(); ++p) {
    const char ch = src.text[p];
    if (ch == '\n') {
      lines += text;
      text = false;
    } else if (ch != ' ' && ch != '\t' && ch != '\r') {
      text = true;
    }
  }
  // Text after the last newline is a line too: "a\n\nb" gives 1 from the loop and 1 here.
  return lines + text;
}

// An animal that is its own ancestor: follows sire and dam links depth first
// (without recursion, so a long line of descent cannot exhaust the stack) and
// returns the animals of the first cycle found, each followed by its parent
// in the cycle (empty when there is none). `parents` is per animal.
std::vector<int32_t> ancestry_cycle(const std::vector<std::array<int32_t, 2>>& parents) {
  // Entry 0 stands for an unknown parent, so the animals are 1..n. The links are used as indices
  // unchecked; read_pedigree() has held them to 0..n before it calls this.
  const int32_t n = static_cast<int32_t>(parents.size()) - 1;
  std::vector<char> state(n + 1, 0);          // 0 unseen, 1 on the path, 2 done
  std::vector<std::pair<int32_t, int>> path;  // animal, next parent to follow
  for (int32_t start = 1; start <= n; ++start) {
    if (state[start]) continue;
    path.push_back({start, 0});
    state[start] = 1;
    while (!path.empty()) {
      // These are references into the path's last entry, and the push_back below may move it. They
      // are therefore bound afresh on each pass and not used after the push.
      auto& [animal, next] = path.back();
      // Both parents have been followed without meeting a cycle, so state 2 lets later paths that
      // reach this animal turn back at once. Each animal is thus expanded only once, however many
      // descendants share it.
      if (next == 2) {
        state[animal] = 2;
        path.pop_back();
        continue;
      }
      // The step to the next parent is stored in the path before anything is pushed, so the walk
      // resumes with the dam once the sire's line is done.
      const int32_t parent = parents[animal][next++];
      if (parent == 0 || state[parent] == 2) continue;
      // A parent still on the path closes a cycle, made of the path from that parent to its end.
      // With path 5, 7, 9 and 7 as a parent of 9, from becomes 1 and the result is 7, 9; animal 5
      // only leads into the loop.
      if (state[parent] == 1) {
        std::vector<int32_t> cycle;
        size_t from = 0;
        while (path[from].first != parent) ++from;
        for (size_t k = from; k < path.size(); ++k) cycle.push_back(path[k].first);
        return cycle;
      }
      state[parent] = 1;
      path.push_back({parent, 0});
    }
  }
  return {};
}

}  // namespace

// The zeros carry meaning for the readers: loc 0 is an animal without a record, by which
// read_data() recognises a second one, and ifirst and ilast 0 are an empty row to links(). Entry 0
// of the 1-based arrays is spare.
void prepare_records(Model& m) {
  const Config& c = m.cfg;
  Records& r = m.rec;
  r.time.assign(c.ndat + 1, 0);
  r.event.assign(c.ndat + 1, 0);
  r.iden.assign(c.ndat + 1, 0);
  r.loc.assign(c.nanim + 1, 0);
  r.largest_time = 0;
  m.a.ifirst.assign(c.store_rows() + 1, 0);
  m.a.ilast.assign(c.store_rows() + 1, 0);
}

namespace {

// The values of a data record, named for a message.
std::string data_fields(const Config& c) {
  std::string fields = "time, event code";
  if (c.nfix > 0) fields += ", " + counted(c.nfix, "fixed level");
  if (c.ncov > 0) fields += ", " + counted(c.ncov, "covariate");
  if (c.nran > 0) fields += ", " + counted(c.nran, "random level");
  return fields + ", animal code";
}

}  // namespace

// Takes each record through three steps: read its fields, check them all, then link it as column i
// of the rows of its effects. A stop returns at once, with the earlier records already in m and
// the store. prepare_records() must have run, as the arrays are written by index without being
// sized here.
std::optional<LoadStop> read_data(Model& m, TextSource& src, Strictness rules) {
  const Config& c = m.cfg;
  Records& r = m.rec;
  // Kept outside the record loop so that a field left empty carries over the level or covariate
  // value of the record before, as the warning below tells the user.
  std::vector<int32_t> fixed(c.nfix + 1, 0), random(c.nran + 1, 0);
  std::vector<double> cov(c.ncov + 1, 0.0);
  int null_records = 0;
  std::string first_null;
  // The count is the number of values in a record: time, event code and animal code, plus one per
  // effect. Two fixed effects, one covariate and one random effect make 7.
  LeftOvers left(src.name, rules, "record", 3 + c.nfix + c.ncov + c.nran, data_fields(c));
  auto read_fault = [&](Fault f) { return left.noted(std::move(f)); };
  for (int i = 1; i <= c.ndat; ++i) {
    // Taken before the read because a record may run over several lines; messages then name the
    // line where it begins.
    int first_line = src.line;
    {
      ListRead rd(src);
      if (auto f = rd.get(r.time[i], rec_field("time", i))) return read_fault(*f);
      if (auto f = rd.get(r.event[i], rec_field("event code", i))) return read_fault(*f);
      for (int k = 1; k <= c.nfix; ++k)
        if (auto f = rd.get(fixed[k], rec_field("level of fixed effect", k, i)))
          return read_fault(*f);
      for (int k = 1; k <= c.ncov; ++k)
        if (auto f = rd.get(cov[k], rec_field("value of covariate", k, i))) return read_fault(*f);
      for (int k = 1; k <= c.nran; ++k)
        if (auto f = rd.get(random[k], rec_field("level of random effect", k, i)))
          return read_fault(*f);
      if (auto f = rd.get(r.iden[i], rec_field("animal code", i))) return read_fault(*f);
      // The increment sits behind the test for nulls, so it counts just the records with empty
      // fields, while the text is built for the first of them alone.
      if (rd.nulls() > 0 && null_records++ == 0)
        first_null = src.name + ", line " + std::to_string(first_line) + ": record " +
                     std::to_string(i) + " has empty fields (the first: the " + rd.first_null() +
                     ")";
      if (auto f = left.check(rd, i)) return fault_stop(*f);
    }
    auto bad = [&](std::string msg) {
      return fault_stop(
          Fault{src.name, first_line, "record " + std::to_string(i) + ": " + msg + left.note()});
    };
    // From here to the test for a second record nothing is linked, so a refused record leaves no
    // elements of its own in the store.
    if (r.time[i] <= 0)
      return bad("the time is " + std::to_string(r.time[i]) +
                 "; it must be a positive whole number");
    if (r.event[i] != 0 && r.event[i] != 1)
      return bad("the event code is " + std::to_string(r.event[i]) +
                 "; it must be 1 (event observed) or 0 (censored)");
    for (int k = 1; k <= c.nfix; ++k) {
      int levels = c.nlev[k];
      if (fixed[k] < 1 || fixed[k] > levels)
        return bad("the level of fixed effect " + std::to_string(k) + " is " +
                   std::to_string(fixed[k]) + "; it must lie in 1.." + std::to_string(levels));
    }
    // The value is read in double precision but stored as a float: 1e39 is finite as the former
    // and not as the latter.
    for (int k = 1; k <= c.ncov; ++k)
      if (!std::isfinite(static_cast<float>(cov[k])))
        return bad("the value of covariate " + std::to_string(k) +
                   " is not a finite single-precision number");
    for (int k = 1; k <= c.nran; ++k) {
      // nlev holds the fixed effects first and the random effects after them, hence the shift by
      // nfix; neq is indexed in the same way below.
      int levels = c.nlev[c.nfix + k];
      if (random[k] < 1 || random[k] > levels)
        return bad("the level of random effect " + std::to_string(k) + " is " +
                   std::to_string(random[k]) + "; it must lie in 1.." + std::to_string(levels));
    }
    int32_t animal = r.iden[i];
    if (animal < 1 || animal > c.nanim)
      return bad("the animal code is " + std::to_string(animal) + "; it must lie in 1.." +
                 std::to_string(c.nanim));
    // loc is set only at the end of a record's pass, so a nonzero entry here comes from an earlier
    // record, whose number it gives.
    if (r.loc[animal] != 0)
      return bad("animal " + std::to_string(animal) + " already has record " +
                 std::to_string(r.loc[animal]) + "; each animal may have one record");

    // Fixed effects: level 1 is the reference and has no equation.
    int offset = 0;
    // The offset moves on by neq[k] even when the level is the reference. With nanim 100 and
    // neq[1] 2, level 2 of effect 1 goes to row 101 and level 2 of effect 2 to row 100 + 2 + 2 - 1
    // = 103.
    for (int k = 1; k <= c.nfix; ++k) {
      if (fixed[k] != 1 && !links(m.a, c.nanim + offset + fixed[k] - 1, i, 1.0f))
        return capacity_stop(m.a);
      offset = offset + c.neq[k];
    }
    // A covariate has a single row, and the element holds its value where class effects hold 1. A
    // value of 0 is linked as well.
    for (int k = 1; k <= c.ncov; ++k)
      if (!links(m.a, c.nanim + c.nfixeq + k, i, static_cast<float>(cov[k])))
        return capacity_stop(m.a);
    // Random effects follow the fixed equations and the covariates, and each level has its own
    // row, so nothing is subtracted for a reference. With nanim 100, nfixeq 3 and ncov 1, level 2
    // of the first one is row 106.
    offset = c.nfixeq + c.ncov;
    for (int k = 1; k <= c.nran; ++k) {
      if (!links(m.a, c.nanim + offset + random[k], i, 1.0f)) return capacity_stop(m.a);
      offset = offset + c.neq[c.nfix + k];
    }
    if (r.time[i] > r.largest_time) r.largest_time = r.time[i];
    r.loc[animal] = i;
  }
  if (auto w = left.warning()) m.warnings.push_back(*w);
  if (null_records > 0)
    m.warnings.push_back(first_null + ", which keep the values of the record before" +
                         (null_records > 1 ? "; " + std::to_string(null_records) + " records in all"
                                           : std::string()));
  // Values beyond the declared records do not stop the load, so a count set too low in the
  // parameter file shows up only through this warning.
  if (int more = lines_with_text(src); more > 0)
    m.warnings.push_back(src.name + ", line " + std::to_string(src.line) +
                         ": the file goes on for " + std::to_string(more) + " more line" +
                         (more > 1 ? "s" : "") + " with values after record " +
                         std::to_string(c.ndat) +
                         ", the number of records the parameter file declares (item 4); they are "
                         "not read");
  return std::nullopt;
}

// Reads one record per animal, in any order, and adds its terms of the inverse relationship matrix
// to rows 1..nanim as it goes. A parent's own record may come later in the file, so loops can be
// looked for only once all records are in.
std::optional<LoadStop> read_pedigree(Model& m, TextSource& src, Strictness rules) {
  const int32_t nanim = m.cfg.nanim;
  std::vector<int32_t> seen_at(nanim + 1, 0);
  std::vector<int32_t> line_of(nanim + 1, 0);
  std::vector<std::array<int32_t, 2>> parents(nanim + 1, {0, 0});
  // Per parent: the role it first had (1 sire, 2 dam) and the record.
  std::vector<char> role(nanim + 1, 0);
  std::vector<int32_t> role_record(nanim + 1, 0);
  int both_roles = 0;
  std::string first_both;
  LeftOvers left(src.name, rules, "pedigree record", 3,
                 "animal, sire, dam; 0 for an unknown parent");
  for (int rec = 1; rec <= nanim; ++rec) {
    int first_line = src.line;
    int32_t a = 0, s = 0, d = 0;
    {
      ListRead rd(src);
      if (auto f = rd.get(a, rec_field("animal code", rec))) return left.noted(*f);
      if (auto f = rd.get(s, rec_field("sire code", rec))) return left.noted(*f);
      if (auto f = rd.get(d, rec_field("dam code", rec))) return left.noted(*f);
      if (auto f = left.check(rd, rec)) return fault_stop(*f);
    }
    auto bad = [&](std::string msg) {
      return fault_stop(Fault{src.name, first_line,
                              "pedigree record " + std::to_string(rec) + ": " + msg + left.note()});
    };
    if (a < 1 || a > nanim)
      return bad("the animal code is " + std::to_string(a) + "; it must lie in 1.." +
                 std::to_string(nanim));
    if (seen_at[a] != 0)
      return bad("animal " + std::to_string(a) + " was already given in pedigree record " +
                 std::to_string(seen_at[a]) + "; each animal must appear once");
    seen_at[a] = rec;
    // Sire and dam pass the same tests. Code 0 gets through both, since an animal's own code is at
    // least 1.
    for (auto [code, name] : {std::pair{s, "sire"}, std::pair{d, "dam"}}) {
      if (code < 0 || code > nanim)
        return bad(std::string("the ") + name + " code is " + std::to_string(code) +
                   "; it must lie in 0.." + std::to_string(nanim) + " (0 for unknown)");
      // With self-parenting refused here, a loop left for ancestry_cycle() runs through at least
      // two animals.
      if (code == a)
        return bad(std::string("animal ") + std::to_string(a) + " is given as its own " + name);
    }
    parents[a] = {s, d};
    line_of[a] = first_line;
    // A parent in both roles: as sire and dam of this animal, or in the other
    // role than in an earlier record.
    std::string clash;
    // This case leaves role untouched: the record does not settle whether the parent counts as a
    // sire or a dam in later ones.
    if (s != 0 && s == d) {
      clash = "animal " + std::to_string(s) + " is given as both sire and dam of animal " +
              std::to_string(a);
    } else {
      // The first role an animal has is kept for the whole file. If record 3 has animal 5 as sire
      // and record 8 has it as dam, the clash in record 8 points back to record 3. The test for an
      // empty clash keeps one message, and so one count, per record.
      for (auto [code, r] : {std::pair{s, 1}, std::pair{d, 2}}) {
        if (code == 0) continue;
        if (role[code] == 0) {
          role[code] = static_cast<char>(r);
          role_record[code] = rec;
        } else if (role[code] != r && clash.empty()) {
          clash = "animal " + std::to_string(code) + " is given as the " +
                  (r == 1 ? "sire" : "dam") + " of animal " + std::to_string(a) + ", but as the " +
                  (r == 1 ? "dam" : "sire") + " in pedigree record " +
                  std::to_string(role_record[code]);
        }
      }
    }
    if (!clash.empty()) {
      if (both_roles++ == 0)
        first_both = src.name + ", line " + std::to_string(first_line) + ": pedigree record " +
                     std::to_string(rec) + ": " + clash;
    }

    bool ok = true;
    if (s == 0) {
      ok = links(m.a, a, a, 1.0f);
    } else if (d == 0) {
      // One known parent, no inbreeding: the standard terms for a sire only.
      const float four_thirds = static_cast<float>(4.0 / 3.0);
      // With one parent known, the animal's own variance is 3/4, whose inverse 4/3 multiplies the
      // products of the weights 1 (animal) and -1/2 (parent): 4/3, -2/3 and 1/3.
      const float two_thirds = static_cast<float>(2.0 / 3.0);
      const float one_third = static_cast<float>(1.0 / 3.0);
      ok = links(m.a, a, a, four_thirds) && links(m.a, a, s, -two_thirds) &&
           links(m.a, s, a, -two_thirds) && links(m.a, s, s, one_third);
    } else {
      // Here the inverse variance is 2, with weights 1, -1/2 and -1/2. Both triangles are stored,
      // so an animal's row alone lists its relatives. If s equals d, links() sums the four 0.5
      // terms to 2 at (s, s) and the -1 terms to -2 on either side, which is what a single parent
      // of weight -1 gives.
      ok = links(m.a, a, a, 2.0f) && links(m.a, a, s, -1.0f) && links(m.a, s, a, -1.0f) &&
           links(m.a, a, d, -1.0f) && links(m.a, d, a, -1.0f) && links(m.a, s, s, 0.5f) &&
           links(m.a, d, d, 0.5f) && links(m.a, s, d, 0.5f) && links(m.a, d, s, 0.5f);
    }
    // The && chain ends at the first refused element, so nnz still holds the count that overflowed
    // when capacity_stop() reads it.
    if (!ok) return capacity_stop(m.a);
  }
  for (int a = 1; a <= nanim; ++a)
    if (seen_at[a] == 0)
      return fault_stop(Fault{src.name, 0,
                              "animal " + std::to_string(a) +
                                  " has no pedigree record; every animal 1.." +
                                  std::to_string(nanim) + " must appear once" + left.note()});
  const std::vector<int32_t> cycle = ancestry_cycle(parents);
  if (!cycle.empty()) {
    std::string records, chain;
    for (size_t k = 0; k < cycle.size(); ++k) {
      // Joins the record numbers as a phrase: "3 and 12" for two, "3, 5 and 12" for three.
      records += (k == 0                  ? ""
                  : k + 1 == cycle.size() ? " and "
                                          : ", ") +
                 std::to_string(seen_at[cycle[k]]);
      chain += std::to_string(cycle[k]) + " -> ";
    }
    // Repeating the first animal closes the chain, as in "7 -> 9 -> 7".
    chain += std::to_string(cycle[0]);
    return fault_stop(Fault{
        src.name, line_of[cycle[0]],
        std::string(cycle.size() > 1 ? "pedigree records " : "pedigree record ") + records +
            " make animal " + std::to_string(cycle[0]) + " its own ancestor (animal -> parent: " +
            chain + "); the pedigree must not loop" + left.note()});
  }
  // Reached only when the whole pedigree is accepted; after a fault, the note about left-over
  // values travels in the fault's own message instead.
  if (auto w = left.warning()) m.warnings.push_back(*w);
  if (both_roles > 0)
    m.warnings.push_back(first_both +
                         (both_roles > 1
                              ? "; " + std::to_string(both_roles) + " such records in all"
                              : std::string()) +
                         "; the relationship terms are formed as read (they do not depend on "
                         "the sexes)");
  return std::nullopt;
}

}  // namespace pwsurv
