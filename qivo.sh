#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The README's commands, for a machine that has nothing but bash and apt:
#   ./qivo.sh run    installs what is missing, builds, starts the application
#   ./qivo.sh test   installs what is missing, builds, runs every test
#   ./qivo.sh build | bench | deps
#   ./qivo.sh fuzz NAME SECONDS   fuzzes one harness of Tests/Fuzz with clang
#   ./qivo.sh package   builds the Debian package in build-package/
#   ./qivo.sh fuzz-replay          replays every fuzz corpus under ASan and UBSan
# BUILD (default build), TYPE (default RelWithDebInfo) and JOBS (default: the
# number of cores) change the build folder, configuration and parallelism;
# SANITIZE (e.g. address,undefined) builds with those sanitizers, in a build
# folder of its own (default build-sanitize). QIVO_DEBUG_INFO=lines builds
# with line tables only, not full debug information, and QIVO_UNITY_BUILD=ON
# compiles the sources sixteen to a file (CI does both: .ci/run).
set -euo pipefail
cd "$(dirname "$0")"

sanitize=${SANITIZE:-}
if [[ -n $sanitize ]]; then
  build=${BUILD:-build-sanitize}
else
  build=${BUILD:-build}
fi
type=${TYPE:-RelWithDebInfo}
debug_info=${QIVO_DEBUG_INFO:-full}
unity=${QIVO_UNITY_BUILD:-OFF}
jobs=${JOBS:-$(nproc)}
# ccache hits across clones in other folders (CI builds a fresh clone).
export CCACHE_BASEDIR=$PWD
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}

command=${1:-}
case "$command" in
  deps | build | run | test | bench | fuzz | fuzz-replay | package) shift ;;
  *)
    echo "usage: $0 run | test | build | bench | deps | package | fuzz NAME SECONDS | fuzz-replay" >&2
    exit 2
    ;;
esac

if [[ $command == fuzz ]]; then
  exec scripts/fuzz "$@"
fi
if [[ $command == package ]]; then
  exec scripts/package "$@"
fi
if [[ $command == fuzz-replay ]]; then
  exec scripts/fuzz-replay
fi

scripts/install-deps
[[ $command == deps ]] && exit 0

# Configured once per build type, sanitizer set and debug information; the
# build itself re-runs CMake when a CMakeLists.txt changes.
if ! grep -qsx "CMAKE_BUILD_TYPE:STRING=$type" "$build/CMakeCache.txt" \
  || ! grep -qsx "QIVO_SANITIZE:STRING=$sanitize" "$build/CMakeCache.txt" \
  || ! grep -qsx "QIVO_DEBUG_INFO:STRING=$debug_info" "$build/CMakeCache.txt" \
  || ! grep -qsx "QIVO_UNITY_BUILD:BOOL=$unity" "$build/CMakeCache.txt"; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DQIVO_SANITIZE="$sanitize" \
    -DQIVO_DEBUG_INFO="$debug_info" -DQIVO_UNITY_BUILD="$unity" >/dev/null
fi
if [[ -n $sanitize ]]; then
  # Every report fails the test that made it; the libraries' own leaks and
  # errors are listed, each with its reason, in scripts/sanitizer-leaks.supp
  # and scripts/sanitizer-errors.supp.
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0:suppressions=$PWD/scripts/sanitizer-errors.supp}
  export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/sanitizer-leaks.supp:print_suppressions=0}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
fi
# Everything, the benches too unless QIVO_BENCHES=later. CI builds them
# beside the suite, which needs none, and tells the test command that the
# build is done (QIVO_BUILT=yes): two builds at once in one folder would
# spoil each other's records (.ci/run).
if [[ $command != test || ${QIVO_BUILT:-} != yes ]]; then
  targets=(all)
  [[ ${QIVO_BENCHES:-now} == later ]] || targets+=(qivo_benches)
  cmake --build "$build" -j "$jobs" --target "${targets[@]}"
fi

case "$command" in
  run) exec "$build/bin/qivo" "$@" ;;
  test)
    status=0
    # Each test binary once, whole; the same cases one per process are the
    # `case` entries (docs/testing.md). Twice as many binaries at once as
    # there are jobs: a test that speaks to the virtual phone spends much of
    # its time asleep (the phone library waits 100 ms whenever a TLS
    # handshake's reply is not there yet), and one per core left the cores
    # idle for a third of the run (docs/performance.md).
    (cd "$build" && QT_QPA_PLATFORM=offscreen ctest -j "$((2 * jobs))" -LE case --output-on-failure) || status=$?
    scripts/skip-reasons "$build/Testing/Temporary/LastTest.log"
    exit "$status"
    ;;
  bench)
    for b in "$build"/bench/*; do
      if [[ -x "$b" ]]; then QT_QPA_PLATFORM=offscreen "$b"; fi
    done
    ;;
esac
