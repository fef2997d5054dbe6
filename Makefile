# The two commands of the README, and the steps they are made of.
PRESET ?= default
BUILD  := build
# The build's own recursive makes inherit this through MAKEFLAGS: no "Entering directory"
# lines between the compiler's messages.
MAKEFLAGS += --no-print-directory

.PHONY: all deps deps-extra configure build test test-asan test-valgrind test-fuzz check-format demo bench clean

all: build

deps:
	./scripts/deps.sh

# What only the benchmarks, the memcheck pass and the fuzzing need besides.
deps-extra:
	./scripts/deps.sh debian-packages.txt debian-packages-extra.txt

# Built files must not be group- or world-writable, or the integrity check refuses them.
configure:
	umask 022 && cmake --preset $(PRESET) >/dev/null

build: configure
	umask 022 && cmake --build --preset $(PRESET)

test: deps
	$(MAKE) build
	ctest --preset $(PRESET)

# The whole suite again on a build with AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps
	umask 022 && cmake --preset asan >/dev/null
	umask 022 && cmake --build --preset asan
	ctest --preset asan

# Every tool run of the suite under valgrind's memcheck (long: see README, Reliability).
test-valgrind: deps-extra
	$(MAKE) build
	ctest --preset valgrind

# Each fuzz target for a bounded time (clang, libFuzzer).
test-fuzz: deps-extra
	umask 022 && cmake --preset fuzz >/dev/null
	umask 022 && cmake --build --preset fuzz
	ctest --preset fuzz

# Sources that differ from the layout of .clang-format are refused.
check-format:
	./scripts/deps.sh debian-packages-format.txt
	./scripts/check-format.sh

demo: deps
	$(MAKE) build
	./scripts/demo.sh $(BUILD)

bench: deps-extra
	$(MAKE) build
	umask 022 && cmake --preset bench >/dev/null
	umask 022 && cmake --build --preset bench
	./bench/run.sh build-bench $(BUILD)

clean:
	rm -rf build build-bench build-asan build-fuzz
