# The two commands: `make run` and `make test`.
BUILD ?= build
CMAKE_FLAGS ?=

.PHONY: run test deps configure build clean

deps:
	sh scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD)

run: build
	sh scripts/run

test: build
	ctest --test-dir $(BUILD) --output-on-failure

clean:
	rm -rf $(BUILD)
