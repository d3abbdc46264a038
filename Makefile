# make run   installs what is missing, builds and starts Ornivo
# make test  installs what is missing, builds and runs every test
# make bench builds and runs the benchmarks (minutes; not part of make test)

CMAKE_FLAGS ?=
RELEASE := build/cmake
SANITIZE := build/sanitize

.PHONY: deps build sample test test-native test-ui test-e2e test-sanitize run bench bench-bridge clean

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(RELEASE)

test: test-native test-ui test-e2e test-sanitize

test-native: build
	ctest --test-dir $(RELEASE) --output-on-failure -j2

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
	  ctest --test-dir $(SANITIZE) --output-on-failure -j2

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
	node bench/bridge-e2e.mjs --rounds 5

clean:
	rm -rf build
