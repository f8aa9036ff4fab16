#!/usr/bin/env bash
# The load part of `make bench`: a fresh demo database in a temporary program
# directory, korvexd started headless on free loopback ports, then korvex-load
# (which connects an emulator world) with the daemon's pid and start-up time.
# Usage: bench/run_load.sh BUILD_DIR [extra korvex-load options]
# With LOAD_PROFILE=FILE set, `perf record -g` samples the daemon during the run into FILE;
# with LOAD_STRACE=FILE, `strace -c -f` counts its system calls into FILE.
# With LOAD_METRICS=1 the daemon's metrics endpoint is on and scraped once a second
# during the run; the figures of a last scrape are printed after it.
# LOAD_DB=postgresql runs the daemon on PostgreSQL over ODBC: a throw-away cluster
# made as CI makes it (.ci/postgres-setup), in the program directory, with fsync on.
# LOAD_PASSWORDS=argon2id stores the accounts' passwords as argon2id at the default
# cost ([password] Argon2id=1) and has korvex-load measure against the hash.
set -euo pipefail

build=$(cd "${1:?usage: run_load.sh BUILD_DIR [korvex-load options]}" && pwd)
shift
clients=${LOAD_CLIENTS:-55}
password=Bench7pw
engine=${LOAD_DB:-sqlite}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
dir=$(mktemp -d "${TMPDIR:-/tmp}/korvex-bench.XXXXXX")
chmod 755 "$dir"  # the cluster inside runs as the postgres user
daemon=""
scraper=""
pg() { KORVEX_PG_DIR="$dir/pg" KORVEX_PG_FSYNC=on "$source_dir/.ci/postgres-setup" "$@"; }
cleanup() {
  if [ -n "$scraper" ]; then kill "$scraper" 2>/dev/null && wait "$scraper" 2>/dev/null || true; fi
  if [ -n "$daemon" ]; then kill "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null || true; fi
  if [ "$engine" = postgresql ]; then pg stop || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT

# A port nothing answers on right now.
free_port() {
  local port
  for _ in $(seq 1 100); do
    port=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then echo "$port"; return; fi
  done
  echo "no free port found" >&2
  exit 2
}

db_ini=""
password_ini=""
load_args=()
case "${LOAD_PASSWORDS:-}" in
  "") ;;
  argon2id)
    password_ini=$(printf '[password]\nArgon2id=1\n')
    load_args+=(--argon2id)
    ;;
  *)
    echo "LOAD_PASSWORDS: empty or argon2id, not $LOAD_PASSWORDS" >&2
    exit 2
    ;;
esac
printf '%s\n' "$password_ini" >"$dir/Korvex.ini"  # korvexctl stores the passwords as the daemon will read them
case "$engine" in
  sqlite)
    "$build/korvexctl" --dir "$dir" init-db --demo >/dev/null
    ;;
  postgresql)
    pg_env=$(pg)
    eval "$pg_env"
    pg psql <"$source_dir/schema/postgresql.sql"
    db_ini=$(printf '[db]\nEngine=odbc\nDialect=postgresql\nConnectionString=%s\n' "$KORVEX_PG_ODBC")
    printf '%s\n%s\n' "$db_ini" "$password_ini" >"$dir/Korvex.ini"
    "$build/korvexctl" --dir "$dir" world add 1 Demo 127.0.0.1 >/dev/null
    ;;
  *)
    echo "LOAD_DB: sqlite or postgresql, not $engine" >&2
    exit 2
    ;;
esac
for i in $(seq 1 "$clients"); do
  printf '%s\n' "$password" | "$build/korvexctl" --dir "$dir" account add "load$i" >/dev/null
done
# A port can be taken between the check and the daemon's bind: then new ports, up to three times.
ready=""
for attempt in 1 2 3; do
  world_port=$(free_port)
  client_port=$(free_port)
  while [ "$client_port" = "$world_port" ]; do client_port=$(free_port); done
  printf '[Main]\nListenAddress=127.0.0.1\nServerPort=%s\nServerExPort=%s\n[ZarnJ]\nIP=127.0.0.1\n%s\n%s\n' "$world_port" "$client_port" "$db_ini" "$password_ini" >"$dir/Korvex.ini"
  printf '%b' "${LOAD_INI:-}" >>"$dir/Korvex.ini"  # extra settings, e.g. LOAD_INI='[adv]\nListenBacklog=5\n'
  if [ "${LOAD_METRICS:-0}" = 1 ]; then
    metrics_port=$(free_port)
    printf '[metrics]\nPort=%s\n' "$metrics_port" >>"$dir/Korvex.ini"
  fi
  start=$(date +%s%N)
  "$build/korvexd" --dir "$dir" --headless >"$dir/daemon.out" 2>&1 &
  daemon=$!
  # Start-up to listening, polled every few milliseconds (bounded at 20 s).
  for _ in $(seq 1 4000); do
    if grep -q "ServerEx ready on port $client_port" "$dir/daemon.out"; then ready=$(date +%s%N); break; fi
    if ! kill -0 "$daemon" 2>/dev/null; then break; fi
    sleep 0.005
  done
  [ -n "$ready" ] && break
  kill "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null || true
  daemon=""
  grep -q "address already in use" "$dir/daemon.out" || break
done
if [ -z "$ready" ]; then
  echo "korvexd did not start listening:" >&2
  cat "$dir/daemon.out" >&2
  exit 2
fi
startup_ms=$(((ready - start) / 1000000))

echo "== korvex-load: $clients clients, $engine, ${LOAD_PASSWORDS:-older} password form, load average $(cut -d' ' -f1-3 /proc/loadavg)"
perf_pid=""
if [ -n "${LOAD_PROFILE:-}" ]; then
  perf record -q -g -p "$daemon" -o "$LOAD_PROFILE" >/dev/null 2>&1 &
  perf_pid=$!
fi
if [ "${LOAD_METRICS:-0}" = 1 ]; then
  echo "   metrics endpoint on port $metrics_port, scraped once a second"
  (while :; do curl -s -o /dev/null --max-time 5 "http://127.0.0.1:$metrics_port/metrics"; sleep 1; done) &
  scraper=$!
fi
strace_pid=""
if [ -n "${LOAD_STRACE:-}" ]; then
  strace -c -f -p "$daemon" -o "$LOAD_STRACE" 2>/dev/null &
  strace_pid=$!
  sleep 0.5  # attached before the first dialogue
fi
status=0
"$build/korvex-load" --port "$client_port" --world-port "$world_port" --clients "$clients" --count 2000 --paced-share 0.5 \
  --seconds 60 --password "$password" --pid "$daemon" --startup-ms "$startup_ms" "${load_args[@]}" "$@" || status=$?
if [ -n "$perf_pid" ]; then kill -INT "$perf_pid" && wait "$perf_pid" || true; fi
if [ -n "$strace_pid" ]; then kill -INT "$strace_pid" && wait "$strace_pid" || true; fi
if [ -n "$scraper" ]; then
  kill "$scraper" 2>/dev/null && wait "$scraper" 2>/dev/null || true
  scraper=""
  echo "== the daemon's own count after the run (/metrics):"
  curl -s --max-time 5 "http://127.0.0.1:$metrics_port/metrics" |
    grep -E '^korvex_(logins_total|play_grants_total|client_connections_total|refused_connections_total|login_dialogue_seconds_count)' |
    grep -v ' 0$' | sed 's/^/   /'
fi
echo "   load average after the run: $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$status"
