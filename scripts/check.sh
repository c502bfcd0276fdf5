#!/usr/bin/env bash
# Checks the formatting of the C++ sources against .clang-format, then builds and tests Zavri the
# way CI does, in three builds one after the other:
#   build/           the normal build (RelWithDebInfo with line tables only), every compiler
#                    warning an error;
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

# Every stage prints its wall time and the processor time of its compilers, linkers and tests,
# which is what decides how long CI takes on a machine with few cores.
stage() { # NAME BUILD-FOLDER CMAKE-OPTIONS...
  local name="$1" dir="$2"
  shift 2
  echo "check.sh: $name stage in $dir/"
  TIMEFORMAT="check.sh: $name build %R s elapsed, %U s user, %S s system"
  time {
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZAVRI_WERROR=ON "${linker[@]}" "$@"
    cmake --build "$dir" -j"$jobs"
  }
  TIMEFORMAT="check.sh: $name tests %R s elapsed, %U s user, %S s system"
  time ctest --test-dir "$dir" --output-on-failure -j"$jobs"
}

# lld links the fifty test programs in half the processor time of the default linker.
linker=()
if command -v ld.lld >/dev/null; then
  linker=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld)
fi

# Line tables only (-g1): enough for a readable backtrace, and a tenth of the object size of
# full debug information, which the linker would otherwise copy into every test program.
stage normal build -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"

# Unoptimised, the precompiled headers save about half of each desktop file's compile time, and
# GCC's false array-bounds warning (see CMakeLists.txt) does not occur.
stage address/undefined build-sanitize -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O0 -g1 -DNDEBUG" -DZAVRI_SANITIZE=ON \
      -DZAVRI_PRECOMPILE_HEADERS=ON

# The library and zavri-mcp under the thread sanitizer (the HTTP server's thread, the store's
# callers on several threads). Without the desktop application: Debian's Qt is not built with the
# sanitizer, which then cannot see Qt's own locks.
stage thread build-tsan -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DZAVRI_SANITIZE_THREAD=ON \
      -DZAVRI_BUILD_DESKTOP=OFF
