# make run    set up, build everything and start the server
# make test   set up, build everything and run every test (also under ASan/UBSan,
#             and the browser tests against build/zarvo in chromium)
# make build  build the client and the server (packages already installed)
# make bench  build and run the benchmarks
# make windows       cross-compile build-win/zarvo.exe (mingw-w64, static)
# make test-windows  build it and run the smoke test against it under Wine

BUILD      ?= build
ASAN_BUILD ?= build-asan
WIN_BUILD  ?= build-win
CMAKE_GEN  := -G Ninja
JOBS       ?= $(shell nproc)
# The server tests spend much of their time waiting on sockets and the
# clock: twice as many at once as there are cores.
CTEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))

.PHONY: all deps web build server run test test-fast test-asan test-web test-e2e test-budget bench clean deps-windows windows test-windows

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

build: web server

run: deps build
	./$(BUILD)/zarvo

test-fast: server
	cd $(BUILD) && ctest --output-on-failure -j $(CTEST_JOBS)

$(ASAN_BUILD)/build.ninja:
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DZARVO_SANITIZE=ON -DZARVO_BENCH=OFF

test-asan: $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(CTEST_JOBS)

test-web:
	cd web && npm test

# The client in chromium against the built server; screenshots go to
# $(BUILD)/screens/.
# E2E_JOBS test files run at once, each with its own server and browser.
E2E_JOBS ?= 2
test-e2e: build
	cd web && ZARVO_BIN=$(abspath $(BUILD))/zarvo node --test --test-concurrency=$(E2E_JOBS) e2e/*.e2e.mjs

# What a page fetches (the landing part, the page's chunks and the style
# sheets), gzipped, at most 120 KB for every page.
test-budget: web
	node scripts/check-bundle-size.mjs webdist

test: deps build test-web test-budget test-fast test-e2e test-asan

bench: deps build
	@for b in $(BUILD)/*_bench; do [ -x "$$b" ] && "$$b"; done; true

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
