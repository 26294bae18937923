# make run   — install what is missing, build, start Vellora (serve mode without a display)
# make test  — install what is missing, build, run every test
# make bench — build optimised and run the benchmarks
SHELL := /bin/bash
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps configure build test run bench clean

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

clean:
	rm -rf $(BUILD) build-bench
