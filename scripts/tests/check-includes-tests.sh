#!/usr/bin/env bash
# scripts/check-includes over a tiny CMake project in a temporary git checkout: first one whose includes all
# run down linked targets, then the same with an unlinked include, a project header in angle brackets, a test header
# in product code, a folder cycle and a link cycle added.
set -euo pipefail

scripts=$(cd "$(dirname "$0")/.." && pwd)
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

# shellcheck source=scripts/tests/expect.sh
source "$scripts/tests/expect.sh"

write() { mkdir -p "$(dirname "$tree/$1")"; printf '%s\n' "$2" > "$tree/$1"; }

check() {
  git -C "$tree" add -A
  status=0
  output=$("$scripts/check-includes" --source-dir "$tree" 2>&1) || status=$?
}

git init -q "$tree"
write .gitignore 'build/'
write CMakeLists.txt 'cmake_minimum_required(VERSION 3.25)
project(IncludeCheckFixture CXX)
add_library(Low STATIC Mod/Low/Low.cpp)
add_library(High STATIC Mod/High/High.cpp)
target_link_libraries(High PRIVATE Low)
add_library(Side STATIC Mod/Side/Side.cpp)
add_library(Pair STATIC Pair/A/A.cpp Pair/B/B.cpp)
add_executable(Tool tools/Tool/Tool.cpp)
add_executable(LowTests Mod/tests/LowTests.cpp)
target_link_libraries(LowTests PRIVATE Low)
add_executable(HighTests Mod/tests/HighTests.cpp)
target_link_libraries(HighTests PRIVATE High)
include(extra.cmake OPTIONAL)'
write Mod/Low/Low.hpp 'int low();'
write Mod/Low/LowValue.hpp 'struct LowValue {};'
write Mod/Low/Low.cpp '#include "Mod/Low/Low.hpp"
int low() { return 1; }'
write Mod/High/High.hpp '#include "Mod/Low/LowValue.hpp"
int high();'
write Mod/High/High.cpp '#include "High.hpp"
#include "Mod/Low/Low.hpp"
int high() { return low(); }'
write Mod/Side/Side.cpp '#include <vector>
#include "Generated.hpp"
int side() { return 0; }'
write Pair/A/A.hpp 'struct A {};'
write Pair/A/A.cpp '#include "Pair/B/B.hpp"'
write Pair/B/B.hpp 'struct B {};'
write Pair/B/B.cpp '#include "Pair/B/B.hpp"'
# A developer tool may reuse a test fixture.
write tools/Tool/Tool.cpp '#include "Mod/tests/Support.hpp"
int main() { return support(); }'
write Mod/tests/Support.hpp 'inline int support() { return 0; }'
write Mod/tests/LowTests.cpp '#include "Mod/tests/Support.hpp"
#include "Mod/Low/Low.hpp"
int main() { return low() - 1 + support(); }'
# Through High, HighTests links Low too; the support header beside test sources belongs to no target.
write Mod/tests/HighTests.cpp '#include "Support.hpp"
#include "Mod/Low/Low.hpp"
#include "Mod/High/High.hpp"
int main() { return high() - low() + support(); }'

check
expect_status "includes that run down linked targets pass" 0
expect "includes that run down linked targets pass" "every include is linked, no include cycle between folders"

write Mod/Side/Side.cpp '#include "Mod/High/High.hpp"
int side() { return high(); }'
write Pair/B/B.hpp '#include "Pair/A/A.hpp"
struct B {};'
write Pair/A/A.hpp '#include "Mod/Low/LowValue.hpp"
struct A {};'
write Mod/High/High.cpp '#include "High.hpp"
#include <Mod/Low/Low.hpp>
int high() { return low(); }'
# Product code including a test header; the test folder, which includes the product folder back, still makes no
# product cycle.
write Mod/Low/Low.cpp '#include "Mod/Low/Low.hpp"
#include "Mod/tests/Support.hpp"
int low() { return support() + 1; }'
write extra.cmake 'target_link_libraries(Low PRIVATE Side)
target_link_libraries(Side PRIVATE Low)'
check
expect_status "violations fail" 1
expect "an include of an unlinked target is named with its line" \
  'Mod/Side/Side.cpp:1: "Mod/High/High.hpp" is in High, which Side does not link'
expect "a header's includes count for the target of its source" \
  'Pair/A/A.hpp:1: "Mod/Low/LowValue.hpp" is in Low, which Pair does not link'
expect_no "a linked target's header reached through another target passes" 'which High does not link'
expect "folders including each other are a cycle" "include cycle between 2 folders: Pair/A, Pair/B"
expect "a cycle names an include of each of its edges" "Pair/B -> Pair/A: Pair/B/B.hpp:1 -> Pair/A/A.hpp"
expect_no "tests take no part in folder cycles" "Mod/Low -> Mod/tests"
expect "targets linking each other are a cycle" "link cycle between targets: Low, Side"
expect "a project header in angle brackets is named" "Mod/High/High.cpp:2: <Mod/Low/Low.hpp>"
expect_no "a system header in angle brackets passes" "<vector>"
expect "product code including a test header is named" 'Mod/Low/Low.cpp:2: "Mod/tests/Support.hpp"'
expect_no "a developer tool may include a test header" "tools/Tool/Tool.cpp"

finish
