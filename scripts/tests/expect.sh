# shellcheck shell=bash
# Checks for the script tests, sourced: each compares the last command's $output (and $status) and counts
# $passes and $failures; the test ends with finish.
failures=0
passes=0
output=""
status=0

expect() {
  local name=$1 text=$2
  if grep -qF -- "$text" <<< "$output"; then
    passes=$((passes + 1))
  else
    failures=$((failures + 1))
    printf 'FAILED %s: expected "%s" in:\n%s\n' "$name" "$text" "$output"
  fi
}

expect_no() {
  local name=$1 text=$2
  if grep -qF -- "$text" <<< "$output"; then
    failures=$((failures + 1))
    printf 'FAILED %s: did not expect "%s" in:\n%s\n' "$name" "$text" "$output"
  else
    passes=$((passes + 1))
  fi
}

expect_status() {
  local name=$1 wanted=$2
  if [ "$status" = "$wanted" ]; then
    passes=$((passes + 1))
  else
    failures=$((failures + 1))
    printf 'FAILED %s: exit status %s, expected %s:\n%s\n' "$name" "$status" "$wanted" "$output"
  fi
}

finish() {
  echo "$passes passed, $failures failed"
  [ "$failures" -eq 0 ]
}
