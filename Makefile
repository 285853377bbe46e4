# Front door of the build: every target installs what is missing, configures CMake with its
# preset (Ninja underneath) and builds. See README.md.
.PHONY: all build deps run find test test-release test-asan bench fuzz format clean web web-build \
	test-clients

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

test: test-release test-asan test-clients

test-release: build
	@ctest --preset release -j $(JOBS)

test-asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)
	@ctest --preset asan -j $(JOBS)

# The client libraries and the browser workbench (clients/, web/): compiled with tsc.
web-build: build
	@cd clients/typescript && npm run --silent build
	@cd web && npm run --silent build

# The workbench over this tree, or over DIR (make web DIR=~/project): prints the URL to open.
web: web-build
	@node web/dist/node/web/src/server/main.js --dir "$(or $(DIR),$(CURDIR))"

# Client and browser tests against the release binaries (headless Chromium for the browser).
PYTEST ?= $(shell command -v pytest-3 || echo python3 -m pytest)
test-clients: web-build
	@cd clients/typescript && node --test dist/test/*.test.js
	@cd clients/python && $(PYTEST) -q
	@cd web && node --test dist/node/web/test/*.test.js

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
