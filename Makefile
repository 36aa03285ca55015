# Thin front for CMake. `make test` configures, builds and runs every test.
# Each configuration is a preset of CMakePresets.json with a folder of its
# own, so that no target rebuilds what another built with other options; a
# *_BUILD variable moves a folder (the prefix test builds elsewhere).
BUILD ?= build
TEST_BUILD ?= build-test
PREFIX ?= /usr/local
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo Ninja || echo "Unix Makefiles")
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

# $(call configure,PRESET,FOLDER[,MORE CMAKE OPTIONS]). The folder is then
# built as `cmake --build FOLDER`, not by its build preset (which serves a
# direct `cmake --build --preset NAME`), since a preset's folder is fixed.
configure = cmake --preset $(1) -B $(2) -G "$(GENERATOR)" $(3) $(CMAKE_FLAGS)

BENCH_BUILD ?= build-release
# Empty: the side-by-side comparison (ICV_BENCH_ROUNDS pairs a row, ICV_BENCH_LARGE=0
# leaves out the 64 MB inputs). Any --benchmark_* option runs Google Benchmark's
# own registrations instead, e.g. BENCH_ARGS=--benchmark_repetitions=3.
BENCH_ARGS ?=

.PHONY: all build configure configure-tests deps format-check test test-asan test-tsan test-clang-o0 test-package fuzz \
  clean bench bench-python

all: build

# The tool, the libraries, the modules and the adapter: what `make demo` and
# `make install` need, with nothing beyond CMake, a C++ compiler and Make or
# Ninja (preset default, in build/). `make test` builds the same with its
# tests in build-test/ (preset test). Warnings are errors in every preset
# but default: a user's newer compiler may warn where ours does not.
configure:
	$(call configure,default,$(BUILD),-DCMAKE_INSTALL_PREFIX=$(PREFIX))

configure-tests: deps
	$(call configure,test,$(TEST_BUILD),-DCMAKE_INSTALL_PREFIX=$(PREFIX))

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The packages the tests need (tools/packages.txt): installed with apt-get
# when run as root, else the command to run is printed.
deps:
	sh tools/install_packages.sh tools/packages.txt

# After the normal run, the whole suite again under the address and
# undefined-behaviour sanitizers, and the thread tests under the thread
# sanitizer (tests whose names contain THREAD_TESTS).
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
THREAD_TESTS ?= Thread

# Every tracked C and C++ source as the repo's .clang-format lays it out; the
# generated .inc tables are not sources in this sense.
CLANG_FORMAT ?= clang-format
FORMAT_SOURCES = $(shell git ls-files '*.c' '*.cpp' '*.h' 2>/dev/null)

format-check: deps
	@test -n "$(FORMAT_SOURCES)" || { echo "format-check: no tracked sources (not a git checkout?)"; exit 1; }
	$(CLANG_FORMAT) --dry-run -Werror $(FORMAT_SOURCES)

test: format-check configure-tests
	cmake --build $(TEST_BUILD) -j $(JOBS)
	ctest --test-dir $(TEST_BUILD) --output-on-failure -j $(JOBS)
	$(MAKE) test-asan test-tsan test-clang-o0 test-package

# The system's iconv program is not instrumented, so it cannot load the
# gconv module of a sanitized build: those tests run in the normal build only.
ASAN_EXCLUDE ?= ^GconvTool\.

test-asan:
	$(call configure,asan,$(ASAN_BUILD))
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:verify_asan_link_order=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) -E '$(ASAN_EXCLUDE)' --output-on-failure -j $(JOBS)

# The tests that drive the vector code (the kernels, the modules' fast paths,
# the gconv adapter, the fuzz replays) built by clang without optimisation
# under the undefined-behaviour sanitizer with its alignment check: there each
# intrinsic load and store is an access through its vector type, so one that
# assumes an alignment its data lacks stops the run (optimised code may fold
# it into an instruction that does not care). Only these executables are
# built, and their tests run by the label that names each.
CLANG_O0_BUILD ?= build-clang-o0
CLANG_O0_TESTS ?= kernel_tests decoding_kernel_tests fast_path_tests gconv_api_test gconv_decode_test fuzz_regression_tests \
  fuzz_byte_kernel_regression_tests
EMPTY :=
SPACE := $(EMPTY) $(EMPTY)
CLANG_O0_LABELS = ^($(subst $(SPACE),|,$(strip $(CLANG_O0_TESTS))))$$

test-clang-o0:
	$(call configure,clang-o0,$(CLANG_O0_BUILD))
	cmake --build $(CLANG_O0_BUILD) -j $(JOBS) --target $(CLANG_O0_TESTS)
	UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir $(CLANG_O0_BUILD) -L '$(CLANG_O0_LABELS)' --no-tests=error \
	  --output-on-failure -j $(JOBS)

# The C library's gconv cache is guarded by a lock of its own that the
# thread sanitizer cannot see; races reported through it are not ours.
test-tsan:
	$(call configure,tsan,$(TSAN_BUILD))
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	printf 'race:find_derivation\n' > $(TSAN_BUILD)/tsan.supp
	TSAN_OPTIONS="halt_on_error=1 suppressions=$(abspath $(TSAN_BUILD))/tsan.supp" \
	  ctest --test-dir $(TSAN_BUILD) -R '$(THREAD_TESTS)' --no-tests=error --output-on-failure -j $(JOBS)

# libFuzzer targets in a clang build of their own, each run FUZZ_SECONDS.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60

fuzz:
	$(call configure,fuzz,$(FUZZ_BUILD))
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	bash fuzz/run_fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# Every folder the targets above configure.
clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(CLANG_O0_BUILD) $(FUZZ_BUILD) $(BENCH_BUILD) \
	  $(PACKAGE_BUILD)

# Benchmarks against the C library's converters (and, for decoding, Python's),
# in an optimised build of their own, whose module looks for the plug-in in a
# folder of that build (the bench links the built plug-in there for the rows
# that need it installed).
bench:
	$(call configure,release,$(BENCH_BUILD),-DICV_TRANSLIT_PLUGIN=$(abspath $(BENCH_BUILD))/plugin-slot/cjkv_translit.so.1)
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target icv_bench icv_decoding_bench icv_gconv_bench
	$(BENCH_BUILD)/bench/icv_bench $(BENCH_ARGS)
	$(BENCH_BUILD)/bench/icv_gconv_bench $(BENCH_BUILD)/gconv
	mkdir -p $(BENCH_BUILD)/bench/corpora
	$(BENCH_BUILD)/bench/icv_decoding_bench --write-corpora=$(BENCH_BUILD)/bench/corpora
	python3 bench/python_decode_bench.py $(BENCH_BUILD)/iconv $(BENCH_BUILD)/bench/corpora/korean_mix.johab \
	  $(BENCH_BUILD)/bench/corpora/ascii.johab
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target icvconv icv_python
	PYTHONPATH=$(BENCH_BUILD)/python /usr/bin/python3 python/bench/bench_codec.py 1000000 9
	PYTHONPATH=$(BENCH_BUILD)/python /usr/bin/python3 python/bench/bench_dask.py $(BENCH_BUILD)/bin/icvconv \
	  $(BENCH_BUILD)/bench/dask 240 4

# The johap92 codec beside Python's own johab codec.
bench-python: build
	cmake --build $(BUILD) --target bench_python

.PHONY: demo install uninstall package

# Builds everything `make install` would install (the tool, every module, the
# plug-in, the adapter for the system's iconv and, where Python's headers
# are found, the Python package) and converts the sample to JOHAP92 and back.
demo: build
	$(BUILD)/bin/icv_demo $(BUILD)

# Honours DESTDIR for staged installs: make install PREFIX=/usr DESTDIR=/tmp/stage
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix $(PREFIX)

# Removes what `make install` with the same PREFIX and DESTDIR put there.
uninstall: build
	DESTDIR="$(DESTDIR)" sh tools/uninstall.sh $(BUILD) $(PREFIX)

# The Debian packages (runtime, -dev, -dbgsym), built for the prefix /usr in
# a tree of its own.
PACKAGE_BUILD ?= build-package
package:
	$(call configure,package,$(PACKAGE_BUILD))
	cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	rm -f $(PACKAGE_BUILD)/*.deb $(PACKAGE_BUILD)/*.ddeb  # none of an earlier version left beside
	cd $(PACKAGE_BUILD) && cpack -G DEB
	@ls $(PACKAGE_BUILD)/*.deb $(PACKAGE_BUILD)/*.ddeb

# The packages' contents, lintian's verdict on them, their installation and
# removal, and `make install` into the system's own folders: each inside a
# private mount namespace whose /usr, /etc and /var are copies, so that the
# machine stays as it was. Then `make install PREFIX=...` as a user with
# rights only there, and `pip install .` into a throwaway virtual
# environment. A test that cannot run here says so and is skipped (status 77).
test-package: package
	sh tests/package_test.sh $(PACKAGE_BUILD) || [ $$? = 77 ]
	sh tests/lintian_test.sh $(PACKAGE_BUILD) || [ $$? = 77 ]
	sh tests/gconv_system_test.sh $(PACKAGE_BUILD) $$(command -v iconv) $$([ -x $(TEST_BUILD)/tests/gconv_decode_test ] && echo $(TEST_BUILD)) || [ $$? = 77 ]
	sh tests/prefix_test.sh . || [ $$? = 77 ]
	JOBS=$(JOBS) sh tests/pip_install_test.sh . || [ $$? = 77 ]
