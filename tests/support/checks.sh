# Sourced by the test scripts: fail counts a failed check and says which; finish ends the script
# with the count, failing when any check failed.
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
finish() {
  echo "$failures failed"
  [ "$failures" -eq 0 ]
}
