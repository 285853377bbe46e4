# Front door of the build: every target installs the packages it needs (scripts/install-deps,
# which asks for sudo when not root), configures CMake with its preset (Ninja underneath) and
# builds. See README.md.
.PHONY: all build run find test test-release test-asan test-tsan bench fuzz deps format clean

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
	@scripts/install-deps build test
	@scripts/run-tests release asan tsan-threaded

test-release test-asan test-tsan: test-%:
	@scripts/install-deps build test
	@scripts/run-tests $*

# Every figure beside its target; fails only when a benchmark could not run.
bench:
	@scripts/install-deps build bench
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
	@scripts/install-deps build test bench fuzz format

# Applies the house style (.clang-format) to every C++ file of the repository.
format:
	@scripts/install-deps format
	@git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	rm -rf build build-debug build-asan build-tsan build-fuzz
