#!/usr/bin/env bash
# Checks the formatting of the C++ sources against .clang-format, then builds and tests Zavri the
# way CI does, in three builds one after the other:
#   build/           the normal build (RelWithDebInfo), every compiler warning an error;
#   build-sanitize/  the same sources and the whole test suite again under the address
#                    and undefined-behaviour sanitizers, unoptimised (-O0 builds in about
#                    half the processor time of -O1 and the tests still run in about a
#                    minute), with line tables for readable reports;
#   build-tsan/      the library and zavri-mcp with their tests under the thread sanitizer.
# Stops at the first failure. Usage: scripts/check.sh (the packages of
# scripts/install-deps.sh must be installed).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="$(nproc)"

# Formatting first: it fails in seconds, before any build. Every tracked or new C++ file counts;
# clang-format 14 is the version .clang-format is written for.
format=clang-format
if command -v clang-format-14 >/dev/null; then format=clang-format-14; fi
if ! command -v "$format" >/dev/null; then
  echo "scripts/check.sh: clang-format is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
mapfile -d '' sources < <(git ls-files -z --cached --others --exclude-standard -- '*.cpp' '*.hpp')
if ! problems="$("$format" --dry-run --Werror "${sources[@]}" 2>&1)"; then
  files="$(sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/  \1/p' <<<"$problems" | uniq)"
  if [ -z "$files" ]; then
    echo "$problems" >&2
    exit 1
  fi
  echo "$files" >&2
  echo "scripts/check.sh: the files above differ from .clang-format. Reformat them with:" >&2
  echo "  git ls-files -z '*.cpp' '*.hpp' | xargs -0 $format -i" >&2
  exit 1
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZAVRI_WERROR=ON
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O0 -g1 -DNDEBUG" \
      -DZAVRI_SANITIZE=ON -DZAVRI_WERROR=ON
cmake --build build-sanitize -j"$jobs"
ctest --test-dir build-sanitize --output-on-failure -j"$jobs"

# The library and zavri-mcp under the thread sanitizer (the HTTP server's thread, the store's
# callers on several threads). Without the desktop application: Debian's Qt is not built with the
# sanitizer, which then cannot see Qt's own locks.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
      -DZAVRI_SANITIZE_THREAD=ON -DZAVRI_BUILD_DESKTOP=OFF -DZAVRI_WERROR=ON
cmake --build build-tsan -j"$jobs"
ctest --test-dir build-tsan --output-on-failure -j"$jobs"
