# Shared by the test scripts (sourced): progress notes and the counting of
# CTest results into the scripts' `passed` and `failed` totals.

note() { printf '== %s\n' "$*" >&2; }

# count_ctest LOG RC: adds the programs CTest ran (its log LOG, exit status RC)
# to the totals; succeeds when every one passed.
count_ctest() {
  local out=$1 rc=$2 total fail
  total=$(sed -nE 's/.*tests failed out of ([0-9]+).*/\1/p' "$out" | tail -n 1)
  fail=$(sed -nE 's/.* ([0-9]+) tests failed out of.*/\1/p' "$out" | tail -n 1)
  if [ -z "$total" ]; then
    if grep -q 'No tests were found' "$out"; then return 0; fi
    failed=$((failed + 1))
    return 1
  fi
  passed=$((passed + total - fail))
  failed=$((failed + fail))
  # CTest failing without a failed program (a set-up error) counts once.
  if [ "$rc" -ne 0 ] && [ "$fail" -eq 0 ]; then failed=$((failed + 1)); fi
  [ "$rc" -eq 0 ]
}
