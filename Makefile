# Front door of the build: every target installs what is missing, configures CMake with its
# preset (Ninja underneath) and builds. See README.md.
.PHONY: all build deps run find test test-release test-asan bench fuzz format clean

JOBS ?= $(shell nproc)

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)

# The main demo: your shell inside terminal-host, drawn in this terminal.
run: build
	@python3 tools/demo_host.py

find: build
	@python3 tools/finder_demo.py build/bin/file-finder . main

test: test-release test-asan

test-release: build
	@ctest --preset release -j $(JOBS)

test-asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)
	@ctest --preset asan -j $(JOBS)

bench: build
	@bench/run-all

fuzz: deps
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)
	@fuzz/run-all build-fuzz

# Applies the house style (.clang-format) to every C++ file of the repository.
format:
	@git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	rm -rf build build-debug build-asan build-fuzz
