#include "driver/run.h"

#include <atomic>
#include <thread>

#include "driver/params.h"
#include "sampler/lines.h"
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

std::optional<LoadStop> load(Model& m, std::FILE* in) {
  std::string parfile;
  if (auto f = read_typed_name(in, parfile)) return LoadStop{false, *f, 0};
  TextSource src;
  if (auto s = load_file(parfile, src)) return s;
  if (auto f = read_parameters(src, m.cfg)) return LoadStop{false, *f, 0};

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

// One iteration of one chain: the updates, the tuning during burn-in, the
// samples after it.
std::optional<Fault> step(const Model& m, ChainRun& r, int64_t iter, const RunOptions& options) {
  Chain& c = r.chain;
  c.iter = iter;
  if (options.adapt) {
    if (!r.fast.ready) prepare_fast(m, c, r.fast);
    joint_moves(m, c, r.fast, r.joint, r.widths, iter <= m.cfg.nburn);
  }
  const bool tuning = options.adapt && iter <= m.cfg.nburn;
  std::optional<Fault> f =
      options.reference_sampler
          ? reference::iterate(m, c, *r.kiss, r.widths)
          : fast_iterate(m, c, r.fast, *r.kiss, r.widths, tuning ? &r.taken : nullptr);
  if (f) return f;
  if (tuning) tune_widths(m.cfg, r.taken, r.tuner, r.widths);
  if (iter > m.cfg.nburn) record_sample(m.cfg, c, r.record);
  return std::nullopt;
}

}  // namespace

KissState* seed_generators(size_t index, Chain& chain, KissState& own_kiss) {
  if (index == 0) {
    chain.seed = 91210.0;
    process_kiss() = KissState{};
    return &process_kiss();
  }
  chain.seed = 1234567.0 + 2.0 * 104729.0 * static_cast<double>(index);
  own_kiss = KissState{};
  for (int g = 0; g < 2; ++g) {
    own_kiss.g[g].x ^= 0x9E3779B9u * static_cast<uint32_t>(index);
    own_kiss.g[g].y ^= 0x85EBCA6Bu * static_cast<uint32_t>(index);
    own_kiss.g[g].y |= 1u;  // the shift-register word must not be 0
  }
  return &own_kiss;
}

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
  auto warn = [&](const std::string& w) {
    std::fprintf(err, "%s\n", w.c_str());
    std::fflush(err);
  };

  const size_t nchains = std::max(options.chains, 1);
  for (size_t i = 0; i < nchains; ++i) run.chains.push_back(std::make_unique<ChainRun>());

  if (auto f = run.trace.open("sortida")) return fail(*f);
  for (size_t i = 0; i < nchains; ++i) {
    ChainRun& r = *run.chains[i];
    r.kiss = seed_generators(i, r.chain, r.own_kiss);
  }
  screen.write(ListLine().text("Parameter file:").str());
  screen.flush();

  if (auto stop = load(run.model, in)) {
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
  for (size_t i = 0; i < nchains; ++i) {
    ChainRun& r = *run.chains[i];
    if (auto f = start_chain(m, r.chain)) return fail(*f);
    r.widths = fixed_widths(m.cfg);
    if (options.adapt) {
      start_tuning(m.cfg, r.widths, r.tuner);
      start_joint_moves(m, 20240601 + i, r.joint);
    }
    const std::string suffix = nchains > 1 ? std::to_string(i + 1) : "";
    if (auto w = open_chain_record(m.cfg, suffix, r.record)) warn(*w);
  }

  const int64_t total = int64_t{m.cfg.nburn} + m.cfg.niter;
  // The chains after the first run on their own threads; a fault in any
  // chain stops them all.
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  for (size_t i = 1; i < nchains; ++i) {
    workers.emplace_back([&, i] {
      ChainRun& r = *run.chains[i];
      for (int64_t iter = 1; iter <= total && !stop; ++iter) {
        r.fault = step(m, r, iter, options);
        if (r.fault) {
          stop = true;
          break;
        }
      }
    });
  }

  ChainRun& first = *run.chains[0];
  Chain& c = first.chain;
  std::string line;
  for (int64_t iter = 1; iter <= total && !stop; ++iter) {
    first.fault = step(m, first, iter, options);
    for (const std::string& w : c.warnings) warn(w);
    c.warnings.clear();
    if (first.fault) {
      stop = true;
      break;
    }
    line.clear();
    append_trace_line(line, c);
    run.trace.write(line);
    line.clear();
    append_progress_line(line, c);
    screen.write(line);
  }
  for (std::thread& t : workers) t.join();
  for (size_t i = 0; i < nchains; ++i) {
    ChainRun& r = *run.chains[i];
    if (i > 0)
      for (const std::string& w : r.chain.warnings) warn("chain " + std::to_string(i + 1) + ": " + w);
    if (r.fault) return fail(*r.fault);
  }

  screen.write(ListLine().real(deviance_information(m, c)).str());
  FitSummary fit = predict_times(m, c);
  screen.write(ListLine().text("MSE:").real(fit.mse).str());
  screen.write(ListLine().text("Correlacio: ").real(fit.correlation).str());
  screen.flush();
  std::vector<const Chain*> chains;
  std::vector<ChainRecord*> records;
  for (auto& r : run.chains) {
    chains.push_back(&r->chain);
    records.push_back(&r->record);
  }
  for (const std::string& w : write_posterior_files(m, chains, records, fit)) warn(w);
  if (auto f = run.trace.flush()) return fail(*f);
  return 0;
}

}  // namespace pwsurv
