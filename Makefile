# Thin wrapper over CMake + Ninja. `make run` and `make test` do everything.
# Every path is quoted in the recipes, so the tree may sit in a folder whose
# name has blanks (the build folder names themselves, make targets here,
# may not).
SHELL      := /bin/bash
.SHELLFLAGS := -o pipefail -c
BUILD      ?= build
ASAN_BUILD ?= build-asan
CLANG_BUILD ?= build-clang
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
PREFIX     ?= /usr/local
DESTDIR    ?=

.PHONY: all build run test asan clang analysis clean bench install uninstall package

all: build

# The Debian packages each command needs, from the lists of deps/ (one a
# purpose), which deps/need checks before anything is configured: as root
# where apt-get is, it installs what is missing; otherwise it stops with
# the one apt-get command to run. KORVAT_PACKAGES=no (or a system without
# dpkg) checks nothing. A configure waits for them (order-only, so that no
# build folder goes stale), and one command's check covers all it needs.
needs = @bash deps/need "make $(or $(MAKECMDGOALS),all)" $(1)
NEEDS := build test clang analysis fuzz bench valgrind package
.PHONY: $(addprefix need-,$(NEEDS))
need-build:
	$(call needs,build)
need-test:
	$(call needs,build test)
need-clang:
	$(call needs,build clang)
need-analysis:
	$(call needs,build analysis)
need-fuzz:
	$(call needs,build fuzz)
need-bench:
	$(call needs,build bench)
need-valgrind:
	$(call needs,build test valgrind)
need-package:
	$(call needs,build package)
# The make in these recipes is serial (the builds and the tests run in
# parallel inside cmake and ctest): so two checks never run apt-get at once.
.NOTPARALLEL:

$(BUILD)/build.ninja: | need-build
	cmake -S . -B "$(BUILD)" -G Ninja $(CMAKE_FLAGS)

build: $(BUILD)/build.ninja
	cmake --build "$(BUILD)" -j $(JOBS)

# korvat's own exit status is the last exit code of the session, not a
# build failure.
run: build
	"$(BUILD)/korvat" || true

# One line per finished test (the "Start" lines left out), the output of a
# failing one, and the summary. `ctest --test-dir $(BUILD) -R NAME -V` runs
# one test and shows all it prints.
CTEST_LINES = grep --line-buffered -v -E '^ +Start +[0-9]+: '

# $(call tests_there,<build folder>,<labels>): fails, before anything is
# built, when the configure of that folder left out tests of one of the
# labels (a regex; "all" stands for every label) for want of a test tool.
# The folder is configured again first, so that tools installed since are
# found.
define tests_there
	@if [ -f "$(1)/tests_left_out.txt" ]; then cmake "$(1)" > /dev/null 2>&1 || true; fi
	@if [ -f "$(1)/tests_left_out.txt" ] && grep -q -E '^(all|$(2)):' "$(1)/tests_left_out.txt"; then \
	  { echo "The tests cannot run: the configure of $(1) left them out:"; \
	    sed 's/^/  /' "$(1)/tests_left_out.txt"; \
	    echo "README.md (Prerequisites) says which package serves which command."; } >&2; \
	  exit 1; \
	fi
endef

test: need-test $(BUILD)/build.ninja
	$(call tests_there,$(BUILD),[a-z]+)
	cmake --build "$(BUILD)" -j $(JOBS)
	ctest --test-dir "$(BUILD)" --output-on-failure -j $(JOBS) | $(CTEST_LINES)

$(ASAN_BUILD)/build.ninja: | need-build
	cmake -S . -B "$(ASAN_BUILD)" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVAT_SANITIZE=ON $(CMAKE_FLAGS)

asan: need-test $(ASAN_BUILD)/build.ninja
	$(call tests_there,$(ASAN_BUILD),[a-z]+)
	cmake --build "$(ASAN_BUILD)" -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir "$(ASAN_BUILD)" --output-on-failure -j $(JOBS) | $(CTEST_LINES)

# The tree built with clang 14 (Debian package clang-14), and its unit tests.
$(CLANG_BUILD)/build.ninja: | need-clang
	CXX=clang++-14 cmake -S . -B "$(CLANG_BUILD)" -G Ninja $(CMAKE_FLAGS)

clang: need-clang $(CLANG_BUILD)/build.ninja
	$(call tests_there,$(CLANG_BUILD),unit)
	cmake --build "$(CLANG_BUILD)" -j $(JOBS)
	ctest --test-dir "$(CLANG_BUILD)" -L unit --output-on-failure -j $(JOBS) | $(CTEST_LINES)

# The static analysis: clang-tidy 14, with the checks of the checked-in
# .clang-tidy, over the sources of src/ and their headers, from the compile
# commands of $(BUILD) (configured when it is not yet; nothing is built).
# Any finding fails. Only the findings are shown, without colours, not the
# lines that say which file is looked at or how many warnings of the
# system's headers were left out. One clang-tidy process a file, as
# run-clang-tidy starts them: clang-tidy 14 given several files at once
# no longer knows va_copy after the first, and takes the list of
# zu_vdprintf.cpp for one never made.
analysis: need-analysis $(BUILD)/build.ninja
	src=$$(printf '%s' "$(CURDIR)/src/" | sed 's/[][\.*^$$+?(){}|]/\\&/g'); \
	run-clang-tidy-14 -p "$(BUILD)" -quiet -j $(JOBS) -header-filter="^$$src" "^$$src" 2>&1 | \
	  sed -u 's/\x1b\[[0-9;]*m//g' | \
	  { grep -v -E '^(clang-tidy-14 .* -quiet |[0-9]+ warnings? generated\.$$)' || true; }

bench: need-bench build
	bash bench/compare.sh "$(BUILD)/korvat"

# Every build folder that a target here or .ci/run makes (build-faults is
# where an older test run built korvat_faults).
clean:
	rm -rf "$(BUILD)" "$(ASAN_BUILD)" "$(CLANG_BUILD)" "$(FUZZ_BUILD)" build-faults

# `make install PREFIX=/opt/korvat DESTDIR=/tmp/stage`: the prefix is kept
# in the build folder's cache; DESTDIR is put in front of it at install time.
install: $(BUILD)/build.ninja
	cmake -S . -B "$(BUILD)" -DCMAKE_INSTALL_PREFIX="$(PREFIX)"
	cmake --build "$(BUILD)" -j $(JOBS)
	DESTDIR="$(DESTDIR)" cmake --install "$(BUILD)"

# Removes what the last install listed in $(BUILD)/install_manifest.txt,
# under the same DESTDIR.
uninstall:
	DESTDIR="$(DESTDIR)" cmake -P "$(BUILD)/korvat_uninstall.cmake"

# The Debian package $(BUILD)/korvat_<version>_<arch>.deb (files under /usr).
package: need-package build
	cd "$(BUILD)" && cpack -G DEB

# ---- Reliability: fuzzing, valgrind, the allocation-fault build ----------
# `make fuzz FUZZ_TIME=1800`: every libFuzzer target of fuzz/ for FUZZ_TIME
# seconds, side by side (clang-14 and libclang-rt-14-dev).
FUZZ_BUILD   ?= build-fuzz
FUZZ_TIME    ?= 60

.PHONY: fuzz valgrind faults

$(FUZZ_BUILD)/build.ninja: | need-fuzz
	CXX=clang++-14 cmake -S . -B "$(FUZZ_BUILD)" -G Ninja -DKORVAT_FUZZ=ON -DBUILD_TESTING=OFF \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

fuzz: need-fuzz $(FUZZ_BUILD)/build.ninja
	cmake --build "$(FUZZ_BUILD)" --target korvat_fuzzers -j $(JOBS)
	bash fuzz/run.sh "$(FUZZ_BUILD)/fuzz" $(FUZZ_TIME)

# korvat under valgrind on a script that uses every feature: no error, no
# leak, no stray descriptor in korvat or in the programs it starts.
valgrind: need-valgrind $(BUILD)/build.ninja
	$(call tests_there,$(BUILD),all)
	cmake --build "$(BUILD)" -j $(JOBS)
	bash tests/valgrind/run.sh "$(BUILD)/korvat" "$(BUILD)/helpers/print_fds"

# The allocation-fault sweep: korvat_faults (the interpreter with
# allocation-fault injection, never installed) of the sanitizer build, and
# the fault-injection tests run against it.
faults: need-test $(ASAN_BUILD)/build.ninja
	$(call tests_there,$(ASAN_BUILD),e2e)
	cmake --build "$(ASAN_BUILD)" -j $(JOBS)
	ctest --test-dir "$(ASAN_BUILD)" -L faults --output-on-failure -j $(JOBS) | $(CTEST_LINES)
