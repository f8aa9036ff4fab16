#!/bin/sh
# Failover figures of a standby pair on throw-away PostgreSQL clusters: the
# end-to-end tests that time a takeover, run RUNS times (FAILOVER_RUNS, 5 by
# default), each case's median and worst printed as a table. The tests also
# assert what must hold in every run (no write of the old term lands, the
# stopped daemon does not serve again): their failures are counted per case.
# Needs KORVEX_PG_ODBC (eval "$(.ci/postgres-setup)"). Bounded: every run
# of the six cases is given 5 minutes at most.
set -eu
BUILD=${1:-build}
RUNS=${FAILOVER_RUNS:-5}
if [ -z "${KORVEX_PG_ODBC:-}" ]; then
  echo "failover: KORVEX_PG_ODBC is not set; run: eval \"\$(.ci/postgres-setup)\"" >&2
  exit 2
fi
out=$(mktemp)
trap 'rm -f "$out"' EXIT
filter='StandbyPairE2E.KillingTheActive*:StandbyPairE2E.AFrozenActive*:StandbyPairE2E.AStoppedActive*'
filter="$filter:StandbyPairE2E.AShutDownDuring*:StandbyPairE2E.AHungLockBackend*:StandbyPairE2E.AStoppedActiveNobody*"
status=0
KORVEX_FAILOVER_HANG_S=30 timeout $((RUNS * 300)) "$BUILD/tests/tests_e2e" --gtest_filter="$filter" --gtest_repeat="$RUNS" >"$out" 2>&1 ||
  status=$?

# One row per case: the figure its test prints, and the runs it failed.
row() { # label, the printed line's text before the figure, the test's name
  sed -n "s/^$2 \([0-9.]*\).*/\1/p" "$out" | sort -n | awk -v label="$1" -v failed="$(grep -c "^\[  FAILED  \] StandbyPairE2E.$3 (" "$out" || true)" '
    { v[NR] = $1 }
    END {
      if (NR == 0) { printf "| %-44s | %4d | %8s | %8s | %6d |\n", label, 0, "-", "-", failed; exit }
      median = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf "| %-44s | %4d | %8.2f | %8.2f | %6d |\n", label, NR, median, v[NR], failed
    }'
}
echo "Failover, $RUNS run(s) each (seconds; FenceMs 2000 in the tests, lease = FenceMs + 1 s)"
echo "| case                                         | runs | median   | worst    | failed |"
echo "|----------------------------------------------|------|----------|----------|--------|"
row "kill -9 of the active: first login after" "failover: first login" "KillingTheActive"
row "SIGSTOP of the active 10 s: a login served" "stopped active: the other served a login" "AStoppedActive"
row "link frozen, lock session ended: serves" "frozen link: the other serves" "AFrozenActive"
row "shut-down with the lock's backend stopped" "shut-down with a hung lock question:" "AShutDownDuring"
row "hung lock backend 30 s: a login served" "hung lock backend: the other served a login" "AHungLockBackend"
row "SIGSTOP, nobody took over: serves again" "stopped active, nobody replaced it: it served again" "AStoppedActiveNobody"
echo "Targets: kill -9 <= FenceMs + 1.5 s; SIGSTOP <= lease + FenceMs + 1 s; hung lock backend <= 2 x FenceMs + 2 s."
echo "A failed run of the frozen link means a write of the old term landed or the old active served again."
[ "$status" -eq 0 ] || echo "failover: some runs failed (exit $status); the log: re-run with the filter above" >&2
exit "$status"
