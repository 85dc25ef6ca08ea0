# Shared by the test scripts (sourced): progress notes, and running a step
# with its results counted into the scripts' `passed` and `failed` totals.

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

# count_totals LOG: adds the line "N passed, N failed" that a script of ours
# ended LOG with to the totals (one failure when there is none); succeeds
# when nothing failed.
count_totals() {
  local line
  line=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$1" | tail -n 1)
  if [ -z "$line" ]; then
    failed=$((failed + 1))
    return 1
  fi
  passed=$((passed + $(cut -d' ' -f1 <<<"$line")))
  failed=$((failed + $(cut -d' ' -f3 <<<"$line")))
  [ "$(cut -d' ' -f3 <<<"$line")" -eq 0 ]
}

# run_counted WHAT LOG TAIL COUNT SHOW COMMAND...: runs COMMAND with its
# output into LOG and adds what it ran to the totals, as COUNT says: "one"
# (one test, passed when COMMAND succeeds), "ctest" (the programs CTest ran)
# or "totals" (the line "N passed, N failed" COMMAND ends with). SHOW "." shows
# the output as it comes; otherwise, when all passed, the lines of LOG that
# match the extended regular expression SHOW are printed ("" none), each after
# $SHOW_AS. On a failure it says "WHAT FAILED" with the last TAIL lines of LOG.
# Succeeds when all passed.
run_counted() {
  local what=$1 log=$2 lines=$3 count=$4 show=$5 rc status=0
  shift 5
  if [ "$show" = . ]; then
    "$@" 2>&1 | tee "$log"
    rc=${PIPESTATUS[0]}
  else
    "$@" >"$log" 2>&1
    rc=$?
  fi
  case $count in
    one)
      if [ "$rc" -eq 0 ]; then
        passed=$((passed + 1))
      else
        failed=$((failed + 1))
        status=1
      fi
      ;;
    ctest) count_ctest "$log" "$rc" || status=1 ;;
    totals) count_totals "$log" || status=1 ;;
  esac
  if [ "$status" -eq 0 ]; then
    if [ -n "$show" ] && [ "$show" != . ]; then grep -E "$show" "$log" | sed "s/^/${SHOW_AS:-}/"; fi
  else
    note "$what FAILED"
    if [ "$lines" -gt 0 ]; then tail -n "$lines" "$log" >&2; fi
  fi
  return "$status"
}
