# make run:  install what the proxy needs, build the vqproxy daemon alone (a proxy-only
#            build in build-proxy/), run it in the foreground
# make test: install what is missing, build, run every test
# make demo: the sample operator (stream origin, sample middleware page) and vqplayer in a window
BUILD       ?= build
PROXY_BUILD ?= build-proxy
JOBS        ?= $(shell nproc)
# Extra configure options, e.g. CMAKE_ARGS=-DVQ_WERROR=ON (CI)
CMAKE_ARGS  ?=

.PHONY: all deps build run test demo clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

run:
	@scripts/install-deps --proxy
	cmake -S . -B $(PROXY_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVQ_PROXY_ONLY=ON $(CMAKE_ARGS)
	cmake --build $(PROXY_BUILD) -j $(JOBS) --target vqproxy_daemon
	$(PROXY_BUILD)/bin/vqproxy

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: build
	scripts/demo $(BUILD)

clean:
	rm -rf $(BUILD) $(PROXY_BUILD)
