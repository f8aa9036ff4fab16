# Front door for building, running and testing Korvex. Every target installs
# what is missing first (Debian 12, as root), so a fresh machine needs nothing else.

BUILD      ?= build
export CCACHE_BASEDIR ?= $(abspath $(CURDIR)/..)
# Builds of the same sources in other folders share cache entries.
export CCACHE_NOHASHDIR ?= 1
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=
CTEST_ARGS ?=

APT_PACKAGES := build-essential cmake ninja-build pkg-config ccache clang-14 libclang-rt-14-dev \
  libssl-dev libsqlite3-dev sqlite3 zlib1g-dev unixodbc-dev odbc-postgresql tdsodbc \
  libinih-dev libcli11-dev libfmt-dev libgtest-dev libgmock-dev libbenchmark-dev \
  libncurses-dev libgcrypt20-dev nettle-dev tmux postgresql

.PHONY: deps build run test asan tsan bench clean

deps:
	@missing=$$(for p in $(APT_PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "installing: $$missing"; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	fi

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

# Builds, creates the demo database beside the daemon when there is none, and starts it.
run: build
	@[ -f $(BUILD)/korvex.db ] || $(BUILD)/korvexctl --dir $(BUILD) init-db --demo
	$(BUILD)/korvexd --dir $(BUILD)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

asan:
	$(MAKE) test BUILD=build-asan CMAKE_ARGS="-DKORVEX_SANITIZE=address -DCMAKE_BUILD_TYPE=Debug -DKORVEX_WERROR=OFF"

tsan:
	$(MAKE) test BUILD=build-tsan CMAKE_ARGS="-DKORVEX_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug -DKORVEX_WERROR=OFF" CTEST_ARGS="-L 'net|guard|e2e'"

bench: build
	$(BUILD)/korvex_bench

clean:
	rm -rf build build-asan build-tsan
