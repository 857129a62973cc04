BUILD_DIR ?= build
EXAMPLE ?= examples/simple.tarvik

.PHONY: deps build test run clean

deps:
	@bash scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja >/dev/null
	@cmake --build $(BUILD_DIR)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j$$(nproc)

run: build
	@$(BUILD_DIR)/tarvik $(EXAMPLE)

clean:
	@rm -rf $(BUILD_DIR)
