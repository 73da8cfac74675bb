# make run:  install what is missing, build the vqproxy daemon alone, run it in the foreground
# make test: install what is missing, build, run every test
# make demo: the sample operator (stream origin, sample middleware page) and vqplayer in a window
BUILD ?= build
JOBS  ?= $(shell nproc)

.PHONY: all deps build run test demo clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

run: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS) --target vqproxy_daemon
	$(BUILD)/bin/vqproxy

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: build
	scripts/demo $(BUILD)

clean:
	rm -rf $(BUILD)
