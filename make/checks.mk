# The reliability checks that `make test` runs after the plain suite: the whole suite
# under AddressSanitizer + UndefinedBehaviorSanitizer, the concurrency tests under
# ThreadSanitizer, and a short run of every fuzz target. `make fuzz` fuzzes for longer.
# A sanitizer report anywhere, in a unit test or in a ziphost that a black-box test
# started, fails the run: the options below make it end the process with an error, and
# the black-box harness also fails a test whose ziphost logged one.

FUZZ_SECONDS ?= 60
FUZZ_SMOKE_SECONDS ?= 10
FUZZ_BUILD ?= build-fuzz

SANITIZER_OPTIONS := halt_on_error=1:print_stacktrace=1
test-asan: export ASAN_OPTIONS := $(SANITIZER_OPTIONS):detect_leaks=1:detect_stack_use_after_return=1
test-asan: export UBSAN_OPTIONS := $(SANITIZER_OPTIONS)
test-tsan: export TSAN_OPTIONS := $(SANITIZER_OPTIONS):exitcode=66:second_deadlock_stack=1

.PHONY: test-tsan fuzz fuzz-smoke fuzz-build

# The tests labelled tsan, those where threads meet (CMakeLists.txt, tests/CMakeLists.txt).
test-tsan: test-deps
	cmake -S . -B build-tsan -G Ninja -DZIPHOST_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build-tsan -j $(JOBS) --target ziphost demo_zip tsan_tests
	cd build-tsan && ctest --output-on-failure -j $(JOBS) -L tsan

fuzz-build: test-deps
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DZIPHOST_FUZZ=ON \
	  -DZIPHOST_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets

fuzz: fuzz-build
	scripts/run-fuzzers $(FUZZ_BUILD) $(FUZZ_SECONDS)

fuzz-smoke: fuzz-build
	scripts/run-fuzzers $(FUZZ_BUILD) $(FUZZ_SMOKE_SECONDS)
