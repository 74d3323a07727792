# The user's commands: `make run` serves the bundled demo, `make test` runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps build run test test-asan bench fuzz clean

all: build

deps:
	scripts/install-deps

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/ziphost -tgtzip $(BUILD)/demo/zulmaster.zip

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) test-asan test-tsan fuzz-smoke

# The whole suite again with AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps
	cmake -S . -B build-asan -G Ninja -DZIPHOST_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS)

# Speed against nginx on the same files (wrk on loopback), then the microbenchmarks.
# Takes a few minutes; not part of `make test`.
bench: deps $(BUILD)/build.ninja
	bench/install-tools
	cmake --build $(BUILD) -j $(JOBS) --target ziphost ziphost_bench
	$(BUILD)/ziphost_bench
	python3 bench/compare.py $(BUILD)/ziphost $(BUILD)/bench

clean:
	rm -rf $(BUILD) build-asan build-tsan build-fuzz

include make/checks.mk
