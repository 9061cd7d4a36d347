# Wraps CMake (Ninja, build folder build/). See README.md.
APP ?= wavefeed
BUILD ?= build
RELEASE_BUILD ?= build-release
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PROGRAMS := wavefeed levelset bitwatch cardscope
# Every folder that make, .ci/run and the scripts build in (scripts/deb.sh: build-deb; .ci/run:
# build-asan, build-tsan, build-tsan-gui; scripts/fuzz.sh: build-fuzz). make clean removes them.
BUILD_FOLDERS := $(BUILD) $(RELEASE_BUILD) build-deb build-asan build-tsan build-tsan-gui build-fuzz

.PHONY: all deps configure build run test bench fuzz stress install screenshots deb deb-check clean

all: build

deps:
	@./scripts/deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@case " $(PROGRAMS) " in *" $(APP) "*) ;; *) \
	  echo "No program called $(APP): choose APP=wavefeed, APP=levelset, APP=bitwatch or APP=cardscope."; \
	  exit 1;; esac
	@if [ ! -x $(BUILD)/bin/$(APP) ]; then \
	  echo "$(APP) is not built yet. Programs built so far:"; \
	  for p in $(PROGRAMS); do [ -x $(BUILD)/bin/$$p ] && echo "  make run APP=$$p"; done; \
	  exit 1; \
	fi
	@./scripts/run.sh $(BUILD)/bin/$(APP)

# A build that holds no test fails the run (--no-tests=error) instead of passing it.
test: build
	@ctest --test-dir $(BUILD) --output-on-failure --no-tests=error --timeout 900 -j $(JOBS)

bench: deps
	@cmake -S . -B $(RELEASE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORLIX_TESTS=OFF >/dev/null
	@cmake --build $(RELEASE_BUILD) -j $(JOBS)
	@./scripts/bench.sh $(RELEASE_BUILD)

stress: build
	@$(BUILD)/bin/stress_wavefeed $(STRESS_ARGS)
	@$(BUILD)/bin/stress_card_kills --rounds $(or $(KILL_ROUNDS),200)

fuzz: deps
	@./scripts/fuzz.sh $(or $(FUZZ_SECONDS),60)

install: build
	@cmake --install $(BUILD) $(if $(PREFIX),--prefix $(PREFIX))

screenshots: build
	@./scripts/screenshots.sh $(BUILD)

# The Debian packages, into build-deb/, checked by lintian.
deb:
	@./scripts/deb.sh build-deb

# Installs the packages into a fresh Debian system (a chroot), runs each program from its menu
# entry's command line, purges them and compares the file listings.
deb-check: deb
	@./scripts/deb-check.sh build-deb

clean:
	rm -rf $(BUILD_FOLDERS)
