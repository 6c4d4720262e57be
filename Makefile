# The two commands of a fresh machine: `make run` and `make test`.
PRESET ?= dev
JOBS ?= $(shell nproc)
# Most of the slow tests wait on X servers, a browser, namespaces and real timers, so twice
# as many tests as cores keep the cores busy. ThreadSanitizer's tests are CPU-bound.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))

.PHONY: all deps configure build run test test-asan test-tsan bench clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET) -j $(JOBS)

run: build
	@scripts/run $(PRESET)

# CI passes CTEST_FLAGS="--repeat until-pass:2" (see .ci/run).
CTEST_FLAGS ?=

test: build
	@ctest --preset $(PRESET) -j $(TEST_JOBS) $(CTEST_FLAGS)

test-asan:
	@$(MAKE) test PRESET=asan

# ThreadSanitizer build of the net and app tests; any report fails the run.
test-tsan:
	@$(MAKE) test PRESET=tsan TEST_JOBS=$(JOBS)

bench:
	@$(MAKE) configure PRESET=release
	@cmake --build --preset release -j $(JOBS) --target benches
	@for b in build/release/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf build
