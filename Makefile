# make run   installs what is missing, builds and starts Ornivo
# make test  installs what is missing, builds and runs every test
# make bench builds and runs the benchmarks (minutes; not part of make test)
# make package builds the Debian package build/ornivo_<version>_<arch>.deb

CMAKE_FLAGS ?=
RELEASE := build/cmake
SANITIZE := build/sanitize
FUZZ := build/fuzz
FUZZ_SECONDS ?= 1800
FUZZ_RUNS ?= 1000000

.PHONY: deps build package sample test test-native test-package test-ui test-e2e test-sanitize test-fuzz fuzz fuzz-build run bench bench-bridge clean

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(RELEASE)

test: test-native test-ui test-e2e test-package test-sanitize test-fuzz

test-native: build
	ctest --test-dir $(RELEASE) --output-on-failure -j2

package: build
	@cmake --build $(RELEASE) --target package

# The package: its metadata validated, installed into a throwaway root, its
# tools run from there, removed without a trace.
test-package: package
	tests/package/check-package $(RELEASE)

# The page's unit tests (Vitest).
test-ui: deps
	cd ui && npm test

# The real application under Xvfb, driven through WebDriver.
test-e2e: build
	tests/e2e/run

# The native tests once more under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: deps
	@cmake -S . -B $(SANITIZE) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORNIVO_SANITIZE=ON \
	  -DORNIVO_BUILD_APP=OFF -DORNIVO_BUILD_BENCH=OFF -DORNIVO_BIN_DIR=$(CURDIR)/$(SANITIZE)/bin >/dev/null
	@cmake --build $(SANITIZE)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitize/lsan.supp \
	  ctest --test-dir $(SANITIZE) --output-on-failure -j2

# The libFuzzer targets (clang, AddressSanitizer and UndefinedBehaviorSanitizer).
fuzz-build: deps
	@cmake -S . -B $(FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-16 \
	  -DORNIVO_FUZZ=ON -DORNIVO_BUILD_APP=OFF -DORNIVO_BUILD_TESTS=OFF -DORNIVO_BUILD_BENCH=OFF \
	  -DORNIVO_UI_FIXTURE=ON -DORNIVO_BIN_DIR=$(CURDIR)/$(FUZZ)/bin >/dev/null
	@cmake --build $(FUZZ) --target fuzzers

# A short run of each fuzz target, so that a regression shows in make test.
test-fuzz: fuzz-build
	scripts/run-fuzzers $(FUZZ)/bin 20

# Each fuzz target until FUZZ_RUNS executions (or FUZZ_SECONDS).
fuzz: fuzz-build
	scripts/run-fuzzers $(FUZZ)/bin $(FUZZ_SECONDS) $(FUZZ_RUNS)

run: build
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "make run: no display. Ornivo opens a window and needs a graphical session" >&2; \
	  echo "(DISPLAY or WAYLAND_DISPLAY unset). Run it from a desktop session." >&2; \
	  exit 1; \
	fi
	build/ornivo

sample: build
	build/ornivo-sample-pair build/sample
	@echo "Load build/sample/page.png as the base and build/sample/scan.jpg as the compare image."

bench: build
	build/ornivo-bench --benchmark_counters_tabular=true

# What the command bridge adds to one alignment of a 10 MB pair, stage by stage,
# in the running application (Xvfb + WebDriver) and natively.
bench-bridge: build
	node bench/window/bridge-e2e.mjs --rounds 5

clean:
	rm -rf build
