# make demo  - install what is needed, build, and run the gateway demo
# make test  - install what is needed, build, and run every test
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
CMAKE_FLAGS ?=

.PHONY: demo test build deps npm-peers sanitize tsan fuzz bench screenshots install clean

deps:
	@sh scripts/install-deps.sh

npm-peers: deps
	@cd tests/interop && if [ ! -d node_modules ] || [ package-lock.json -nt node_modules ]; then \
	  npm ci --no-audit --no-fund --loglevel=error && touch node_modules; fi

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build npm-peers
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600
	$(MAKE) fuzz FUZZ_SECONDS=$${FUZZ_SECONDS:-10}

# One clang build with address and undefined-behaviour sanitizers serves both
# the libFuzzer targets and the sanitized test run.
SAN_BUILD ?= build-asan
$(SAN_BUILD)/CMakeCache.txt:
	CC=clang CXX=clang++ cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DPONTYX_SANITIZE=ON -DPONTYX_FUZZ=ON -DPONTYX_BENCH=OFF

# Unit tests under the sanitizers (the interop tests run in `make test`).
sanitize: deps $(SAN_BUILD)/CMakeCache.txt
	cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp \
	  ctest --output-on-failure -j $(JOBS) --timeout 900 -LE 'interop'

# The tests labelled tsan under the thread sanitizer.
tsan: deps
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPONTYX_TSAN=ON -DPONTYX_BENCH=OFF
	cmake --build build-tsan -j $(JOBS) --target tsan_tests
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(JOBS) -L tsan

# Short bounded libFuzzer runs of every fuzz target over its corpus.
FUZZ_SECONDS ?= 10
fuzz: deps $(SAN_BUILD)/CMakeCache.txt
	cmake --build $(SAN_BUILD) -j $(JOBS) --target fuzz_all
	sh scripts/run-fuzzers.sh $(SAN_BUILD) $(FUZZ_SECONDS)

bench: build
	sh scripts/run-benchmarks.sh $(BUILD)

# PNG pictures of the main window and every dialog in $(BUILD)/screenshots/.
screenshots: build npm-peers
	sh scripts/run-screenshots.sh $(BUILD)

# The program directory under the install prefix (CMAKE_INSTALL_PREFIX,
# default /usr/local); DESTDIR puts it below a staging folder.
install: build
	cmake --install $(BUILD)

demo: build npm-peers
	sh demo/run-demo.sh $(BUILD)

clean:
	rm -rf build build-asan build-tsan
