# Thin wrapper over CMake. `make test` installs what it needs, builds a plain
# and a sanitizer configuration and runs every test in both.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
ASAN_BUILD ?= build-asan
CMAKE_FLAGS ?=

DEB_PACKAGES := cmake g++ make libgtest-dev libgmock-dev libcli11-dev nlohmann-json3-dev

.PHONY: all deps configure build test test-native test-asan demo clean

all: build

deps:
	@./tools/install_deps.sh $(DEB_PACKAGES)

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test-native: build
	cd $(BUILD) && ctest --output-on-failure

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1" -DVQ_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure

test: test-native test-asan

demo: build
	./$(BUILD)/tools/vqtool/vqtool demo --dir $(BUILD)/demo

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
