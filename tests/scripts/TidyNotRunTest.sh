#!/usr/bin/env bash
# TidyNotRunTest.sh ROOT BUILD_DIR: scripts/tidy never calls the sources clean when clang-tidy
# did not run over them. It runs with a PATH of the few tools it needs and nothing that could
# install a package (no apt-get, sudo or dpkg), so it installs and removes nothing; clang-tidy
# is either missing or a stand-in that fails in one way.
set -uo pipefail
root=$1 build=$2

temp=$(mktemp -d)
trap 'rm -rf "$temp"' EXIT
tools=(bash env dirname nproc mktemp rm grep cut awk sort wc tail id)
mkdir "$temp/bin"
for tool in "${tools[@]}"; do
  ln -s "$(command -v "$tool")" "$temp/bin/$tool" || exit 1
done
empty_build="$temp/empty-build"
mkdir "$empty_build"
echo '[]' >"$empty_build/compile_commands.json"

# stand_in NAME BODY: a command of that name in the PATH of the next case.
stand_in() {
  printf '#!%s\n%s\n' "$(command -v bash)" "$2" >"$temp/bin/$1"
  chmod +x "$temp/bin/$1"
}

failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
# check NAME BUILD_DIR EXPECTED_MESSAGE: scripts/tidy exits 2 and says EXPECTED_MESSAGE.
check() {
  local name=$1 dir=$2 message=$3 status=0
  PATH="$temp/bin" "$root/scripts/tidy" "$dir" >"$temp/out" 2>&1 || status=$?
  [ "$status" -eq 2 ] || fail "$name: status $status, not 2"
  grep -q -F -- "$message" "$temp/out" || fail "$name: no '$message'"
  ! grep -q -F 'clang-tidy: no findings' "$temp/out" || fail "$name: called the sources clean"
  [ "$failures" -eq 0 ] || cat "$temp/out" >&2
}

check missing "$build" "is missing and could not be installed; nothing was checked"

stand_in clang-tidy-14 'exit 0'
stand_in run-clang-tidy-14 'exit 0'
check "runs over nothing" "$build" "clang-tidy ran over 0 of the "

stand_in run-clang-tidy-14 'echo "$PWD/a.cpp: terminated by signal 11" >&2; exit 1'
check crashes "$build" "clang-tidy crashed; those sources were not checked"

check "no source" "$empty_build" "lists no source of $root; nothing was checked"

exit $((failures > 0))
