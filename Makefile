# The user's commands: `make run` serves the bundled demo, `make test` runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps test-deps build run test test-asan bench fuzz clean windows test-windows \
  package windows-package reproducible windows-configure

all: build

# What building and running need; the tests add a browser, lintian, tmux, strace and more
# (`scripts/install-deps --list test` shows them).
deps:
	scripts/install-deps

test-deps:
	scripts/install-deps test

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# Only the program and the demo it serves, not the tests. It serves from a folder of its
# own, where the demo's exports go, outside the checkout.
RUN_DIR = $(BUILD)/run
run: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target ziphost demo_zip
	mkdir -p $(RUN_DIR)
	@echo "Exports go to $(abspath $(RUN_DIR))"
	cd $(RUN_DIR) && $(abspath $(BUILD))/ziphost -tgtzip $(abspath $(BUILD))/demo/zulmaster.zip

test: test-deps
	cmake -S . -B $(BUILD) -G Ninja  # again: finds ffmpeg and more if `make run` came first
	$(MAKE) build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) test-asan test-tsan fuzz-smoke

# The whole suite again with AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: test-deps
	cmake -S . -B build-asan -G Ninja -DZIPHOST_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS)

# The microbenchmarks, then speed and processor time per request against nginx and h2o on
# the same files (wrk on loopback, on processors of its own), then 10,000 idle keep-alive
# connections held, then storing exports (4 GiB in bounded memory, 64 MiB against dd), then
# a 4 GiB entry to two clients at once (peak RSS, MiB/s against the cached path), then what
# broken peers cost: the stop beside trickling clients and beside silent readers and stalled
# exports, ziphost's RSS under 3,000 fat unfinished heads and 2,000 silent readers, and a new
# GET when idle connections or unfinished heads hold every descriptor; then other requests'
# latency beside clients that do not read, and a page of 300 files loaded and reloaded in
# headless Chromium against nginx.
# The whole takes about twenty-five minutes; not part of `make test`.
# BASELINE=<another ziphost binary> serves beside it in the same run, for before and after.
bench: test-deps
	bench/install-tools
	cmake -S . -B $(BUILD) -G Ninja  # again: finds Google Benchmark if `make run` came first
	cmake --build $(BUILD) -j $(JOBS) --target ziphost ziphost_bench floor_server
	$(BUILD)/ziphost_bench
	python3 bench/compare.py $(BUILD)/ziphost $(BUILD)/bench $(BASELINE)
	python3 bench/idle_connections.py $(BUILD)/ziphost $(BUILD)/bench
	python3 bench/export_bench.py $(BUILD)/ziphost $(BUILD)/bench
	python3 bench/large_entry_bench.py $(BUILD)/ziphost $(BUILD)/bench
	python3 bench/peers_bench.py $(BUILD)/ziphost $(BUILD)/bench
	python3 bench/slow_peers_bench.py $(BUILD)/ziphost $(BUILD)/bench
	python3 bench/reload_bench.py $(BUILD)/ziphost $(BUILD)/bench

# The Debian package, $(BUILD)/ziphost_<version>_amd64.deb. Configuring again first takes
# the version from the checkout as it is now (a new tag, uncommitted changes). Only what
# the package holds is built (cmake's own package target would build the tests too).
package:
	scripts/install-deps package
	cmake -S . -B $(BUILD) -G Ninja
	cmake --build $(BUILD) -j $(JOBS) --target package_contents
	cd $(BUILD) && cpack --config CPackConfig.cmake

# Windows: ziphost.exe cross-built with MinGW-w64, its tests run under Wine with a prefix
# of its own inside the build folder.
WIN_BUILD ?= build-win
# Wine's messages would mix with the log the tests read; only its errors in laying out a
# process's memory stay, as a start that fails there ends with status 1 before the program
# runs and would otherwise say nothing at all.
# Without Wine's preloader (Debian ships none) the kernel places Wine's heap anywhere in the
# gigabyte after its loader, which takes in the page Wine's shared data must have: about
# one start in ten thousand then fails that way. A layout without randomization keeps the
# heap just after the loader; where the system refuses it, starts run as before.
WINE_FIXED_LAYOUT := $(shell setarch -R true 2>/dev/null && echo setarch -R)
WINE_ENV = WINEPREFIX=$(CURDIR)/$(WIN_BUILD)/wineprefix WINEDEBUG=-all,err+virtual \
  $(WINE_FIXED_LAYOUT)

windows-configure:
	scripts/install-deps windows
	$(WINE_ENV) cmake -S . -B $(WIN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake

windows: windows-configure
	cmake --build $(WIN_BUILD) -j $(JOBS)

# wineboot makes the prefix once; a wineserver kept running spares every test its start.
# The tests labelled posix cannot hold under Wine (CMakeLists.txt, tests/CMakeLists.txt).
test-windows: windows
	scripts/install-deps test windows
	-$(WINE_ENV) wineboot -i >/dev/null 2>&1
	-$(WINE_ENV) wineserver -p </dev/null >/dev/null 2>&1
	-$(WINE_ENV) wine cmd /c exit 0 </dev/null >/dev/null 2>&1
	cd $(WIN_BUILD) && $(WINE_ENV) ctest --output-on-failure -j $(JOBS) -LE posix; \
	  status=$$?; $(WINE_ENV) wineserver -k; exit $$status

# The Windows release, $(WIN_BUILD)/ziphost-<version>-windows-x86_64.zip and SHA256SUMS;
# as for the Debian package, only what it holds is built.
windows-package: windows-configure
	cmake --build $(WIN_BUILD) -j $(JOBS) --target package_contents
	cd $(WIN_BUILD) && cpack --config CPackConfig.cmake

# The Debian package and the Windows zip of the commit checked out, built twice from fresh
# clones (one on disk, one on a tmpfs, umask 022 and 077, two time zones) and compared byte
# for byte; diffoscope tells where two differ.
reproducible:
	scripts/install-deps package windows
	scripts/check-reproducible $(JOBS)

clean:
	rm -rf $(BUILD) build-asan build-tsan $(WIN_BUILD) build-fuzz

include make/checks.mk
