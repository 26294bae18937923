# make run   — install what is missing, build, start Vellora (serve mode without a display)
# make test  — install what is missing, build, run every test
# make bench — build optimised and run the benchmarks
# make fuzz  — build the libFuzzer targets with clang into build-fuzz/ (not part of make test)
SHELL := /bin/bash
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps configure build test run bench fuzz clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLORA_SANITIZE=ON >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

run: build
	@scripts/run $(BUILD)

bench: deps
	@cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELLORA_SANITIZE=OFF \
	  -DVELLORA_TESTS=OFF -DVELLORA_BENCH=ON >/dev/null
	@cmake --build build-bench -j $(JOBS)
	@scripts/bench build-bench

fuzz:
	@scripts/install-deps --fuzz
	@cmake -S tests/fuzz -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
	@cmake --build build-fuzz -j $(JOBS)

clean:
	rm -rf $(BUILD) build-bench build-fuzz
