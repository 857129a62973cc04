BUILD_DIR ?= build
SANITIZE_BUILD_DIR ?= build-asan
EXAMPLE ?= examples/simple.tarvik
# The bound of `make run`; when empty, the bound of the example's file.
BOUND ?=
# The number of parallel build and test jobs of `make run`, `make test` and
# `make test-asan`; when empty, as many as the machine has cores.
JOBS ?=
BUILD_JOBS = $(if $(JOBS),-j $(JOBS))
TEST_JOBS = $(if $(JOBS),$(JOBS),$$(nproc))

.PHONY: deps configure build test test-asan run clean

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) $(BUILD_JOBS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j$(TEST_JOBS)

# Builds the command alone: compiling the test suite would take most of the
# time of a first run.
run: configure
	@cmake --build $(BUILD_DIR) --target tarvik $(BUILD_JOBS)
	@$(BUILD_DIR)/tarvik $(EXAMPLE) $(BOUND)

# The whole suite built with the address and undefined-behaviour sanitizers,
# which also turns the block pools off.
test-asan: deps
	@cmake -S . -B $(SANITIZE_BUILD_DIR) -G Ninja -DTARVIK_SANITIZE=address,undefined >/dev/null
	@cmake --build $(SANITIZE_BUILD_DIR) $(BUILD_JOBS)
	@cd $(SANITIZE_BUILD_DIR) && ctest --output-on-failure -j$(TEST_JOBS)

clean:
	@rm -rf $(BUILD_DIR) $(SANITIZE_BUILD_DIR) build-run
