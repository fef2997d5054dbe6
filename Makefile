# The two commands of the README, and the steps they are made of.
PRESET ?= default
BUILD  := build

.PHONY: all deps configure build test demo bench clean

all: build

deps:
	./scripts/deps.sh

# Built files must not be group- or world-writable, or the integrity check refuses them.
configure:
	umask 022 && cmake --preset $(PRESET) >/dev/null

build: configure
	umask 022 && cmake --build --preset $(PRESET)

test: deps
	$(MAKE) build
	ctest --preset $(PRESET)

demo: deps
	$(MAKE) build
	./scripts/demo.sh $(BUILD)

bench: deps
	cmake --preset bench >/dev/null
	cmake --build --preset bench
	./bench/run.sh build-bench

clean:
	rm -rf build build-bench
