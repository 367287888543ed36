#!/usr/bin/env bash
# The README's commands, for a machine that has nothing but bash and apt:
#   ./qivo.sh run    installs what is missing, builds, starts the application
#   ./qivo.sh test   installs what is missing, builds, runs every test
#   ./qivo.sh build | bench | deps
# BUILD (default build), TYPE (default RelWithDebInfo) and JOBS (default: the
# number of cores) change the build folder, configuration and parallelism.
set -euo pipefail
cd "$(dirname "$0")"

build=${BUILD:-build}
type=${TYPE:-RelWithDebInfo}
jobs=${JOBS:-$(nproc)}
# ccache hits across clones in other folders (CI builds a fresh clone).
export CCACHE_BASEDIR=$PWD
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}

command=${1:-}
case "$command" in
  deps | build | run | test | bench) shift ;;
  *)
    echo "usage: $0 run | test | build | bench | deps" >&2
    exit 2
    ;;
esac

scripts/install-deps
[[ $command == deps ]] && exit 0

# Configured once per build type; the build itself re-runs CMake when a
# CMakeLists.txt changes.
if ! grep -qsx "CMAKE_BUILD_TYPE:STRING=$type" "$build/CMakeCache.txt"; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type" >/dev/null
fi
cmake --build "$build" -j "$jobs"

case "$command" in
  run) exec "$build/bin/qivo" "$@" ;;
  test) cd "$build" && QT_QPA_PLATFORM=offscreen exec ctest -j "$jobs" --output-on-failure ;;
  bench)
    for b in "$build"/bench/*; do
      if [[ -x "$b" ]]; then QT_QPA_PLATFORM=offscreen "$b"; fi
    done
    ;;
esac
