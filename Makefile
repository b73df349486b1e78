# Entry points: `make demo`, `make test` and `make install`. Everything else
# is CMake.
BUILD ?= build
# The programs alone, without the tests (neither GoogleTest nor Google
# Benchmark needed): for make demo and make install.
PROGRAMS_BUILD ?= build-programs
PROGRAMS = pwsurv pwsurv-adaptive pwsurv-simulate pwsurv-report
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)
# What the system lacks is installed, or named in one line (tools/setup/needs.sh).
NEEDS = tools/setup/needs.sh
# CMake's own make runs below this one: no "Entering directory" lines.
MAKEFLAGS += --no-print-directory

.PHONY: all build programs demo install test test-stats test-sanitize test-threads bench bench-ess bench-scale bench-instructions bench-coverage bench-small bench-sbc clean

all: build

build:
	@$(NEEDS) tests
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

programs:
	@$(NEEDS) programs
	cmake -S . -B $(PROGRAMS_BUILD) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
	cmake --build $(PROGRAMS_BUILD) -j $(JOBS) --target $(PROGRAMS)

# The demo runs in a copy of examples/ (the repository stays clean): the
# program for new analyses, pwsurv-adaptive, with its two chains run long
# enough to agree (an R-hat of at most 1.01 for every scalar; a few seconds),
# and its report. Beside it, in legacy-pwsurv/, the legacy pwsurv on the
# parameter file's 1,000 + 3,000 iterations, far too few for its sampler (its
# warning says so), and that run's report.
DEMO = $(PROGRAMS_BUILD)/demo
DEMO_BURN_IN = 5000
DEMO_ITERATIONS = 20000
demo: programs
	rm -rf $(DEMO)
	cp -r examples $(DEMO)
	cp -r examples $(DEMO)/legacy-pwsurv
	@echo "pwsurv-adaptive, the program for new analyses (in $(DEMO)): 2 chains of" \
	  "$(DEMO_BURN_IN) burn-in + $(DEMO_ITERATIONS) iterations"
	cd $(DEMO) && ../tools/adaptive/pwsurv-adaptive param.txt --burn-in $(DEMO_BURN_IN) \
	  --iterations $(DEMO_ITERATIONS) --quiet > screen.txt && cat posterior && \
	  ../tools/report/pwsurv-report
	@echo "The legacy pwsurv on the same data, for comparison (in $(DEMO)/legacy-pwsurv):" \
	  "the parameter file's 1,000 + 3,000 iterations, far too few for its sampler"
	cd $(DEMO)/legacy-pwsurv && ../../src/pwsurv < stdin > screen.txt && ../../tools/report/pwsurv-report
	@echo
	@echo "The demo's report (pwsurv-adaptive): $(DEMO)/report.html, beside its run's files."
	@echo "Open it in any browser (it needs no network): file://$(abspath $(DEMO))/report.html"
	@echo "The legacy pwsurv's run and report, for comparison: $(DEMO)/legacy-pwsurv/report.html"

install: programs
	cmake --install $(PROGRAMS_BUILD) --prefix $(PREFIX)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE stats

test-stats: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -L stats

# The tests (without the statistical ones) built with AddressSanitizer and
# UndefinedBehaviorSanitizer: a memory fault or undefined behaviour fails them.
# Only the targets those tests run are built (not the statistical tests' or
# the benchmarks').
SANITIZE_TARGETS = $(PROGRAMS) pwsurv_tests pwsurv_report_tests pwsurv_simulate_tests \
  pwsurv_stats_quick pwsurv_stats_tuner pwsurv_threads_tests
test-sanitize:
	@$(NEEDS) tests
	cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DPWSURV_SANITIZE=address,undefined >/dev/null
	cmake --build build-sanitize -j $(JOBS) --target $(SANITIZE_TARGETS)
	cd build-sanitize && ctest --output-on-failure -j $(JOBS) -LE "stats|browser"

# pwsurv-adaptive's threads built with ThreadSanitizer: the thread pool's
# checks, and runs of the library and of the program on a simulated set on
# one and several threads (label threads); a data race fails them. Only the
# targets those need are built.
test-threads:
	@$(NEEDS) tests
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DPWSURV_SANITIZE=thread >/dev/null
	cmake --build build-tsan -j $(JOBS) --target pwsurv_threads_tests
	cd build-tsan && ctest --output-on-failure -L threads

bench: build
	bench/run.sh $(BUILD)

bench-ess: build
	bench/ess/run.sh $(BUILD)

bench-scale: build
	bench/scale/run.sh $(BUILD)

# Instructions of whole runs under callgrind (bench/instructions/run.sh):
# figures the machine's load cannot blur, for comparing two builds.
bench-instructions: build
	bench/instructions/run.sh $(BUILD)

# How often pwsurv-adaptive's intervals hold the truth over 100 simulated sets
# (bench/coverage/README.md); COVERAGE_SETS=10 for a quick try. The programs
# alone are needed, not the tests.
bench-coverage: programs
	bench/coverage/run.sh $(PROGRAMS_BUILD)

# pwsurv-adaptive on sets of 50 to 300 records under its default priors:
# status 0, finite summaries, no chain in a tail (bench/small/run.sh).
bench-small: programs
	bench/small/run.sh $(PROGRAMS_BUILD)

# Simulation-based calibration of pwsurv-adaptive over 200 replicates whose
# truth is drawn from the priors (bench/sbc/README.md); SBC_REPS=5 for a quick
# try of the pipeline. The programs alone are needed, not the tests.
bench-sbc: programs
	bench/sbc/run.sh $(PROGRAMS_BUILD)

clean:
	rm -rf $(BUILD) $(PROGRAMS_BUILD) build-sanitize build-tsan
