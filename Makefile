# Entry points: `make demo`, `make test` and `make install`. Everything else
# is CMake.
BUILD ?= build
# The programs alone, without the tests (neither GoogleTest nor Google
# Benchmark needed): for make demo and make install.
PROGRAMS_BUILD ?= build-programs
PROGRAMS = pwsurv pwsurv-adaptive pwsurv-simulate pwsurv-report
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)

.PHONY: all build programs demo install test test-stats test-sanitize test-threads bench bench-ess bench-scale bench-coverage clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

programs:
	cmake -S . -B $(PROGRAMS_BUILD) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
	cmake --build $(PROGRAMS_BUILD) -j $(JOBS) --target $(PROGRAMS)

# The demo runs in a copy of examples/ (the repository stays clean) and ends
# with its report: $(PROGRAMS_BUILD)/demo/report.html.
demo: programs
	rm -rf $(PROGRAMS_BUILD)/demo
	cp -r examples $(PROGRAMS_BUILD)/demo
	cd $(PROGRAMS_BUILD)/demo && ../src/pwsurv < stdin && ../tools/report/pwsurv-report

install: programs
	cmake --install $(PROGRAMS_BUILD) --prefix $(PREFIX)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE stats

test-stats: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -L stats

# The tests (without the statistical ones) built with AddressSanitizer and
# UndefinedBehaviorSanitizer: a memory fault or undefined behaviour fails them.
test-sanitize:
	cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DPWSURV_SANITIZE=address,undefined >/dev/null
	cmake --build build-sanitize -j $(JOBS)
	cd build-sanitize && ctest --output-on-failure -j $(JOBS) -LE "stats|browser"

# pwsurv-adaptive's threads built with ThreadSanitizer: the thread pool's
# checks, and runs of the library and of the program on a simulated set on
# one and several threads (label threads); a data race fails them. Only the
# targets those need are built.
test-threads:
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DPWSURV_SANITIZE=thread >/dev/null
	cmake --build build-tsan -j $(JOBS) --target pwsurv_threads_tests
	cd build-tsan && ctest --output-on-failure -L threads

bench: build
	bench/run.sh $(BUILD)

bench-ess: build
	bench/ess/run.sh $(BUILD)

bench-scale: build
	bench/scale/run.sh $(BUILD)

# How often pwsurv-adaptive's intervals hold the truth over 100 simulated sets
# (bench/coverage/README.md); COVERAGE_SETS=10 for a quick try. The programs
# alone are needed, not the tests.
bench-coverage: programs
	bench/coverage/run.sh $(PROGRAMS_BUILD)

clean:
	rm -rf $(BUILD) $(PROGRAMS_BUILD) build-sanitize build-tsan
