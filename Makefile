# Entry points: `make run` starts varn-mcp, `make test` runs every test, `make bench` the benchmarks.
JOBS ?= $(shell nproc)
TEST_DIR := build/test
RELEASE_DIR := build/release

.PHONY: setup test bench run release clean format

setup:
	@scripts/setup.sh

test: setup
	cmake -S . -B $(TEST_DIR) -DCMAKE_BUILD_TYPE=Debug -DVARN_SANITIZE=ON -DVARN_TESTS=ON
	cmake --build $(TEST_DIR) -j $(JOBS)
	cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600

release: setup
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DVARN_TESTS=OFF -DVARN_BENCH=ON
	cmake --build $(RELEASE_DIR) -j $(JOBS)

bench: release
	scripts/bench.sh $(RELEASE_DIR)

clean:
	rm -rf build

format:
	git ls-files '*.h' '*.cpp' | xargs clang-format -i
