#!/usr/bin/env bash
# scripts/run's configure decision, in a temporary tree holding a tiny CMake project: a folder is configured
# only when it has no build files or its cache differs from the run's settings. --dry-run prints the commands
# instead of running them, so nothing is built or started and no display is needed.
set -euo pipefail

scripts=$(cd "$(dirname "$0")/.." && pwd)
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/scripts" "$tree/Resources/BuildConfiguration" "$tree/home"
cp "$scripts/run" "$scripts/settings.sh" "$tree/scripts/"
echo '{"schemaVersion": 1, "models": []}' > "$tree/Resources/BuildConfiguration/PublicCuratedModels.json"
printf 'cmake_minimum_required(VERSION 3.25)\nproject(RunScriptFixture NONE)\n' > "$tree/CMakeLists.txt"

# shellcheck source=scripts/tests/expect.sh
source "$scripts/tests/expect.sh"

dry_run() { output=$(HOME="$tree/home" "$tree/scripts/run" --dry-run "$@" 2>&1); }

# Runs the configure command that the last dry run printed.
configure_as_printed() {
  local command
  command=$(sed -n 's/^+ \(cmake -S .*\)$/\1/p' <<< "$output")
  eval "$command --no-warn-unused-cli" > /dev/null
}

dry_run
expect "a fresh tree is configured" "configuring build/release: it is not configured yet."
configure_as_printed

dry_run
expect "an up-to-date tree is not configured again" "build/release is configured with these settings; not configuring again."
expect_no "an up-to-date tree is not configured again" "+ cmake -S"
expect "an up-to-date tree still builds" "+ cmake --build $tree/build/release"

# Another script configured the same folder with another value.
cmake -S "$tree" -B "$tree/build/release" -DCMAKE_BUILD_TYPE=Debug --no-warn-unused-cli > /dev/null
dry_run
expect "a setting changed elsewhere is configured back" "configuring build/release: CMAKE_BUILD_TYPE changed."
configure_as_printed

# A catalogue curated since the last run is a new setting.
mkdir -p "$tree/build/curated-configuration"
echo '{}' > "$tree/build/curated-configuration/PublicCuratedModels.json"
echo "-DPLOVEN_QWEN4_REVISION=$(printf 'a%.0s' {1..40})" > "$tree/build/curated-configuration/cmake-settings"
dry_run
expect "a curated catalogue is configured" "configuring build/release: PLOVEN_CURATED_CONFIGURATION_DIR changed."
expect "a curated catalogue brings its settings" "-DPLOVEN_QWEN4_REVISION=$(printf 'a%.0s' {1..40})"
configure_as_printed
dry_run
expect "a curated, configured tree is not configured again" "not configuring again."
expect_no "a curated, configured tree is not configured again" "+ cmake -S"

# The offline mode builds a tree of its own, against the local hub.
dry_run --local-hub
expect "the offline mode has its own tree" "configuring build/local-hub: it is not configured yet."
expect "the offline mode names the local hub" "-DPLOVEN_TEST_MODEL_HUB_URL=https://127.0.0.1:8443"
expect "the offline mode trusts the hub's authority" "-DPLOVEN_TEST_MODEL_HUB_CA_FILE=$tree/home/.cache/ploven-local-hub/state/ca.pem"
configure_as_printed
dry_run --local-hub
expect "an up-to-date offline tree is not configured again" "build/local-hub is configured with these settings; not configuring again."

dry_run --no-such-option || true
expect "an unknown option is refused" "unknown option --no-such-option"

finish
