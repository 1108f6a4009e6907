# shellcheck shell=bash
# The build settings that scripts/run and scripts/test share; sourced by both.

# The compiler cache every clone on this machine shares. Paths below the clone ROOT are hashed relative to it,
# so a fresh clone reuses what another folder compiled; the sanitizer builds' line tables would otherwise hash
# the build folder too.
ploven_compiler_cache() {
  export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ploven-ccache}"
  export CCACHE_BASEDIR="$1"
  export CCACHE_NOHASHDIR=true
  export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"
}

# The optimised build, as the application ships: without debug information, which would make each unit
# compile and link several times slower.
# shellcheck disable=SC2034 # used by the scripts that source this file
ploven_optimised_settings=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -g0" "-DCMAKE_C_FLAGS_RELEASE=-O2 -g0")

# Fixture identities for the pinned model and the reviewed Nemotron checkpoint, so that the tests reach their
# code paths; a product build takes the real values from the curated catalogue's release settings.
# shellcheck disable=SC2034
ploven_fixture_revisions=(-DPLOVEN_QWEN4_REVISION=7c1f0e2d3b4a59687766554433221100ffeeddcc
                          -DPLOVEN_NEMOTRON_REVISION=0123456789abcdef0123456789abcdef01234567)
# The pinned model's digests that go with that revision, for the tests of the files it pins.
# shellcheck disable=SC2034
ploven_fixture_digests=(
  -DPLOVEN_QWEN4_CONFIGURATION_SHA256=7ab488306b16d6ded800aee8a06748de21d4124c7290e0c974466a90e9c1994f
  -DPLOVEN_QWEN4_INDEX_SHA256=6002c43d6d868a22be396952633ca6e40359f831c3e35c5eed136870867ee47e
  -DPLOVEN_QWEN4_FILE_LIST_SHA256=ff5fd9a3ca730b1164b55aa336888b2b38335dd590a0f594ccbd2d257e766ae5)
