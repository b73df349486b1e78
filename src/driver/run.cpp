#include "driver/run.h"

#include "driver/params.h"
#include "sampler/lines.h"
#include "summary/posterior_files.h"
#include "summary/summary.h"
#include "textio/format.h"
#include "textio/text_source.h"

namespace pwsurv {

namespace {

// Standard output, buffered in memory and written out in large blocks.
struct Screen {
  std::FILE* f;
  std::string buf;
  void write(std::string_view s) {
    buf.append(s);
    if (buf.size() >= (1u << 16)) flush();
  }
  void flush() {
    if (!buf.empty()) std::fwrite(buf.data(), 1, buf.size(), f);
    buf.clear();
    std::fflush(f);
  }
};

// The name typed on standard input: the first 20 characters of one line.
std::optional<Fault> read_typed_name(std::FILE* in, std::string& name) {
  std::string line;
  int c;
  bool any = false;
  while ((c = std::fgetc(in)) != EOF) {
    any = true;
    if (c == '\n') break;
    line += static_cast<char>(c);
  }
  if (!any) return Fault{"standard input", 0, "no parameter file name was typed"};
  if (!line.empty() && line.back() == '\r') line.pop_back();
  TextSource src("standard input", line);
  return read_name(src, name, "parameter file name");
}

std::optional<LoadStop> load_file(const std::string& name20, TextSource& src) {
  if (auto f = load_text_file(trim_name(name20), src)) return LoadStop{false, *f, 0};
  return std::nullopt;
}

std::optional<LoadStop> load(Run& run, std::FILE* in, Screen& screen) {
  Model& m = run.model;
  std::string parfile;
  if (auto f = read_typed_name(in, parfile)) return LoadStop{false, *f, 0};
  TextSource src;
  if (auto s = load_file(parfile, src)) return s;
  if (auto f = read_parameters(src, m.cfg)) return LoadStop{false, *f, 0};
  (void)screen;

  prepare_records(m);
  if (auto s = load_file(m.cfg.datfile, src)) return s;
  if (auto s = read_data(m, src)) return s;
  if (auto s = load_file(m.cfg.pedfile, src)) return s;
  if (auto s = read_pedigree(m, src)) return s;
  if (m.cfg.has_timedep()) {
    if (auto s = load_file(m.cfg.tdfile, src)) return s;
    if (auto s = read_timedep(m, src)) return s;
  }
  freeze(m.a);
  return std::nullopt;
}

}  // namespace

int run_program(std::FILE* in, std::FILE* out, std::FILE* err, const RunOptions& options) {
  Run run;
  Screen screen{out, {}};
  auto fail = [&](const Fault& f) {
    screen.flush();
    run.trace.flush();
    std::fprintf(err, "%s\n", describe(f).c_str());
    std::fflush(err);
    return 2;
  };

  if (auto f = run.trace.open("sortida")) return fail(*f);
  run.chain.seed = 91210.0;
  process_kiss() = KissState{};  // both generators start from their fixed states
  screen.write(ListLine().text("Parameter file:").str());
  screen.flush();

  if (auto stop = load(run, in, screen)) {
    if (!stop->capacity) return fail(stop->fault);
    screen.write(ListLine()
                     .text("MAX NO NULOS EXCEDIDO")
                     .integer(Store::kCapacity)
                     .integer(stop->count)
                     .str());
    screen.flush();
    capacity_pause("FIN", in, err);
    return 0;
  }

  const Model& m = run.model;
  Chain& c = run.chain;
  if (auto f = start_chain(m, c)) return fail(*f);
  run.widths = fixed_widths(m.cfg);
  KissState& kiss = process_kiss();

  ChainRecord record;
  if (auto w = open_chain_record(m.cfg, "", record)) std::fprintf(err, "%s\n", w->c_str());

  const int64_t total = int64_t{m.cfg.nburn} + m.cfg.niter;
  std::string line;
  for (int64_t iter = 1; iter <= total; ++iter) {
    c.iter = iter;
    std::optional<Fault> f = options.reference_sampler
                                 ? reference::iterate(m, c, kiss, run.widths)
                                 : fast_iterate(m, c, run.fast, kiss, run.widths);
    for (const std::string& w : c.warnings) std::fprintf(err, "%s\n", w.c_str());
    c.warnings.clear();
    if (f) return fail(*f);
    if (iter > m.cfg.nburn) record_sample(m.cfg, c, record);
    line.clear();
    append_trace_line(line, c);
    run.trace.write(line);
    line.clear();
    append_progress_line(line, c);
    screen.write(line);
  }

  screen.write(ListLine().real(deviance_information(m, c)).str());
  FitSummary fit = predict_times(m, c);
  screen.write(ListLine().text("MSE:").real(fit.mse).str());
  screen.write(ListLine().text("Correlacio: ").real(fit.correlation).str());
  screen.flush();
  const Chain* chains[] = {&c};
  ChainRecord* records[] = {&record};
  for (const std::string& w : write_posterior_files(m, chains, records, fit))
    std::fprintf(err, "%s\n", w.c_str());
  if (auto f = run.trace.flush()) return fail(*f);
  return 0;
}

}  // namespace pwsurv
