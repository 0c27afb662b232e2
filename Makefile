# make run    set up, build everything and start the server
# make test   set up, build everything and run every test (also under ASan/UBSan,
#             and the browser tests against build/zarvo in chromium)
# make build  build the client and the server (packages already installed)
# make bench  build and run the benchmarks
# make windows       cross-compile build-win/zarvo.exe (mingw-w64, static)
# make test-windows  build it and run the smoke test against it under Wine

SHELL      := /bin/bash
BUILD      ?= build
ASAN_BUILD ?= build-asan
WIN_BUILD  ?= build-win
CMAKE_GEN  := -G Ninja
JOBS       ?= $(shell nproc)
# The server tests spend much of their time waiting on sockets and the
# clock: twice as many at once as there are cores.
CTEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))

.PHONY: all deps web build server server-tests run test test-fast test-asan test-web test-e2e test-budget \
  test-lane-main test-lane-client test-lane-asan-build bench bench-build clean deps-windows windows test-windows

all: build

deps:
	scripts/setup.sh

# The client is rebuilt only when one of its sources changed, so that
# make test-windows after make test reuses the client that was just built.
WEB_SOURCES := $(shell find web/src web/public -type f 2>/dev/null) \
  web/index.html web/package.json web/package-lock.json web/vite.config.ts web/tsconfig.json
web: webdist/index.html
webdist/index.html: $(WEB_SOURCES)
	cd web && npm run build
	@touch $@

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo

server: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# What the tests need of the normal build: the program and the test program
# (the benchmarks are built by make bench and by CI).
server-tests: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target zarvo zarvo_tests

build: web server

run: deps build
	./$(BUILD)/zarvo

# The test runs themselves, without building first: the lanes of make test
# run them once everything is built.
RUN_FAST = cd $(BUILD) && ctest --output-on-failure -j $(CTEST_JOBS)
BUILD_ASAN = cmake --build $(ASAN_BUILD) -j $(JOBS)
RUN_ASAN_TESTS = cd $(ASAN_BUILD) && \
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(CTEST_JOBS)
RUN_ASAN = $(BUILD_ASAN) && $(RUN_ASAN_TESTS)
# The type check runs with the client's unit tests, not before every build.
RUN_WEB = cd web && npm run typecheck && npm test
# What a page fetches (the landing part, the page's chunks and the style
# sheets), gzipped, at most 120 KB for every page.
RUN_BUDGET = node scripts/check-bundle-size.mjs webdist
# The client in chromium against the built server; screenshots go to
# $(BUILD)/screens/. E2E_JOBS test files run at once, each with its own
# server and browser.
E2E_JOBS ?= 2
RUN_E2E = cd web && ZARVO_BIN=$(abspath $(BUILD))/zarvo node --test --test-concurrency=$(E2E_JOBS) e2e/*.e2e.mjs

test-fast: server-tests
	$(RUN_FAST)

$(ASAN_BUILD)/build.ninja:
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DZARVO_SANITIZE=ON -DZARVO_BENCH=OFF

test-asan: $(ASAN_BUILD)/build.ninja
	$(RUN_ASAN)

test-web:
	$(RUN_WEB)

test-e2e: web server-tests
	$(RUN_E2E)

test-budget: web
	$(RUN_BUDGET)

# Two lanes at once once the client is built. The main lane: the normal
# build, the server tests, then the client lane (type check, unit tests,
# bundle budget, browser tests; its lines marked "client |"). Beside it, the
# sanitizer build at the lowest priority (lines marked "asan build |"): it
# fills what the main lane leaves of the cores, mostly while the browser
# tests wait on the browser, the network emulation and the page's timers,
# and takes nothing from their timing-sensitive checks (quick taps, notices)
# or from the server tests that time what they check. Last, the sanitizer
# tests on quiet cores. TEST_LANES=1 runs the lanes one after the other.
TEST_LANES ?= 2
test: deps
	$(MAKE) --no-print-directory -j$(TEST_LANES) test-lane-main test-lane-asan-build
	$(RUN_ASAN_TESTS)

test-lane-main: web
	$(MAKE) --no-print-directory server-tests
	$(RUN_FAST)
	$(MAKE) --no-print-directory test-lane-client

test-lane-client:
	set -o pipefail; { ($(RUN_WEB)) && ($(RUN_BUDGET)) && ($(RUN_E2E)); } 2>&1 | sed -u 's/^/client | /'

# The client is built first: the sanitizer build embeds it too.
test-lane-asan-build: web $(ASAN_BUILD)/build.ninja
	renice -n 19 -p $$$$ >/dev/null; ionice -c 3 -p $$$$ 2>/dev/null; \
	set -o pipefail; $(BUILD_ASAN) 2>&1 | sed -u 's/^/asan build | /'

bench-build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

bench: deps build
	@for b in $(BUILD)/*_bench; do [ -x "$$b" ] && "$$b"; done; true
	# Two browsers on the change stream at full length: the median time from a
	# click to the other floor, and a busy floor's traffic over a minute.
	cd web && LIVE_BENCH=1 ZARVO_BIN=$(abspath $(BUILD))/zarvo node --test e2e/live-events.e2e.mjs

# The Windows build has its own set-up (mingw-w64, wine64, library sources),
# so that the Linux targets never wait for it.
deps-windows:
	scripts/setup-windows.sh $(WIN_BUILD)/deps

$(WIN_BUILD)/build.ninja:
	cmake -S . -B $(WIN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DZARVO_WIN_DEPS=$(CURDIR)/$(WIN_BUILD)/deps

windows: deps deps-windows web $(WIN_BUILD)/build.ninja
	cmake --build $(WIN_BUILD) -j $(JOBS) --target zarvo
	@ls -l $(WIN_BUILD)/zarvo.exe

test-windows: windows
	python3 scripts/wine_smoke.py $(WIN_BUILD)/zarvo.exe

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(WIN_BUILD) webdist
