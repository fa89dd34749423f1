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

# ---- Reliability: fuzzing, valgrind, the allocation-fault build ----------
# `make fuzz FUZZ_TIME=1800`: every libFuzzer target of fuzz/ for FUZZ_TIME
# seconds, side by side (clang-14 and libclang-rt-14-dev).
FUZZ_BUILD   ?= build-fuzz
FAULTS_BUILD ?= build-faults
FUZZ_TIME    ?= 60

.PHONY: fuzz valgrind faults

$(FUZZ_BUILD)/build.ninja:
	CXX=clang++-14 cmake -S . -B $(FUZZ_BUILD) -G Ninja -DKORVAT_FUZZ=ON -DBUILD_TESTING=OFF \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

fuzz: $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) --target korvat_fuzzers -j $(JOBS)
	bash fuzz/run.sh $(FUZZ_BUILD)/fuzz $(FUZZ_TIME)

# korvat under valgrind on a script that uses every feature: no error, no
# leak, no stray descriptor in korvat or in the programs it starts.
valgrind: build
	bash tests/valgrind/run.sh $(BUILD)/korvat $(BUILD)/helpers/print_fds

# The interpreter with allocation-fault injection (korvat_faults, sanitizers
# on; never installed), and the fault-injection tests run against it.
$(FAULTS_BUILD)/build.ninja:
	cmake -S . -B $(FAULTS_BUILD) -G Ninja -DKORVAT_ALLOC_FAULTS=ON -DKORVAT_SANITIZE=ON \
	  -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTING=OFF $(CMAKE_FLAGS)

faults: build $(FAULTS_BUILD)/build.ninja
	cmake --build $(FAULTS_BUILD) --target korvat_faults -j $(JOBS)
	cd tests/e2e && KORVAT_BIN=$(CURDIR)/$(BUILD)/korvat KORVAT_HELPERS=$(CURDIR)/$(BUILD)/helpers \
	  KORVAT_FAULTS_BIN=$(CURDIR)/$(FAULTS_BUILD)/korvat_faults PYTHONDONTWRITEBYTECODE=1 \
	  python3 -m unittest -v test_faults
