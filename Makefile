# Thin wrapper over CMake + Ninja. `make run` and `make test` do everything.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
PREFIX     ?= /usr/local
DESTDIR    ?=

.PHONY: all build run test asan clean bench install uninstall package

all: build

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/korvat

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

$(ASAN_BUILD)/build.ninja:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVAT_SANITIZE=ON $(CMAKE_FLAGS)

asan: $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

bench: build
	bash bench/compare.sh

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)

# `make install PREFIX=/opt/korvat DESTDIR=/tmp/stage`: the prefix is kept
# in the build folder's cache; DESTDIR is put in front of it at install time.
install: $(BUILD)/build.ninja
	cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX="$(PREFIX)"
	cmake --build $(BUILD) -j $(JOBS)
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD)

# Removes what the last install listed in $(BUILD)/install_manifest.txt,
# under the same DESTDIR.
uninstall:
	DESTDIR="$(DESTDIR)" cmake -P $(BUILD)/korvat_uninstall.cmake

# The Debian package $(BUILD)/korvat_<version>_<arch>.deb (files under /usr).
package: build
	cd $(BUILD) && cpack -G DEB
