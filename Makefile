# Front door for building, running and testing Korvex. Every target installs
# what is missing first (Debian 12, as root), so a fresh machine needs nothing else.

BUILD      ?= build
export CCACHE_BASEDIR ?= $(abspath $(CURDIR)/..)
# Builds of the same sources in other folders share cache entries.
export CCACHE_NOHASHDIR ?= 1
JOBS       ?= $(shell nproc)
# The build packagers make; warnings are errors in every build of these targets.
BUILD_TYPE ?= Release
CMAKE_ARGS ?=
CTEST_ARGS ?=

APT_PACKAGES := build-essential cmake ninja-build pkg-config ccache clang-14 libclang-rt-14-dev \
  libssl-dev libsqlite3-dev sqlite3 zlib1g-dev unixodbc-dev odbc-postgresql tdsodbc libpq-dev \
  libinih-dev libcli11-dev libfmt-dev libgtest-dev libgmock-dev libbenchmark-dev \
  libncurses-dev libgcrypt20-dev nettle-dev tmux postgresql libmariadb-dev mariadb-server \
  libmicrohttpd-dev libsystemd-dev libsodium-dev prometheus curl strace debhelper systemd

.PHONY: deps build run test asan tsan bench failover fuzz deb clean

# Some packages bring a service along (prometheus, for promtool; postgresql):
# while they install, a policy-rc.d that forbids every start keeps them from
# starting or listening here, unless the machine already has a policy of its own.
deps:
	@missing=$$(for p in $(APT_PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "installing: $$missing"; \
	  policy=""; \
	  if [ ! -e /usr/sbin/policy-rc.d ]; then printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d; chmod 755 /usr/sbin/policy-rc.d; policy=1; fi; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; status=$$?; \
	  if [ -n "$$policy" ]; then rm -f /usr/sbin/policy-rc.d; fi; \
	  exit $$status; \
	fi

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DKORVEX_WERROR=ON $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

# Builds, creates the demo database (world 1 and the account demo) beside the
# daemon when there is none, and starts the daemon with a simulated world
# server beside it (its lines go to $(BUILD)/world-sim.log); the simulator goes
# when the daemon does.
run: build
	@[ -f $(BUILD)/korvex.db ] || $(BUILD)/korvexctl --dir $(BUILD) init-db --demo
	@$(BUILD)/korvex-world-sim --dir $(BUILD) >$(BUILD)/world-sim.log 2>&1 & sim=$$!; \
	  $(BUILD)/korvexd --dir $(BUILD); status=$$?; \
	  kill $$sim 2>/dev/null; wait $$sim 2>/dev/null; exit $$status

# The whole suite, the database tests included: tests/run-suite starts the
# throw-away servers they need (unless the caller runs them), runs ctest and
# stops them, then names each skipped test with its reason.
test: build
	tests/run-suite $(BUILD) -j $(JOBS) $(CTEST_ARGS)

asan:
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp $(MAKE) test BUILD=build-asan CMAKE_ARGS="-DKORVEX_SANITIZE=address -DCMAKE_BUILD_TYPE=Debug -DKORVEX_WERROR=OFF"

tsan:
	$(MAKE) test BUILD=build-tsan CMAKE_ARGS="-DKORVEX_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug -DKORVEX_WERROR=OFF -DKORVEX_BENCH=OFF" CTEST_ARGS="-L 'base|net|guard|daemon|e2e|db|login'"

# libFuzzer targets (clang-14, ASan + UBSan), each run for FUZZ_SECONDS.
FUZZ_SECONDS ?= 60
fuzz: deps
	cmake -S . -B build-fuzz -G Ninja -DKORVEX_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEX_WERROR=ON \
	  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 $(CMAKE_ARGS)
	cmake --build build-fuzz -j $(JOBS)
	fuzz/run.sh build-fuzz $(FUZZ_SECONDS)

# A standby pair's failover times (bench/failover.sh): kill -9, SIGSTOP, a
# frozen database link, a shut-down with the lock's backend stopped, each run
# FAILOVER_RUNS times on throw-away PostgreSQL clusters; not part of `make test`.
failover: build
	bench/failover.sh $(BUILD)

# Micro-benchmarks, then a short load run against a fresh daemon (bench/run_load.sh;
# LOAD_ARGS go to korvex-load, e.g. LOAD_ARGS="--count 5000 --guard"), then one
# with the passwords stored as argon2id, whose bound is the hash, then one on a
# throw-away PostgreSQL cluster with its account tables locked for 5 s mid-run and
# with the database 2 ms away (skipped where no PostgreSQL server is installed), then
# the same closed loop, 2 ms ratio and one login wave on a throw-away MariaDB server.
LOAD_ARGS ?=
bench: build
	$(BUILD)/korvex_bench
	bench/run_load.sh $(BUILD) $(LOAD_ARGS)
	LOAD_PASSWORDS=argon2id LOAD_WAVE=0 LOAD_SYSCALLS=0 bench/run_load.sh $(BUILD) --count 600 --paced-share 0 $(LOAD_ARGS)
	if ls /usr/lib/postgresql/*/bin/initdb >/dev/null 2>&1; then \
	  LOAD_DB=postgresql LOAD_DB_LOCK=1 LOAD_DB_RTT_MS=2 LOAD_WAVE=0 LOAD_SYSCALLS=0 bench/run_load.sh $(BUILD) --paced-share 0 $(LOAD_ARGS); \
	else echo "no PostgreSQL server installed: the database's rows are skipped"; fi
	if command -v mariadbd >/dev/null 2>&1; then \
	  LOAD_DB=mariadb LOAD_DB_RTT_MS=2 LOAD_WAVE_RUNS=1 LOAD_SYSCALLS=0 bench/run_load.sh $(BUILD) --paced-share 0 $(LOAD_ARGS); \
	else echo "no MariaDB server installed: its rows are skipped"; fi

# The Debian package (debian/, with Debian's build flags, in obj-*/):
# $(BUILD)/korvex_VERSION_ARCH.deb and the debug symbols korvex-dbgsym_*.deb.
# debhelper gives the build a home of its own: ccache is told where its cache is.
deb: deps
	mkdir -p $(BUILD)
	CCACHE_DIR=$${CCACHE_DIR:-$$HOME/.cache/ccache} KORVEX_DEB_DIR=$(abspath $(BUILD)) \
	  dpkg-buildpackage -b -uc -us -j$(JOBS) \
	  --changes-file=$(abspath $(BUILD))/korvex.changes --buildinfo-file=$(abspath $(BUILD))/korvex.buildinfo \
	  --changes-option=-u$(abspath $(BUILD)) --buildinfo-option=-u$(abspath $(BUILD))

clean:
	rm -rf build build-asan build-tsan build-fuzz obj-* debian/.debhelper debian/korvex debian/korvex-dbgsym \
	  debian/debhelper-build-stamp debian/files debian/*.substvars debian/*.debhelper
