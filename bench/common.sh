# Shared by the whole-process benchmark scripts: the corpus, the release
# binary, and the ripgrep arguments that give it the index's file filters.
set -euo pipefail

# Options every script takes before its own arguments, which stay in `args`:
#   -j N        velgrep runs with -j N and its peer with N threads too
#               (absent: both at their own defaults, all cores);
#   --pin CPUS  every timed command runs under taskset -c CPUS.
threads="" pin=() args=()
while [ $# -gt 0 ]; do
  case $1 in
    -j) threads=$2; shift 2 ;;
    -j*) threads=${1#-j}; shift ;;
    --pin) pin=(taskset -c "$2"); shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done
vg_j=() rg_j=()
if [ -n "$threads" ]; then vg_j=(-j "$threads"); rg_j=(-j "$threads"); fi
# How the runs were made, for the reports.
setting="threads ${threads:-default}${pin:+, pinned to CPUs ${pin[2]}}"
bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
project=$(cd "$bench_dir/.." && pwd)
corpus=${VELGREP_CORPUS:-$bench_dir/corpora/linux}
work=${VELGREP_BENCH_WORK:-/tmp/velgrep-bench}
mkdir -p "$work"

VELGREP_EXTRA_PACKAGES="hyperfine time codesearch" "$project/dev/deps"
[ -d "$corpus/.git" ] || "$bench_dir/prepare-corpora" "$(basename "$corpus")" >/dev/null

cmake -S "$project" -B "$project/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELGREP_TESTS=OFF >/dev/null
ninja -C "$project/build/release" velgrep >/dev/null
velgrep="$project/build/release/velgrep"

# The exclusion globs exactly as velgrep applies them, as negated rg globs.
rg_globs=()
while IFS= read -r g; do rg_globs+=(-g "!$g"); done < <("$velgrep" --exclusion-globs)
[ ${#rg_globs[@]} -eq 282 ] || { echo "expected 141 exclusion globs, found $(( ${#rg_globs[@]} / 2 ))" >&2; exit 1; }

# Peak resident memory (KiB) and wall seconds of one command, from GNU time.
measure() {
  local report="$work/time.out"
  /usr/bin/time -o "$report" -f '%M %e' "$@" >/dev/null 2>&1 || true
  tail -n 1 "$report"
}

# Arithmetic on decimals: calc 'expression' prints the value.
calc() { python3 -c "print($1)"; }
