# make run    set up, build everything and start the server
# make test   set up, build everything and run every test (also under ASan/UBSan)
# make build  build the client and the server (packages already installed)
# make bench  build and run the benchmarks

BUILD      ?= build
ASAN_BUILD ?= build-asan
CMAKE_GEN  := -G Ninja
JOBS       ?= $(shell nproc)

.PHONY: all deps web build server run test test-fast test-asan test-web bench clean

all: build

deps:
	scripts/setup.sh

web:
	cd web && npm run build

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo

server: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

build: web server

run: deps build
	./$(BUILD)/zarvo

test-fast: server
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

$(ASAN_BUILD)/build.ninja:
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DZARVO_SANITIZE=ON -DZARVO_BENCH=OFF

test-asan: $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

test-web:
	cd web && npm test

test: deps build test-web test-fast test-asan

bench: deps build
	@for b in $(BUILD)/*_bench; do [ -x "$$b" ] && "$$b"; done; true

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) webdist
