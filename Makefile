BUILD_DIR ?= build
SANITIZE_BUILD_DIR ?= build-asan
EXAMPLE ?= examples/simple.tarvik
# The bound of `make run`; when empty, the bound of the example's file.
BOUND ?=

.PHONY: deps configure build test test-asan run clean

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja >/dev/null

build: configure
	@cmake --build $(BUILD_DIR)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j$$(nproc)

# Builds the command alone: compiling the test suite would take most of the
# time of a first run.
run: configure
	@cmake --build $(BUILD_DIR) --target tarvik
	@$(BUILD_DIR)/tarvik $(EXAMPLE) $(BOUND)

# The whole suite built with the address and undefined-behaviour sanitizers,
# which also turns the block pools off.
test-asan: deps
	@cmake -S . -B $(SANITIZE_BUILD_DIR) -G Ninja -DTARVIK_SANITIZE=address,undefined >/dev/null
	@cmake --build $(SANITIZE_BUILD_DIR)
	@cd $(SANITIZE_BUILD_DIR) && ctest --output-on-failure -j$$(nproc)

clean:
	@rm -rf $(BUILD_DIR) $(SANITIZE_BUILD_DIR) build-run
