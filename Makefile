# Thin wrapper over CMake. `make test` installs what it needs, builds a plain
# and a sanitizer configuration and runs every test in both, the threaded
# tests under ThreadSanitizer, then the
# Windows builds, their export check and the suite under Wine.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
CMAKE_FLAGS ?=

# pkg-config and dpkg-dev (dpkg-shlibdeps) for the install and package checks;
# libssl-dev for vqtool's keys and signatures (keygen, sign, verify-signature).
DEB_PACKAGES := cmake g++ make libgtest-dev libgmock-dev libcli11-dev nlohmann-json3-dev \
  pkg-config dpkg-dev clang-format libssl-dev

.PHONY: all deps configure build test test-native test-unit test-asan test-tsan test-signed format-check \
  demo demo-signed clean bench package

all: build

deps:
	@./tools/install_deps.sh $(DEB_PACKAGES)

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVQ_WERROR=ON $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Each test is a ctest test of its own, labelled unit, end_to_end or windows;
# every test works in a scratch directory of its own, so they run in parallel.
test-native: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The inner loop: the unit tests alone, in seconds.
test-unit: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -L unit

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1" -DVQ_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

# Signed package sets: a build that trusts the two test keys of
# tests/data/signing/ (PackageTrustKeys) and its signature suite, labelled
# signed. It builds the library and that one test program only.
SIGNED_BUILD ?= build-signed
SIGNED_KEYS = $(shell cat tests/data/signing/trusted1.pub.hex tests/data/signing/trusted2.pub.hex)

test-signed:
	@./tools/install_deps.sh $(DEB_PACKAGES) libssl-dev
	cmake -S . -B $(SIGNED_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVQ_WERROR=ON -DVQ_BUILD_TOOLS=OFF \
	  "-DPackageTrustKeys=$(SIGNED_KEYS)" $(CMAKE_FLAGS)
	cmake --build $(SIGNED_BUILD) -j $(JOBS) --target vq_signed_tests
	cd $(SIGNED_BUILD) && ctest --output-on-failure -j $(JOBS) -L signed
# ThreadSanitizer over the tests that run the apply phase on its threads:
# the end-to-end tests but the fault loop that fails every call in turn (the
# plain and ASan suites run it on one and on two threads; here its
# every-call-of-a-kind pass on two threads stands for it) and the crash loop
# (it kills runs in turn, which tells nothing of races and takes ten minutes
# under the sanitizer), and the unit tests of the apply phase, the update
# run, the exports and the pool.
TSAN_UNIT_TESTS := ApplyPhase|UpdateRun|Exports|WorkPool
test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1" -DVQ_SANITIZE_THREAD=ON $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target vq_unit_tests vq_end_to_end_tests
	cd $(TSAN_BUILD) && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --output-on-failure -j $(JOBS) -L end_to_end -E 'OneThread|EveryCallFailedOnce|CrashTest'
	cd $(TSAN_BUILD) && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --output-on-failure -j $(JOBS) -L unit -R '$(TSAN_UNIT_TESTS)'

test: format-check test-native test-asan test-tsan test-signed test-windows test-windows-signed

# Every C and C++ file as clang-format (Debian 12: version 14) writes it.
format-check: deps
	git ls-files '*.cc' '*.h' '*.inc' '*.c' | grep -v '^tests/data/' | xargs clang-format --dry-run -Werror

demo: build
	./$(BUILD)/tools/vqtool/vqtool demo --dir $(BUILD)/demo --force

# The demo on a build that takes only signed package sets: a throwaway key
# (made once per build directory, by the default build's vqtool keygen) is
# compiled in through PackageTrustKeys; the demo signs its package set as
# diff builds it and applies it; then a foreign set put in place of the
# producer's files is named by verify-signature and refused by the update,
# the databases left as they were, while the default build would apply it
# (tools/demo_signed_tamper.sh).
DEMO_SIGNED_BUILD ?= build-demo-signed

demo-signed: build
	@mkdir -p $(DEMO_SIGNED_BUILD)/demo-key
	@test -s $(DEMO_SIGNED_BUILD)/demo-key/public.hex || \
	  ./$(BUILD)/tools/vqtool/vqtool keygen --force --out $(DEMO_SIGNED_BUILD)/demo-key/key.pem \
	    > $(DEMO_SIGNED_BUILD)/demo-key/public.hex
	cmake -S . -B $(DEMO_SIGNED_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVQ_WERROR=ON \
	  -DVQ_BUILD_TESTS=OFF "-DPackageTrustKeys=$$(cat $(DEMO_SIGNED_BUILD)/demo-key/public.hex)" \
	  $(CMAKE_FLAGS)
	cmake --build $(DEMO_SIGNED_BUILD) -j $(JOBS) --target vqtool
	./$(DEMO_SIGNED_BUILD)/tools/vqtool/vqtool demo --dir $(DEMO_SIGNED_BUILD)/demo --force \
	  --sign-key $(DEMO_SIGNED_BUILD)/demo-key/key.pem
	./tools/demo_signed_tamper.sh ./$(DEMO_SIGNED_BUILD)/tools/vqtool/vqtool \
	  ./$(BUILD)/tools/vqtool/vqtool $(DEMO_SIGNED_BUILD)/demo \
	  $(DEMO_SIGNED_BUILD)/demo-key/public.hex

# The Debian package of the library, its header, the CMake and pkg-config
# files and vqtool: $(BUILD)/vqupdate_<version>_<arch>.deb.
package: build
	cd $(BUILD) && cpack -G DEB

# Benchmarks: a Release build of bench/ (OpenSSL and zlib are linked into it
# alone), one table on stdout, $(BUILD)/bench/results.json and results.md.
# VQ_BENCH_LARGE=1 adds the 10,000,000-record installation; BENCH_FLAGS
# passes options such as --reps 3 or --filter 6a. A 32-bit Windows build in
# $(WIN32_BUILD) (`make windows`) adds the rows of its DLL under Wine.
BENCH_PACKAGES := libssl-dev zlib1g-dev
BENCH_FLAGS ?=

bench:
	@./tools/install_deps.sh $(DEB_PACKAGES) $(BENCH_PACKAGES)
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DVQ_BUILD_BENCH=ON -DVQ_WERROR=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target vq_bench
	./$(BUILD)/bench/vq_bench --work $(BUILD)/bench/work --json $(BUILD)/bench/results.json --markdown $(BUILD)/bench/results.md \
	  $(if $(wildcard $(WIN32_BUILD)/vqupdate.dll),--win32 $(WIN32_BUILD)) $(BENCH_FLAGS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(SIGNED_BUILD) $(DEMO_SIGNED_BUILD)

# Fuzzing: libFuzzer targets built with clang (the whole build instrumented,
# see VQ_BUILD_FUZZ), each run for FUZZ_SECONDS; fuzz-smoke is the short run CI does.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_SMOKE_SECONDS ?= 10
FUZZ_DEB_PACKAGES := cmake make clang libclang-rt-14-dev

.PHONY: fuzz-deps fuzz-build fuzz fuzz-smoke

fuzz-deps:
	@./tools/install_deps.sh $(FUZZ_DEB_PACKAGES)

fuzz-build: fuzz-deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DVQ_BUILD_FUZZ=ON -DVQ_BUILD_TESTS=OFF -DVQ_BUILD_TOOLS=OFF -DVQ_SANITIZE=OFF $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

fuzz: fuzz-build
	./fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

fuzz-smoke: fuzz-build
	./fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SMOKE_SECONDS)

# Windows: the product's 32-bit DLL and a 64-bit build of the same sources,
# both cross-built with mingw-w64 with their test programs, run under Wine:
# the 32-bit build's through Wine's 32-bit loader (Debian's wine32:i386, in a
# 32-bit prefix), the 64-bit build's through wine64. ctest starts Wine once
# per test program, after a first test that makes the build's prefix alone.
# test-windows checks each DLL's export table and imports and runs both
# suites.
#
# Wine's 32-bit loader is a 32-bit Linux program: a kernel built without
# 32-bit support (IA32 emulation) cannot start it. WIN32_TESTS=auto (the
# default) then runs the 32-bit build's export check only and says so; =on
# makes that a failure; =off skips the 32-bit suite anywhere.
WIN32_BUILD ?= build-win32
WIN64_BUILD ?= build-win64
WIN32_TESTS ?= auto
WINE32_LOADER := /usr/lib/wine/wine
WINDOWS_DEB_PACKAGES := cmake make g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine64 wine32:i386 \
  googletest nlohmann-json3-dev

.PHONY: windows-deps windows test-windows test-windows32 clean-windows

windows-deps:
	@./tools/install_deps.sh $(WINDOWS_DEB_PACKAGES)

windows: windows-deps
	cmake -S . -B $(WIN32_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVQ_WERROR=ON -DVQ_BUILD_TESTS=ON $(CMAKE_FLAGS)
	cmake --build $(WIN32_BUILD) -j $(JOBS)
	cmake -S . -B $(WIN64_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(WIN64_BUILD) -j $(JOBS)

# Runs ctest's arguments ($(1)) in a 32-bit build directory when Wine's
# 32-bit loader starts here (see WIN32_TESTS).
define run_win32_ctest
	@if [ "$(WIN32_TESTS)" = off ]; then \
	  echo "32-bit Windows suite skipped (WIN32_TESTS=off)"; \
	elif $(WINE32_LOADER) --version >/dev/null 2>&1; then \
	  echo "cd $(1) && ctest $(2)"; cd $(1) && ctest $(2); \
	elif [ "$(WIN32_TESTS)" = on ]; then \
	  echo "$(WINE32_LOADER) does not start: this kernel runs no 32-bit programs" >&2; exit 1; \
	else \
	  echo "*** 32-bit Windows suite NOT RUN: $(WINE32_LOADER) (Wine's 32-bit loader, a 32-bit"; \
	  echo "*** Linux program) does not start, this kernel runs no 32-bit programs."; \
	  echo "*** The test programs of $(1) were not run."; \
	fi
endef

test-windows: windows
	./tests/windows/check_exports.sh $(WIN32_BUILD)/vqupdate.dll
	$(call run_win32_ctest,$(WIN32_BUILD),--output-on-failure -j $(JOBS))
	cd $(WIN64_BUILD) && ctest --output-on-failure -j $(JOBS)

# The 32-bit suite alone, on a 32-bit build made by `make windows`.
test-windows32:
	$(call run_win32_ctest,$(WIN32_BUILD),--output-on-failure -j $(JOBS))

# The signed suite of both Windows builds under Wine: CNG (bcrypt.dll)
# hashes, verifies and, for the tests, signs.
WIN32_SIGNED_BUILD ?= build-win32-signed
WIN64_SIGNED_BUILD ?= build-win64-signed

.PHONY: test-windows-signed
test-windows-signed: windows-deps
	cmake -S . -B $(WIN32_SIGNED_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVQ_WERROR=ON -DVQ_BUILD_TESTS=ON \
	  "-DPackageTrustKeys=$(SIGNED_KEYS)" $(CMAKE_FLAGS)
	@# Where the 32-bit suite cannot run, the signed DLL is built (its CNG
	@# code compiled for i686) but not its test program.
	@if [ "$(WIN32_TESTS)" = on ] || { [ "$(WIN32_TESTS)" = auto ] && $(WINE32_LOADER) --version >/dev/null 2>&1; }; then \
	  cmake --build $(WIN32_SIGNED_BUILD) -j $(JOBS) --target vq_signed_tests; \
	else \
	  cmake --build $(WIN32_SIGNED_BUILD) -j $(JOBS) --target vqupdate; \
	fi
	$(call run_win32_ctest,$(WIN32_SIGNED_BUILD),--output-on-failure -j $(JOBS) -L signed)
	cmake -S . -B $(WIN64_SIGNED_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVQ_WERROR=ON "-DPackageTrustKeys=$(SIGNED_KEYS)" $(CMAKE_FLAGS)
	cmake --build $(WIN64_SIGNED_BUILD) -j $(JOBS) --target vq_signed_tests
	cd $(WIN64_SIGNED_BUILD) && ctest --output-on-failure -j $(JOBS) -L signed

clean: clean-windows
clean-windows:
	rm -rf $(WIN32_BUILD) $(WIN64_BUILD) $(WIN32_SIGNED_BUILD) $(WIN64_SIGNED_BUILD)
