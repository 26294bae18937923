# make run     — install what running needs, build the optimised program, start Vellora
#                (serve mode without a display)
# make test    — install what is missing for the tests too, build the test build (sanitizers),
#                run every test, then list the tests this machine skipped and why
# JOBS=N sets the build's and the test run's parallelism, the fuzz targets' build and the crash
#                trials' workers included (default: every core)
# make install — install the optimised program, its desktop entry, icon and metainfo
#                (PREFIX, default /usr/local; DESTDIR honoured)
# make bench   — build optimised and run the benchmarks
# make crash   — kill a journaled workload 1,000 times at random instants and check every trial
# make kill-trials — kill deliveries and conversions 30 times each and check what they leave
# make fuzz    — build the libFuzzer targets with clang into build-fuzz/ (not part of make test)
# make format  — format the C++ and fix the front end's lint; make format-check only checks
#                (run by make test)
SHELL := /bin/bash
BUILD ?= build
RELEASE_BUILD ?= build-release
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
# CI builds treat warnings as errors.
WERROR := $(if $(CI),ON,OFF)
CMAKE_LAUNCHER := $(if $(shell command -v ccache),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache,)

.PHONY: all deps run-deps configure build test run release install bench crash kill-trials fuzz format format-check clean

all: build

deps:
	@scripts/install-deps

run-deps:
	@scripts/install-deps --run

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLORA_SANITIZE=ON \
	  -DVELLORA_WERROR=$(WERROR) -DVELLORA_TEST_JOBS=$(JOBS) $(CMAKE_LAUNCHER) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@scripts/format-check
	@cmake --build $(BUILD) --target fuzz_check
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS); status=$$?; cd $(CURDIR) && scripts/skipped $(BUILD); exit $$status

release: run-deps
	@cmake -S . -B $(RELEASE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELLORA_SANITIZE=OFF \
	  -DVELLORA_TESTS=OFF -DVELLORA_WERROR=$(WERROR) -DCMAKE_INSTALL_PREFIX=$(PREFIX) \
	  $(CMAKE_LAUNCHER) >/dev/null
	@cmake --build $(RELEASE_BUILD) -j $(JOBS) --target vellora vellora-serve vellora-desktop

run: release
	@scripts/run $(RELEASE_BUILD)

install: release
	@cmake --install $(RELEASE_BUILD) --prefix $(PREFIX)

bench: deps
	@cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELLORA_SANITIZE=OFF \
	  -DVELLORA_TESTS=OFF -DVELLORA_BENCH=ON $(CMAKE_LAUNCHER) >/dev/null
	@cmake --build build-bench -j $(JOBS)
	@scripts/bench build-bench

crash: configure
	@cmake --build $(BUILD) -j $(JOBS) --target vellora_crash_harness
	@VELLORA_CRASH_DIR=$(abspath $(BUILD))/crash-trials $(BUILD)/tests/vellora_crash_harness --trials 1000 --jobs $(JOBS)

kill-trials: configure
	@cmake --build $(BUILD) -j $(JOBS) --target vellora_write_kill_trials
	@cd $(BUILD) && ASAN_OPTIONS=detect_leaks=0 tests/vellora_write_kill_trials --trials 30

fuzz: deps
	@cmake -S tests/fuzz -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
	@cmake --build build-fuzz -j $(JOBS)

format: deps
	@scripts/format-check --fix

format-check: deps
	@scripts/format-check

clean:
	rm -rf $(BUILD) $(RELEASE_BUILD) build-bench build-fuzz
