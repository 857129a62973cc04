BUILD_DIR ?= build
SANITIZE_BUILD_DIR ?= build-asan
EXAMPLE ?= examples/simple.tarvik

.PHONY: deps build test test-asan run clean

deps:
	@bash scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja >/dev/null
	@cmake --build $(BUILD_DIR)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j$$(nproc)

# The whole suite built with the address and undefined-behaviour sanitizers,
# which also turns the block pools off.
test-asan: deps
	@cmake -S . -B $(SANITIZE_BUILD_DIR) -G Ninja -DTARVIK_SANITIZE=address,undefined >/dev/null
	@cmake --build $(SANITIZE_BUILD_DIR)
	@cd $(SANITIZE_BUILD_DIR) && ctest --output-on-failure -j$$(nproc)

run: build
	@$(BUILD_DIR)/tarvik $(EXAMPLE)

clean:
	@rm -rf $(BUILD_DIR) $(SANITIZE_BUILD_DIR)
