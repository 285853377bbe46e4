# Front door of the build: every target installs the packages it needs (scripts/install-deps,
# which asks for sudo when not root), configures CMake with its preset (Ninja underneath) and
# builds. See README.md.
.PHONY: all build run find test test-release test-asan test-tsan test-clients clients-tests bench fuzz \
	deps format clean web web-build

JOBS ?= $(shell nproc)
export JOBS

all: build

# The two programs, in build/bin. Before an interactive program (make run, make find) QUIET holds
# the build's output back unless it fails.
build:
	@scripts/install-deps build
	@scripts/quietly cmake --preset build
	@[ -z "$(QUIET)" ] || cmake --build --preset build -- -n | grep -q '^ninja: no work to do' || \
	  echo "Building the programs in build/ (its output is shown only if it fails) ..."
	@$(QUIET) cmake --build --preset build -j $(JOBS)

run find: QUIET = scripts/quietly

# The main demo: your shell inside terminal-host, drawn in this terminal.
run: build
	@python3 tools/demo_host.py

# The finder's demo over this tree: type a query, see the ranked names as you type.
find: build
	@python3 tools/finder_demo.py

# Release, ASan/UBSan and ThreadSanitizer (libs/pty and terminal-host) tests; every preset runs
# even when one before it failed.
test:
	@scripts/install-deps build test web
	@scripts/run-tests release asan tsan-threaded clients

test-release test-asan test-tsan: test-%:
	@scripts/install-deps build test
	@scripts/run-tests $*

# The client libraries and the browser workbench (clients/, web/), compiled with tsc.
web-build:
	@scripts/install-deps web
	@cd clients/typescript && npm run --silent build
	@cd web && npm run --silent build

# The workbench over this tree, or over DIR (make web DIR=~/project): prints the URL to open.
web: build web-build
	@node web/dist/node/web/src/server/main.js --dir "$(or $(DIR),$(CURDIR))"

# Client and browser tests (headless Chromium) against the programs in build/bin.
test-clients: build
	@$(MAKE) --no-print-directory clients-tests

PYTEST ?= $(shell command -v pytest-3 || echo python3 -m pytest)
clients-tests: web-build
	@cd clients/typescript && node --test dist/test/*.test.js
	@cd clients/python && $(PYTEST) -q
	@cd web && node --test dist/node/web/test/*.test.js

# Every figure beside its target; fails only when a benchmark could not run.
bench:
	@scripts/install-deps build bench web
	@scripts/quietly cmake --preset bench
	@cmake --build --preset bench -j $(JOBS)
	@bench/run-all

fuzz:
	@scripts/install-deps build fuzz
	@scripts/quietly cmake --preset fuzz
	@cmake --build --preset fuzz -j $(JOBS)
	@fuzz/run-all build-fuzz

# Everything any target above may need, in one go.
deps:
	@scripts/install-deps build test bench fuzz format web

# Applies the house style (.clang-format) to every C++ file of the repository.
format:
	@scripts/install-deps format
	@git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	rm -rf build build-debug build-asan build-tsan build-fuzz
