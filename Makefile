# Thin front for CMake. `make test` configures, builds and runs every test.
BUILD ?= build
PREFIX ?= /usr/local
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo Ninja || echo "Unix Makefiles")
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

BENCH_BUILD ?= build-release
BENCH_ARGS ?= --benchmark_repetitions=3 --benchmark_report_aggregates_only=true

.PHONY: all build configure test clean bench

all: build

configure:
	cmake -S . -B $(BUILD) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_INSTALL_PREFIX=$(PREFIX) -DICV_WERROR=ON $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)

# Benchmarks against the C library's converter, in an optimised build of their own.
bench:
	cmake -S . -B $(BENCH_BUILD) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DICV_WERROR=ON $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target icv_bench
	$(BENCH_BUILD)/bench/icv_bench $(BENCH_ARGS)

.PHONY: demo install

# Builds the tool (with the module and the plug-in) and converts the sample.
demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target icvconv
	python3 demo/run_demo.py $(BUILD)

# Honours DESTDIR for staged installs: make install PREFIX=/usr DESTDIR=/tmp/stage
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix $(PREFIX)
