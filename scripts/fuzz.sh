#!/usr/bin/env bash
# make fuzz: builds the fuzz tree (build/fuzz, clang with libFuzzer under
# AddressSanitizer and UndefinedBehaviorSanitizer), writes the seed corpora,
# runs each target for FUZZ_SECONDS (default 60), replays each grown corpus
# through the coverage build and prints, per target, the executions, the
# line coverage of the code it is aimed at, and the findings (crash inputs,
# kept in build/fuzz/findings/TARGET/). FUZZ_TARGETS picks targets (names
# separated by blanks; default all). Exits 1 when anything was found.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
jobs=${JOBS:-$(nproc)}
dir=$PWD/build/fuzz

scripts/deps.sh clang llvm libclang-rt-14-dev
[ -f $dir/CMakeCache.txt ] ||
  CC=clang CXX=clang++ cmake -S . -B $dir -DZORVAT_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build $dir -j "$jobs" >/dev/null

# The code each target is aimed at: its coverage is measured over these.
declare -A aimed=(
  [package]="package/loader.cpp engine/catalogue.cpp"
  [inflate]="package/inflater.cpp"
  [volumes]="package/volumes.cpp"
  [patch]="engine/patch.cpp"
  [update]="engine/update.cpp engine/scan.cpp"
  [texts]="package/texts.cpp"
  [templates]="builder/look/dialogtemplates.cpp"
  [pictures]="package/pictures.cpp"
  [inspect]="builder/packagereader.cpp builder/inspect.cpp"
  [project]="builder/write/project.cpp"
)
targets=${FUZZ_TARGETS:-"package inflate volumes patch update texts templates pictures inspect project"}

rm -rf $dir/seeds $dir/seed-work
$dir/make_seeds $dir/seeds "$PWD" >/dev/null
found=0
printf '%-10s %12s %9s %9s  %s\n' target executions seconds lines findings
for t in $targets; do
  corpus=$dir/corpus/$t findings=$dir/findings/$t
  mkdir -p "$corpus" "$findings" $dir/logs $dir/profiles
  # Seeds join the corpus the earlier runs grew.
  [ -d $dir/seeds/$t ] && cp -n $dir/seeds/$t/* "$corpus"/ 2>/dev/null || true
  log=$dir/logs/$t.log
  set +e
  ASAN_OPTIONS=detect_leaks=1 $dir/fuzz_$t "$corpus" -max_total_time="$seconds" -timeout=20 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/" >"$log" 2>&1
  set -e
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
  crashes=$(ls "$findings" | wc -l)
  found=$((found + crashes))

  # Coverage: the coverage build replays the whole corpus once.
  rm -f $dir/profiles/$t.profraw
  LLVM_PROFILE_FILE=$dir/profiles/$t.profraw $dir/cov_$t "$corpus" -runs=0 >/dev/null 2>&1 || true
  llvm-profdata merge -sparse $dir/profiles/$t.profraw -o $dir/profiles/$t.profdata
  # shellcheck disable=SC2086
  llvm-cov report $dir/cov_$t -instr-profile=$dir/profiles/$t.profdata ${aimed[$t]} >$dir/logs/$t.coverage
  lines=$(awk '$1 == "TOTAL" { print $10 }' $dir/logs/$t.coverage)
  printf '%-10s %12s %9s %9s  %s\n' "$t" "$execs" "$seconds" "$lines" "$crashes"
  awk -v t="$t" 'NR > 2 && $1 != "TOTAL" && $1 !~ /^-/ && NF > 10 { n = split($1, part, "/"); name = n > 1 ? part[n - 1] "/" part[n] : $1; printf "           %-32s %s lines\n", name, $10 }' \
    $dir/logs/$t.coverage
done
if [ "$found" -ne 0 ]; then
  echo "fuzz: $found finding(s) in $dir/findings; the logs are in $dir/logs"
  exit 1
fi
