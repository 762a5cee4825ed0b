# The two commands of the README, and the others around them.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 300
FUZZ_BUILD ?= build-fuzz

.PHONY: run test build release sanitize bench fuzz install deps clean

# Installs what a fresh machine of this kind may lack (only when it is missing).
deps:
	@./scripts/install-deps

# The programs alone, optimised, in a build of their own: what `make run`
# starts and `make install` installs, without the test suite, and never
# rebuilt by `make test`.
release: deps
	cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DPELLUCIDA_TESTS=OFF >/dev/null
	cmake --build build-release -j $(JOBS) --target pellucida csv2sys sys2csv fit2csv forestplot

run: release
	cd examples && ../build-release/pellucida

build: deps
	cmake -S . -B $(BUILD) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

test: build
	@./scripts/install-deps --tests
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: deps
	@./scripts/install-deps --tests
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Debug -DPELLUCIDA_SANITIZE=address,undefined >/dev/null
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && ctest --output-on-failure -j $(JOBS)

# Builds the libFuzzer targets with clang and runs each for FUZZ_SECONDS;
# any finding fails (its input is kept under $(FUZZ_BUILD)/findings/).
fuzz: deps
	./scripts/install-deps --fuzz
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELLUCIDA_TESTS=OFF \
	  -DPELLUCIDA_FUZZ=ON -DPELLUCIDA_SANITIZE=address,undefined >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(notdir $(basename $(wildcard fuzz/fuzz_*.cpp)))
	./scripts/run-fuzzers $(FUZZ_BUILD) $(FUZZ_SECONDS)

bench: deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DPELLUCIDA_TESTS=OFF -DPELLUCIDA_BENCH=ON >/dev/null
	cmake --build build-bench -j $(JOBS)
	for b in build-bench/bench_*; do $$b; done
	bench/estimate_speed.sh build-bench
	bench/extended_speed.sh build-bench

install: release
	cmake --install build-release --prefix $(or $(PREFIX),/usr/local)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) build-release build-bench $(FUZZ_BUILD)
