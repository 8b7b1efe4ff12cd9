# The commands of the README: `make demo` (the main job), `make build` and
# `make test`. Each installs what is missing first.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

.PHONY: all deps configure build test bench demo package clean fuzz test-sanitize data-safety

all: build

deps:
	./scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

demo: build
	./scripts/demo.sh $(BUILD_DIR)

bench: build
	./scripts/run-benchmarks.sh $(BUILD_DIR)

# The Debian packages, built from the tree into $(BUILD_DIR)/packages and
# checked (lintian, a throw-away root); installs the packaging tools first.
package: build
	./scripts/install-deps.sh dpkg-dev lintian desktop-file-utils man-db systemd
	./scripts/package.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)

# Hardening, each in a build folder of its own (see "Hostile input" in the
# README). FUZZ_SECONDS per harness; FUZZERS="name ..." runs a subset.
FUZZ_SECONDS ?= 60
fuzz:
	./scripts/fuzz.sh build-fuzz $(FUZZ_SECONDS) $(JOBS)

test-sanitize:
	./scripts/test-sanitize.sh $(JOBS)

data-safety: build
	./scripts/data-safety.sh $(BUILD_DIR)
