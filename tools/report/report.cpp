// The program pwsurv-report: its stages in order, each fault reported here
// as one line, and the page written whole to the --out file.
#include "report.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <ostream>
#include <stdexcept>

#include "report_stages.h"
#include "textio/files.h"
#include "textio/whole_files.h"

namespace pwsurv {

namespace report_run {

std::optional<Fault> write_page(const ReportInput& in, const std::string& out_file,
                                std::ostream& err, std::string& doing) {
  doing = "building the page";
  std::vector<std::string> warnings = in.notes;
  const std::string page = build_report(in, &warnings);
  for (const std::string& w : warnings) err << "pwsurv-report: warning: " << w << '\n';
  doing = "writing " + out_file;
  // As a shell's redirection would: a device or a FIFO is written in place,
  // and through a link the file it reaches is replaced.
  const WholeFileRules rules{.cannot = "cannot write: ", .in_place = true, .through_links = true};
  return write_whole_file(out_file, writes_text(page), rules);
}

}  // namespace report_run

namespace {

// `text` on standard output (the usage, or the line saying the page was
// written): 0 when it took it, else 3 with one line on `err`.
int print(std::ostream& out, std::ostream& err, const std::string& text) {
  errno = 0;  // the reason of the first write that fails
  out << text;
  out.flush();
  if (out) return 0;
  err << "pwsurv-report: standard output cannot be written: "
      << (errno != 0 ? std::strerror(errno) : "write error") << '\n';
  return 3;
}

// The one line of a fault on `err`, and the run's exit status.
int fail(std::ostream& err, const Fault& f) {
  err << "pwsurv-report: " << report_run::fault_text(f) << '\n';
  return exit_status(f);
}

// The program; `doing` says what it is at, for a message when memory runs out.
int report(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
           std::string& doing) {
  using namespace report_run;
  ReportRequest request;
  if (auto f = read_arguments(args, request)) return fail(err, *f);
  if (request.help) return print(out, err, report_help());
  RunPlaces places;
  if (auto f = find_run_files(request, places)) return fail(err, *f);
  if (auto f = check_runs(places)) return fail(err, *f);
  ReportInput in;
  RunInputs inputs;
  if (auto f = read_inputs(request, places, in, inputs, doing)) return fail(err, *f);
  settle_input(request, inputs, in);
  // The page must never replace a file of the run: an input, or a result.
  if (auto f = check_out(request.out_file, inputs.guarded, places.run_folders))
    return fail(err, *f);
  if (auto f = write_page(in, request.out_file, err, doing)) return fail(err, *f);
  size_t with_draws = 0;
  for (const ScalarChains& s : in.scalars) with_draws += s.draws() == 0 ? 0 : 1;
  return print(out, err,
               "pwsurv-report: wrote " + request.out_file + " (" +
                   std::to_string(in.scalars.size()) + " scalars, " + std::to_string(with_draws) +
                   " with draws, " + std::to_string(in.chain_labels.size()) +
                   (in.chain_labels.size() == 1 ? " chain" : " chains") + ")\n");
}

}  // namespace

int run_report(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // Declared outside the try block so that it outlives the unwinding of report() and can still be
  // read for the message.
  std::string doing = "reading the command line";
  try {
    // The two handlers are empty on purpose of control flow: both fall through to the message
    // below. A length_error is what a string or vector throws when asked to grow past its largest
    // size, and is treated as memory running out.
    return report(args, out, err, doing);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  // What was built is freed by now: the line can be written.
  err << "pwsurv-report: ran out of memory while " << visible_text(doing)
      << "; the report needs more memory than this process may use (raise its limit, ulimit -v, "
         "or make the report on a machine with more)\n";
  return 2;
}

}  // namespace pwsurv
