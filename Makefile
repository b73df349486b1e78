# Two entry points: `make demo` and `make test`. Everything else is CMake.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all build demo test test-stats bench bench-ess clean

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

bench: build
	bench/run.sh $(BUILD)

bench-ess: build
	bench/ess/run.sh $(BUILD)

clean:
	rm -rf $(BUILD)
