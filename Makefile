# Entry points: `make run` starts varn-mcp, `make check` runs every test, `make test` runs every
# test and the fuzzers (what CI runs), `make bench` the benchmarks, `make lint` clang-tidy.
JOBS ?= $(shell nproc)
TEST_DIR := build/test
RELEASE_DIR := build/release
FUZZ_SECONDS ?= 10
# New build folders use Ninja, which compiles a library's sources while the libraries it links
# are still being built (Make waits for each library first); a folder an earlier version made
# keeps its generator.
generator = $(if $(wildcard $(1)/CMakeCache.txt),,-G Ninja)
# A build folder is configured once, and again only when this Makefile (which holds the
# options) changed since or the folder lost its cache: `cmake --build` configures again by
# itself whenever a CMake file changes, so a warm `make run` goes straight to the build check.
configured = $(1)/.configured
reconfigure = $(if $(wildcard $(1)/CMakeCache.txt),,FORCE)
# What `make run` starts: the server and the frame child it finds beside itself.
PROGRAMS := varn-mcp varn-clip-frame

.PHONY: setup check test fuzz bench run release lint clean format format-check layering-check FORCE

setup:
	@scripts/setup.sh

# The sanitizer build of the libraries, the tests and the benchmarks (compiled under the
# warning gate so they do not rot, never run here), then every test.
check: setup format-check layering-check $(call configured,$(TEST_DIR))
	cmake --build $(TEST_DIR) -j $(JOBS) --target all varn-benchmarks
	cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600

$(call configured,$(TEST_DIR)): Makefile $(call reconfigure,$(TEST_DIR)) | setup
	cmake $(call generator,$(TEST_DIR)) -S . -B $(TEST_DIR) -DCMAKE_BUILD_TYPE=Debug \
		-DVARN_SANITIZE=ON -DVARN_TESTS=ON \
		-DVARN_BENCH=ON
	@touch $@

# What CI runs: check, then every libFuzzer target for FUZZ_SECONDS.
test: check
	@$(MAKE) --no-print-directory fuzz

# libFuzzer targets (clang, sanitizers), JOBS at once, each for FUZZ_SECONDS.
fuzz: setup
	JOBS=$(JOBS) scripts/fuzz.sh $(FUZZ_SECONDS)

# The optimised programs only; the benchmarks share the folder but are built by `make bench`.
release: setup $(call configured,$(RELEASE_DIR))
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target $(PROGRAMS)

$(call configured,$(RELEASE_DIR)): Makefile $(call reconfigure,$(RELEASE_DIR)) | setup
	cmake $(call generator,$(RELEASE_DIR)) -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release \
		-DVARN_TESTS=OFF -DVARN_BENCH=ON \
		-DVARN_STATIC_DEPS=ON
	@touch $@

bench: release
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target varn-benchmarks
	scripts/bench.sh $(RELEASE_DIR)

# varn-mcp on the default data root; the build's output goes to stderr, so stdout carries
# only protocol messages.
run:
	@$(MAKE) --no-print-directory release >&2
	@exec $(RELEASE_DIR)/cli/varn-mcp

# clang-tidy over the library and program sources; see scripts/lint.sh.
lint: setup
	JOBS=$(JOBS) scripts/lint.sh

clean:
	rm -rf build

format:
	git ls-files '*.h' '*.cpp' | xargs clang-format-14 -i

# The include graph and the tree's rules that no compiler checks (scripts/check-layering.py),
# after a planted violation of each rule has been seen to fail (scripts/test-check-layering.py).
layering-check:
	python3 scripts/test-check-layering.py
	python3 scripts/check-layering.py

# Every tracked source as clang-format-14 would write it.
format-check:
	git ls-files -z '*.h' '*.cpp' | xargs -0 clang-format-14 --dry-run --Werror
