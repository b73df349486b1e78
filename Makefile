# Two entry points: `make demo` and `make test`. Everything else is CMake.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all build demo test test-stats test-sanitize bench bench-ess clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	cd examples && ../$(BUILD)/src/pwsurv < stdin

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE stats

test-stats: build
	cd $(BUILD) && ctest --output-on-failure -L stats

# The tests (without the statistical ones) built with AddressSanitizer and
# UndefinedBehaviorSanitizer: a memory fault or undefined behaviour fails them.
test-sanitize:
	cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Release -DPWSURV_SANITIZE=address,undefined >/dev/null
	cmake --build build-sanitize -j $(JOBS)
	cd build-sanitize && ctest --output-on-failure -j $(JOBS) -LE stats

bench: build
	bench/run.sh $(BUILD)

bench-ess: build
	bench/ess/run.sh $(BUILD)

clean:
	rm -rf $(BUILD) build-sanitize
