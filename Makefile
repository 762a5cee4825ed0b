# The two commands of the README, and the others around them.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
THREAD_SANITIZE_BUILD ?= build-sanitize-thread
RELEASE_BUILD ?= build-test-release
CLANG_BUILD ?= build-clang
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 300
FUZZ_BUILD ?= build-fuzz
WINDOWS_BUILD ?= build-windows
# The build that the tests run is the one the archive holds (stripped).
WINDOWS_TOOLCHAIN = -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: run test test-release test-clang build release sanitize sanitize-thread bench fuzz install deps clean windows \
  windows-test windows-dist

# The builds that cmake starts are make's children: without this each of
# them says which folder it enters and leaves, among the compiler's lines.
MAKEFLAGS += --no-print-directory

# Warnings stop the build only where the code is developed: in the targets
# that test it, and so in CI. A plain build (cmake by hand, `make run`,
# `make install`, or `make build` in a folder that `make test` has not
# configured) leaves them warnings, so that a user's or a packager's newer
# compiler never fails it.
WERROR := -DPELLUCIDA_WERROR=ON

# $(call suite,FOLDER,CONFIGURATION): configures FOLDER, builds everything
# there and runs the whole suite.
define suite
	@./scripts/install-deps --tests
	cmake -S . -B $(1) $(WERROR) $(2) >/dev/null
	cmake --build $(1) -j $(JOBS)
	cd $(1) && ctest --output-on-failure -j $(JOBS)
endef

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

test: deps
	$(call suite,$(BUILD))

# The whole suite as a packager builds it (optimised, without assertions)
# and as clang builds it: each compiler and level warns of other things.
test-release: deps
	$(call suite,$(RELEASE_BUILD),-DCMAKE_BUILD_TYPE=Release)

test-clang: deps
	./scripts/install-deps --clang
	$(call suite,$(CLANG_BUILD),-DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++)

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer, in
# a debug build optimised a little (-O1, as the sanitizers advise), so that
# the studies of a million records stay within seconds. The sanitizers come
# from a variable: a comma written in the arguments of call would end the
# argument there, and UndefinedBehaviorSanitizer would be dropped.
SANITIZERS := address,undefined
sanitize: deps
	$(call suite,$(SANITIZE_BUILD),-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1" -DPELLUCIDA_SANITIZE=$(SANITIZERS))

# The tests of the threads that share a fit's strata under ThreadSanitizer,
# in the same kind of build: the team and its blocks, the fits and sessions
# with one to seven threads, EXACT's terms counted at once, memory refused
# on a worker, and a file read in parts at once. Any race reported fails.
THREAD_TESTS := StrataBlocks.*:WorkTeam.*:Threads.*:RefusedMemory.*
THREAD_TESTS := $(THREAD_TESTS):ExactConditional.TermsCountedOnThreads*:ExactConditional.TellsItsProgress*
THREAD_TESTS := $(THREAD_TESTS):AssemblyInParts.*
sanitize-thread: deps
	@./scripts/install-deps --tests
	cmake -S . -B $(THREAD_SANITIZE_BUILD) $(WERROR) -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1" \
	  -DPELLUCIDA_SANITIZE=thread >/dev/null
	cmake --build $(THREAD_SANITIZE_BUILD) -j $(JOBS) --target test_estimation test_model test_session test_robustness
	cd $(THREAD_SANITIZE_BUILD) && for t in estimation model session robustness; do \
	  TSAN_OPTIONS=halt_on_error=1 ./test_$$t --gtest_filter='$(THREAD_TESTS)' || exit 1; done

# Builds the libFuzzer targets with clang and runs each for FUZZ_SECONDS;
# any finding fails (its input is kept under $(FUZZ_BUILD)/findings/).
fuzz: deps
	./scripts/install-deps --fuzz
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) $(WERROR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELLUCIDA_TESTS=OFF \
	  -DPELLUCIDA_FUZZ=ON -DPELLUCIDA_SANITIZE=$(SANITIZERS) >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(notdir $(basename $(wildcard fuzz/fuzz_*.cpp)))
	./scripts/run-fuzzers $(FUZZ_BUILD) $(FUZZ_SECONDS)

bench: deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DPELLUCIDA_TESTS=OFF -DPELLUCIDA_BENCH=ON >/dev/null
	cmake --build build-bench -j $(JOBS)
	for b in build-bench/bench_*; do $$b; done
	bench/estimate_speed.sh build-bench
	bench/extended_speed.sh build-bench

# The Windows programs, cross-built and statically linked, in $(WINDOWS_BUILD)/.
windows: deps
	./scripts/install-deps --windows
	cmake -S . -B $(WINDOWS_BUILD) $(WINDOWS_TOOLCHAIN) -DPELLUCIDA_TESTS=OFF >/dev/null
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)

# The whole suite built for Windows and run under Wine.
windows-test: deps
	./scripts/install-deps --windows
	./scripts/windows-test $(WINDOWS_BUILD) $(JOBS) $(WERROR)

# The release archive: $(WINDOWS_BUILD)/pellucida-windows.zip.
windows-dist: windows
	cmake --build $(WINDOWS_BUILD) --target windows-dist

install: release
	cmake --install build-release --prefix $(or $(PREFIX),/usr/local)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(THREAD_SANITIZE_BUILD) $(RELEASE_BUILD) $(CLANG_BUILD) build-release build-bench $(FUZZ_BUILD) \
	  $(WINDOWS_BUILD)
