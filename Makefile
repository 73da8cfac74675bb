# make run:  install what the proxy needs, build the vqproxy daemon alone (a proxy-only
#            build in build-proxy/), run it in the foreground
# make test: install what is missing, build, run every test (LOAD=1: with one spinning
#            process per core beside the tests, as CI runs it: scripts/flaky-run -n 1)
# make demo: the sample operator (stream origin, sample middleware page) and vqplayer in a window
BUILD       ?= build
PROXY_BUILD ?= build-proxy
JOBS        ?= $(shell nproc)
# Extra configure options, e.g. CMAKE_ARGS=-DVQ_WERROR=ON (CI)
CMAKE_ARGS  ?=
# LOAD=1: the tests run on a loaded machine (CI)
LOAD        ?= 0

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
ifeq ($(LOAD),1)
	scripts/flaky-run -n 1 -b $(BUILD) -j $(JOBS)
else
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
endif

demo: build
	scripts/demo $(BUILD)

clean:
	rm -rf $(BUILD) $(PROXY_BUILD)
