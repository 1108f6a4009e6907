#!/usr/bin/env bash
# scripts/check-format over a temporary git checkout whose committed file is not formatted: renaming it passes, and
# a line edited in the renamed file is named alone.
set -euo pipefail

scripts=$(cd "$(dirname "$0")/.." && pwd)
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

# shellcheck source=scripts/tests/expect.sh
source "$scripts/tests/expect.sh"

check() {
  status=0
  output=$("$tree/scripts/check-format" "$base" 2>&1) || status=$?
}

git init -q "$tree"
# The script checks the checkout it lies in.
mkdir -p "$tree/scripts"
cp "$scripts/check-format" "$tree/scripts/"
cp "$scripts/../.clang-format" "$tree/"
mkdir -p "$tree/Old"
printf 'int   spaced(  ) { return 1; }\n\nint second() { return 2; }\n' > "$tree/Old/Unit.cpp"
git -C "$tree" add -A
git -C "$tree" -c user.name=test -c user.email=test commit -q -m base
base=$(git -C "$tree" rev-parse HEAD)

mkdir -p "$tree/New"
git -C "$tree" mv Old/Unit.cpp New/Unit.cpp
check
expect_status "a renamed file's unchanged lines pass" 0
expect "a renamed file's unchanged lines pass" "are formatted"

sed -i 's/^int second() { return 2; }$/int   second(  ) { return 2; }/' "$tree/New/Unit.cpp"
check
expect_status "an edited line of a renamed file fails" 1
expect "an edited line of a renamed file is named" "+int second() { return 2; }"
expect_no "the renamed file's other lines are not" "+int spaced() { return 1; }"

finish
