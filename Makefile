# make demo  - install what is needed, build, and run the gateway demo
# make test  - install what is needed, build, and run every test
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
CMAKE_FLAGS ?=

.PHONY: demo test build deps npm-peers sanitize tsan fuzz bench clean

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

# Address and undefined-behaviour sanitizers over the unit tests.
sanitize: deps npm-peers
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DPONTYX_SANITIZE=ON -DPONTYX_WERROR=ON -DPONTYX_BENCH=OFF
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(JOBS) --timeout 900 -LE 'bench'

tsan: deps
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DPONTYX_TSAN=ON -DPONTYX_BENCH=OFF
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && ctest --output-on-failure -j $(JOBS) -L tsan

# Short bounded libFuzzer runs of every fuzz target over its corpus.
FUZZ_SECONDS ?= 10
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPONTYX_FUZZ=ON -DPONTYX_BENCH=OFF
	cmake --build build-fuzz -j $(JOBS) --target fuzz_all
	sh scripts/run-fuzzers.sh build-fuzz $(FUZZ_SECONDS)

bench: build
	sh scripts/run-benchmarks.sh $(BUILD)

demo: build
	sh demo/run-demo.sh $(BUILD)

clean:
	rm -rf build build-asan build-tsan build-fuzz
