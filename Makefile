# Entry points: `make run` starts varn-mcp, `make test` runs every test, `make bench` the benchmarks.
JOBS ?= $(shell nproc)
TEST_DIR := build/test
RELEASE_DIR := build/release
FUZZ_SECONDS ?= 60

.PHONY: setup test fuzz bench run release clean format format-check

setup:
	@scripts/setup.sh

test: setup format-check
	cmake -S . -B $(TEST_DIR) -DCMAKE_BUILD_TYPE=Debug -DVARN_SANITIZE=ON -DVARN_TESTS=ON
	cmake --build $(TEST_DIR) -j $(JOBS)
	JOBS=$(JOBS) scripts/fuzz.sh $(FUZZ_SECONDS)
	cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600

# libFuzzer targets (clang, sanitizers), each for FUZZ_SECONDS.
fuzz: setup
	JOBS=$(JOBS) scripts/fuzz.sh $(FUZZ_SECONDS)

release: setup
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DVARN_TESTS=OFF -DVARN_BENCH=ON \
		-DVARN_STATIC_DEPS=ON
	cmake --build $(RELEASE_DIR) -j $(JOBS)

bench: release
	scripts/bench.sh $(RELEASE_DIR)

# varn-mcp on the default data root; the build's output goes to stderr, so stdout carries
# only protocol messages.
run:
	@$(MAKE) --no-print-directory release >&2
	@exec $(RELEASE_DIR)/cli/varn-mcp

clean:
	rm -rf build

format:
	git ls-files '*.h' '*.cpp' | xargs clang-format-14 -i

# Every tracked source as clang-format-14 would write it.
format-check:
	git ls-files -z '*.h' '*.cpp' | xargs -0 clang-format-14 --dry-run --Werror
