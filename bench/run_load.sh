#!/usr/bin/env bash
# The load part of `make bench`: a fresh demo database in a temporary program
# directory, korvexd started headless on free loopback ports, then korvex-load
# (which connects an emulator world) with the daemon's pid and start-up time:
# the closed-loop and paced phases, then a login wave of LOAD_WAVE clients
# (default 2000, 0 skips it) with each request LOAD_WAVE_RTT_MS (default 100)
# away, LOAD_WAVE_RUNS times (default 5) on an idle host and as many with one
# CPU-bound process beside the daemon, then a closed loop under `strace -c` for the system calls per full
# dialogue (LOAD_SYSCALLS=0 skips it).
# Usage: bench/run_load.sh BUILD_DIR [extra korvex-load options for the first run]
# With LOAD_PROFILE=FILE set, `perf record -g` samples the daemon during the run into FILE;
# with LOAD_STRACE=FILE, `strace -c -f` counts its system calls into FILE.
# With LOAD_METRICS=1 the daemon's metrics endpoint is on and scraped once a second
# during the run; the figures of a last scrape are printed after it.
# LOAD_DB=postgresql runs the daemon on PostgreSQL over ODBC: a throw-away cluster
# made as CI makes it (.ci/postgres-setup), in the program directory, with fsync on.
# LOAD_DB=mariadb runs it on MariaDB through the native engine: a throw-away server made
# as CI makes it (.ci/mariadb-setup), in the program directory, flushing at each commit.
# LOAD_PASSWORDS=argon2id stores the accounts' passwords as argon2id at the default
# cost ([password] Argon2id=1) and has korvex-load measure against the hash.
# LOAD_DAEMON=PATH runs another korvexd (an older build, for a before/after) under the same load.
# Two runs, each opt-in, after the others (the lock phase on PostgreSQL only):
# LOAD_DB_LOCK=1 adds a lock phase (korvex-load --lock-command): 15 clients run handshakes
# only beside 5 that log in, for 15 s, while a psql session holds LOCK TABLE user_auth,
# user_account IN ACCESS EXCLUSIVE MODE from 5 s in, for 5 s. A handshake needs no table:
# its rate during the lock against before, and its failures, are the rows.
# LOAD_DB_RTT_MS=N runs a closed loop of full dialogues on a fresh daemon straight to the
# database, then on another whose connection string goes through bench/latency_relay.py,
# which holds each chunk N/2 ms each way (these kernels have no netem); the row is the
# ratio of the two login rates. On PostgreSQL it runs on psqlODBC and then on the native
# engine (libpq), each with its ratio row; on MariaDB on its native engine, with its own
# rows. The round trip of `SELECT 1` both ways is measured too (PostgreSQL).
set -euo pipefail

build=$(cd "${1:?usage: run_load.sh BUILD_DIR [korvex-load options]}" && pwd)
shift
clients=${LOAD_CLIENTS:-55}
wave=${LOAD_WAVE:-2000}
wave_rtt=${LOAD_WAVE_RTT_MS:-100}
wave_runs=${LOAD_WAVE_RUNS:-5}
if ! [[ "$wave_runs" =~ ^[0-9]+$ ]] || [ "$wave_runs" -lt 1 ] || [ "$wave_runs" -gt 50 ]; then
  echo "LOAD_WAVE_RUNS: a count from 1 to 50, not $wave_runs" >&2
  exit 2
fi
accounts=$((clients > wave ? clients : wave))
password=Bench7pw
engine=${LOAD_DB:-sqlite}
korvexd=${LOAD_DAEMON:-$build/korvexd}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
dir=$(mktemp -d "${TMPDIR:-/tmp}/korvex-bench.XXXXXX")
chmod 755 "$dir"  # the cluster inside runs as the postgres user
daemon=""
scraper=""
relay=""
neighbour=""
pg() { KORVEX_PG_DIR="$dir/pg" KORVEX_PG_FSYNC=on "$source_dir/.ci/postgres-setup" "$@"; }
maria() { KORVEX_MARIADB_DIR="$dir/mariadb" KORVEX_MARIADB_DURABLE=1 "$source_dir/.ci/mariadb-setup" "$@"; }
cleanup() {
  if [ -n "$neighbour" ]; then kill "$neighbour" 2>/dev/null && wait "$neighbour" 2>/dev/null || true; fi
  if [ -n "$scraper" ]; then kill "$scraper" 2>/dev/null && wait "$scraper" 2>/dev/null || true; fi
  if [ -n "$daemon" ]; then kill "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null || true; fi
  if [ -n "$relay" ]; then kill "$relay" 2>/dev/null && wait "$relay" 2>/dev/null || true; fi
  if [ "$engine" = postgresql ]; then pg stop || true; fi
  if [ "$engine" = mariadb ]; then maria stop || true; fi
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
  mariadb)
    maria_env=$(maria)
    eval "$maria_env"
    maria sql <"$source_dir/schema/mariadb.sql"
    db_ini=$(printf '[db]\nEngine=mariadb\nConnectionString=%s\n' "$KORVEX_MARIADB")
    printf '%s\n%s\n' "$db_ini" "$password_ini" >"$dir/Korvex.ini"
    "$build/korvexctl" --dir "$dir" world add 1 Demo 127.0.0.1 >/dev/null
    ;;
  *)
    echo "LOAD_DB: sqlite, postgresql or mariadb, not $engine" >&2
    exit 2
    ;;
esac
db_lock=${LOAD_DB_LOCK:-0}
db_rtt=${LOAD_DB_RTT_MS:-0}
if { [ "$engine" != postgresql ] && [ "$db_lock" != 0 ]; } || { [ "$engine" = sqlite ] && [ "$db_rtt" != 0 ]; }; then
  echo "LOAD_DB_LOCK needs LOAD_DB=postgresql, LOAD_DB_RTT_MS a database server" >&2
  exit 2
fi
if ! [[ "$db_rtt" =~ ^[0-9]+$ ]] || [ "$db_rtt" -gt 1000 ]; then
  echo "LOAD_DB_RTT_MS: milliseconds from 0 to 1000, not $db_rtt" >&2
  exit 2
fi
# One account through korvexctl (its password form), the others copied from it in one statement.
printf '%s\n' "$password" | "$build/korvexctl" --dir "$dir" account add load1 >/dev/null
if [ "$accounts" -gt 1 ]; then
  name="'load' || n"
  if [ "$engine" = mariadb ]; then name="CONCAT('load', n)"; fi
  copy_accounts="
INSERT INTO user_auth (account, password, md5password, pwhash)
  SELECT $name, a.password, a.md5password, a.pwhash FROM numbers, user_auth a WHERE a.account = 'load1';
INSERT INTO user_account (account) SELECT $name FROM numbers;"
  case "$engine" in
    sqlite)
      sqlite3 "$dir/korvex.db" "CREATE TEMP TABLE numbers AS WITH RECURSIVE s(n) AS (SELECT 2 UNION ALL SELECT n + 1 FROM s WHERE n < $accounts) SELECT n FROM s; BEGIN; $copy_accounts COMMIT;"
      ;;
    postgresql)
      printf 'CREATE TEMP TABLE numbers AS SELECT generate_series(2, %s) AS n;\nBEGIN;%s\nCOMMIT;\n' "$accounts" "$copy_accounts" | pg psql >/dev/null
      ;;
    mariadb)
      # The sequence engine's table seq_2_to_N: MariaDB bounds a recursive query at 1000 rows.
      printf 'CREATE TEMPORARY TABLE numbers AS SELECT seq AS n FROM seq_2_to_%s;\nBEGIN;%s\nCOMMIT;\n' \
        "$accounts" "$copy_accounts" | maria sql >/dev/null
      ;;
  esac
fi
# Starts korvexd with $db_ini on new ports and waits until it listens; sets
# daemon, world_port, client_port, startup_ms and load (korvex-load's common options).
# A port can be taken between the check and the daemon's bind: then new ports, up to three times.
start_daemon() {
  local ready=""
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
    "$korvexd" --dir "$dir" --headless >"$dir/daemon.out" 2>&1 &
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
  load=("$build/korvex-load" --port "$client_port" --world-port "$world_port" --password "$password" --pid "$daemon")
}
stop_daemon() {
  kill "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null || true
  daemon=""
}
start_daemon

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
"${load[@]}" --clients "$clients" --count 2000 --paced-share 0.5 --seconds 60 --startup-ms "$startup_ms" "${load_args[@]}" "$@" || status=$?
if [ -n "$perf_pid" ]; then kill -INT "$perf_pid" && wait "$perf_pid" || true; fi
if [ -n "$strace_pid" ]; then kill -INT "$strace_pid" && wait "$strace_pid" || true; fi

# The wave LOAD_WAVE_RUNS times; after each run's own report, one summary row
# per run and the count of runs without a busy refusal. $1 names the setting.
run_waves() {
  local label=$1 clean=0 run out refused no_wait distant
  local rows=()
  for run in $(seq 1 "$wave_runs"); do
    echo "== the login wave ($label), run $run of $wave_runs, load average $(cut -d' ' -f1-3 /proc/loadavg)"
    out="$dir/wave-run.txt"
    "${load[@]}" --wave "$wave" --rtt-ms "$wave_rtt" --wave-spread-ms 1000 --timeout-ms 30000 >"$out" || status=$?
    cat "$out"
    refused=$(sed -n 's/^  wave busy refusals (both waves) *\([0-9]*\).*/\1/p' "$out")
    no_wait=$(sed -n 's/^  wave time, no wait (s) *\([0-9.]*\).*/\1/p' "$out")
    distant=$(sed -n "s/^  wave time, --rtt-ms $wave_rtt (s) *\([0-9.]*\).*/\1/p" "$out")
    if [ "${refused:-x}" = 0 ]; then clean=$((clean + 1)); fi
    rows+=("$(printf '  %-44s %14s' "wave run $run ($label): busy / s / no wait s" "${refused:-?} / ${distant:-?} / ${no_wait:-?}")")
  done
  echo "== Summary of the waves ($label, $wave_runs runs of $wave clients at $wave_rtt ms)"
  printf '%s\n' "${rows[@]}"
  verdict=$([ "$clean" = "$wave_runs" ] && echo met || echo "NOT met")
  printf '  %-44s %14s   %-12s %s\n' "wave runs without a busy refusal ($label)" "$clean/$wave_runs" "$wave_runs/$wave_runs" "$verdict"
}

if [ "$wave" -gt 0 ]; then
  run_waves idle
  # One CPU-bound process beside the daemon, as on a host that runs other
  # things too; bounded in time, and killed after the runs.
  timeout 600 bash -c 'while :; do :; done' &
  neighbour=$!
  run_waves "one busy neighbour"
  kill "$neighbour" 2>/dev/null && wait "$neighbour" 2>/dev/null || true
  neighbour=""
fi

# System calls per full dialogue: a closed loop of full dialogues alone, counted by strace.
if [ "${LOAD_SYSCALLS:-1}" = 1 ]; then
  if command -v strace >/dev/null; then
    strace -c -f -p "$daemon" -o "$dir/syscalls.txt" 2>/dev/null &
    counter=$!
    sleep 0.5  # attached before the first dialogue
    "${load[@]}" --clients "$clients" --count 2000 --handshake-count 0 --paced-share 0 --seconds 120 >"$dir/syscalls-run.txt" || status=$?
    kill -INT "$counter" && wait "$counter" || true
    calls=$(awk '$NF == "total" { print $4 }' "$dir/syscalls.txt")
    dialogues=$(sed -n 's/^== full dialogue.*: \([0-9]*\) completed, \([0-9]*\) refused as asked.*/\1 \2/p' "$dir/syscalls-run.txt" | awk '{ print $1 + $2 }')
    echo "== system calls of the daemon over $dialogues full dialogues (strace -c -f, closed loop of $clients clients)"
    sed 's/^/   /' "$dir/syscalls.txt"
    if [ -n "$calls" ] && [ "${dialogues:-0}" -gt 0 ]; then
      per=$(awk -v c="$calls" -v d="$dialogues" 'BEGIN { printf "%.1f", c / d }')
      verdict=$(awk -v p="$per" 'BEGIN { print (p <= 13 ? "met" : "NOT met") }')
      printf '  %-44s %14s   %-12s %s\n' "system calls per full dialogue" "$per" "<= 13" "$verdict"
    fi
  else
    echo "== strace is not installed: no count of system calls"
  fi
fi
if [ -n "$scraper" ]; then
  kill "$scraper" 2>/dev/null && wait "$scraper" 2>/dev/null || true
  scraper=""
  echo "== the daemon's own count after the run (/metrics):"
  curl -s --max-time 5 "http://127.0.0.1:$metrics_port/metrics" |
    grep -E '^korvex_(logins_total|play_grants_total|client_connections_total|refused_connections_total|login_dialogue_seconds_count)' |
    grep -v ' 0$' | sed 's/^/   /'
fi

# The account tables locked by an operator's session while clients handshake and log in.
if [ "$db_lock" != 0 ]; then
  echo "== lock phase: psql holds the account tables for 5 s, load average $(cut -d' ' -f1-3 /proc/loadavg)"
  printf 'BEGIN;\nLOCK TABLE user_auth, user_account IN ACCESS EXCLUSIVE MODE;\nSELECT pg_sleep(5);\nCOMMIT;\n' >"$dir/lock.sql"
  lock_command="KORVEX_PG_DIR='$dir/pg' '$source_dir/.ci/postgres-setup' psql <'$dir/lock.sql'"
  "${load[@]}" --clients 20 --beside-clients 15 --lock-command "$lock_command" --lock-after 5 \
    --lock-phase-seconds 15 || status=$?
fi

# The same closed loop straight to the database and then N ms of round trip away from it.
if [ "$db_rtt" -gt 0 ]; then
  if [ "$engine" = postgresql ]; then
    pgbin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)
    server_port=$(sed -n 's/.*;PORT=\([0-9]*\);.*/\1/p' <<<"$KORVEX_PG_ODBC")
    pg_password=$(sed -n 's/.*;PWD=\([^;]*\).*/\1/p' <<<"$KORVEX_PG_ODBC")
  else
    server_port=$(sed -n 's/.*;port=\([0-9]*\);.*/\1/p' <<<"$KORVEX_MARIADB")
  fi
  # The median time of `SELECT 1` over TCP to PORT, in milliseconds (psql's \timing).
  select_ms() {
    for _ in $(seq 1 50); do echo 'SELECT 1;'; done |
      PGPASSWORD="$pg_password" timeout 60 "$pgbin/psql" -h 127.0.0.1 -p "$1" -U korvex -d korvex_test -q -t \
        -v ON_ERROR_STOP=1 -c '\timing on' -f - 2>/dev/null |
      sed -n 's/^Time: \([0-9.]*\) ms.*/\1/p' | sort -n | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }'
  }
  # A closed loop of full dialogues on the daemon now running, its report
  # shown; sets closed_rate to its logins/s over the whole phase.
  closed_loop() {
    "${load[@]}" --clients "$clients" --count 2000 --handshake-count 0 --paced-share 0 --seconds 120 >"$1" || status=$?
    sed 's/^/   /' "$1"
    closed_rate=$(sed -n 's/^  full-dialogue logins\/s (whole phase) *\([0-9.]*\).*/\1/p' "$1")
  }
  hold_ms=$(awk -v r="$db_rtt" 'BEGIN { print r / 2 }')
  python3 "$source_dir/bench/latency_relay.py" 0 "$server_port" "$hold_ms" "$dir/relay.port" &
  relay=$!
  for _ in $(seq 1 500); do [ -s "$dir/relay.port" ] && break; sleep 0.01; done
  if [ ! -s "$dir/relay.port" ]; then
    echo "latency_relay.py did not start listening within 5 s" >&2
    exit 2
  fi
  relay_port=$(cat "$dir/relay.port")
  # The closed loop on a fresh daemon over [db] $2 straight, then on another
  # over $3 (the same through the relay); sets direct_rate and relay_rate.
  straight_and_relayed() {
    echo "== $1: closed loop straight to the database, load average $(cut -d' ' -f1-3 /proc/loadavg)"
    stop_daemon
    db_ini=$2
    start_daemon
    closed_loop "$dir/$1-direct-run.txt"
    direct_rate=$closed_rate
    echo "== $1: closed loop with the database $db_rtt ms away (latency_relay.py on port $relay_port), load average $(cut -d' ' -f1-3 /proc/loadavg)"
    stop_daemon
    db_ini=$3
    start_daemon
    closed_loop "$dir/$1-relay-run.txt"
    relay_rate=$closed_rate
  }
  # The ratio row of two rates with its target (>= 0.7, goal 0.9).
  ratio_row() {
    if [ -n "$2" ] && [ -n "$3" ]; then
      ratio=$(awk -v a="$3" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
      verdict=$(awk -v r="$ratio" 'BEGIN { print (r >= 0.9 ? "met (goal too)" : r >= 0.7 ? "met" : "NOT met") }')
      printf '  %-44s %14s   %-12s %s\n' "$1" "$ratio" ">= 0.70/0.90" "$verdict"
    fi
  }
  if [ "$engine" = mariadb ]; then
    straight_and_relayed mariadb "$db_ini" "${db_ini//;port=$server_port;/;port=$relay_port;}"
    echo "== Summary (MariaDB $db_rtt ms away, fresh daemons, closed loop of $clients clients; native engine)"
    printf '  %-44s %14s   %-12s %s\n' "figure" "value" "target" ""
    printf '  %-44s %14s\n' "mariadb: logins/s straight to the database" "${direct_rate:-?}"
    printf '  %-44s %14s\n' "mariadb: logins/s with $db_rtt ms to the database" "${relay_rate:-?}"
    ratio_row "mariadb: $db_rtt ms : straight" "$direct_rate" "$relay_rate"
    echo "   load average after the run: $(cut -d' ' -f1-3 /proc/loadavg)"
    exit "$status"
  fi
  pg_port=$server_port
  odbc_ini=$db_ini
  straight_and_relayed odbc "$odbc_ini" "${odbc_ini//;PORT=$pg_port;/;PORT=$relay_port;}"
  odbc_direct=$direct_rate odbc_relay=$relay_rate
  native_ini=$(printf '[db]\nEngine=postgresql\nConnectionString=%s\n' "$KORVEX_PG_CONNINFO")
  straight_and_relayed native "$native_ini" "${native_ini//port=$pg_port /port=$relay_port }"
  native_direct=$direct_rate native_relay=$relay_rate
  direct_ms=$(select_ms "$pg_port")
  relay_ms=$(select_ms "$relay_port")
  echo "== Summary (the database $db_rtt ms away, fresh daemons, closed loop of $clients clients; ODBC, then libpq)"
  printf '  %-44s %14s   %-12s %s\n' "figure" "value" "target" ""
  printf '  %-44s %14s\n' "SELECT 1 round trip, straight / relayed (ms)" "${direct_ms:-?} / ${relay_ms:-?}"
  printf '  %-44s %14s\n' "logins/s straight to the database" "${odbc_direct:-?}"
  printf '  %-44s %14s\n' "logins/s with $db_rtt ms to the database" "${odbc_relay:-?}"
  ratio_row "logins/s with $db_rtt ms to the database : without" "$odbc_direct" "$odbc_relay"
  printf '  %-44s %14s\n' "native: logins/s straight to the database" "${native_direct:-?}"
  printf '  %-44s %14s\n' "native: logins/s with $db_rtt ms to the database" "${native_relay:-?}"
  ratio_row "native: $db_rtt ms : straight" "$native_direct" "$native_relay"
fi
echo "   load average after the run: $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$status"
