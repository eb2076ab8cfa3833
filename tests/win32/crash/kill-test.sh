#!/usr/bin/env bash
# An update killed dead at any moment leaves every file whole, and running
# it again finishes the job. Under Wine, on an update of 300 files (most
# patched, some large ones written whole, some new, some deleted) run as
# its progress page alone:
#   - killed (SIGKILL, as a crash or a power cut does to the process) at
#     moments spread over its run, as Windows NT and as Windows 9x (Wine
#     set to Windows 98 for the program), in the default mode and built
#     with all_or_nothing = true;
#   - stopped exactly between moving an installed file aside and renaming
#     its new version into place by the engine's test hook
#     (tests/win32/interrupt_driver.cpp), as Windows 98 and as NT.
# After each kill every file is its old version, its new one, or missing
# with its new version whole under a temporary name; a second run then
# recovers from the journal and ends with every file new and no temporary
# file or journal left.
#   kill-test.sh ZORVAT IMAGE DRIVER WORK-DIR
#   kill-test.sh --prepare ZORVAT IMAGE WORK-DIR   makes the update only
# Runs in the Win32 suite's prefix and server (scripts/wine-tests.sh). With
# ZORVAT_WINE_STAGE=run it takes the update that --prepare made (on a
# machine that cannot run the native builder: the emulated 32-bit PC).
set -uo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
folder_name="Crash Test"

# The two versions and the update, made once per run of the test.
make_update() {
    rm -rf "$work"
    mkdir -p "$work/old" "$work/new"
    for n in $(seq -w 0 279); do
        { echo "file $n"; head -c 1500 /dev/urandom | base64; } > "$work/old/file$n.txt"
        { head -n 12 "$work/old/file$n.txt"; echo "version 2 of file $n"; tail -n +13 "$work/old/file$n.txt"; } \
            > "$work/new/file$n.txt"
    done
    for n in $(seq -w 0 9); do
        head -c 400000 /dev/urandom > "$work/old/large$n.bin"
        head -c 400000 /dev/urandom > "$work/new/large$n.bin"
    done
    for n in $(seq -w 0 4); do echo "gone $n" > "$work/old/gone$n.txt"; echo "added $n" > "$work/new/added$n.txt"; done
    cat > "$work/project.toml" <<TOML
title = "Crash Test"
new = "new"
old = ["old"]
output = "update.exe"
start_page = 4
default_folder = "C:\\\\$folder_name"
TOML
    "$zorvat" build "$work/project.toml" --image "$image" >/dev/null || { echo "FAIL: building the update"; exit 1; }
    sed -e 's/^output = .*/output = "update_aon.exe"/' "$work/project.toml" > "$work/project_aon.toml"
    echo "all_or_nothing = true" >> "$work/project_aon.toml"
    "$zorvat" build "$work/project_aon.toml" --image "$image" >/dev/null ||
        { echo "FAIL: building the all-or-nothing update"; exit 1; }
}

if [ "${1:-}" = --prepare ]; then
    zorvat=$2 image=$3 work=$4
    make_update
    exit 0
fi
zorvat=$1 image=$2 driver=$3 work=$4
source "$root/scripts/wine-env.sh" || exit 1
app=$WINEPREFIX/drive_c/$folder_name
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
if [ "${ZORVAT_WINE_STAGE:-all}" = run ]; then
    [ -f "$work/update.exe" ] || { echo "FAIL: no update in $work: kill-test.sh --prepare makes it"; exit 1; }
else
    make_update
fi
cp "$work/update.exe" "$work/update98.exe"
cp "$work/update_aon.exe" "$work/update_aon98.exe"
for program in update98.exe update_aon98.exe "$(basename "$driver")"; do
    wine reg add "HKCU\\Software\\Wine\\AppDefaults\\$program" /v Version /d win98 /f >/dev/null 2>&1 ||
        { echo "FAIL: setting the Windows version of $program"; exit 1; }
done
cp "$driver" "$work/interrupt_driver_nt.exe"   # the same program, left at the prefix's Windows

# What each file must be: name -> checksum of its old and new version.
declare -A old_sum new_sum
while read -r sum name; do old_sum[$(basename "$name")]=$sum; done < <(cd "$work/old" && md5sum -- *)
while read -r sum name; do new_sum[$(basename "$name")]=$sum; done < <(cd "$work/new" && md5sum -- *)
names=$(printf '%s\n' "${!old_sum[@]}" "${!new_sum[@]}" | sort -u)

install_old() {
    rm -rf "$app"
    cp -r "$work/old" "$app"
}

temporaries() { find "$app" \( -name '*.$$?' -o -name 'ZV*.JNL' \) | sort; }

# The folder as it is now: name -> checksum, temporary files included.
declare -A now_sum
read_folder() {
    now_sum=()
    local sum name
    while read -r sum name; do now_sum[$name]=$sum; done < <(cd "$app" && md5sum -- * 2>/dev/null)
}

# After a kill: every file old, new, or recoverable. Prints a summary
# "old N new N recoverable N"; returns 1 (with the reasons) otherwise.
check_whole() {
    local name sum letter old=0 new=0 recoverable=0 bad=0 found
    read_folder
    for name in $names; do
        sum=${now_sum[$name]:-}
        if [ -n "$sum" ]; then
            if [ "$sum" = "${new_sum[$name]:-}" ]; then new=$((new + 1))
            elif [ "$sum" = "${old_sum[$name]:-}" ]; then old=$((old + 1))
            else echo "  $name: neither its old nor its new version"; bad=1; fi
            continue
        fi
        # Missing: fine for a deleted file, or a new one not yet made.
        [ -z "${new_sum[$name]:-}" ] && { new=$((new + 1)); continue; }
        [ -z "${old_sum[$name]:-}" ] && { old=$((old + 1)); continue; }
        found=0
        for letter in {A..Z}; do
            [ "${now_sum[${name%.*}.\$\$$letter]:-}" = "${new_sum[$name]}" ] && found=1
        done
        if [ $found = 1 ]; then recoverable=$((recoverable + 1))
        else echo "  $name: missing, and no temporary file holds its new version"; bad=1; fi
    done
    echo "old $old new $new recoverable $recoverable"
    return $bad
}

# Every file new, none deleted left, no temporary file.
all_new() {
    read_folder
    [ ${#now_sum[@]} = ${#new_sum[@]} ] || return 1
    local name
    for name in "${!new_sum[@]}"; do [ "${now_sum[$name]:-}" = "${new_sum[$name]}" ] || return 1; done
}

# The update's own process: wine execs into the program, so it keeps the
# pid that started it.
start_update() {
    wine "$work/$1" >/dev/null 2>&1 &
    disown $!
    echo $!
}
kill_dead() {
    kill -KILL "$1" 2>/dev/null
    while kill -0 "$1" 2>/dev/null; do sleep 0.02; done
    return 0
}

# Time limits grow on a slower machine (ZORVAT_TEST_TIME_SCALE, the
# emulated 32-bit PC); the kills are spread over the run as measured.
scale=${ZORVAT_TEST_TIME_SCALE:-1}
# Each look at the folder reads every file: on a slow machine it is done
# less often, so that the update keeps the processor.
poll=$(awk -v s="$scale" 'BEGIN { printf "%.2f", 0.25 * s }')

# Runs PROGRAM until every file is new (it then waits on its page: ended
# there). Returns 1 when that does not come within 120 s (scaled).
run_to_the_end() {
    local pid deadline=$((SECONDS + 120 * scale))
    pid=$(start_update "$1")
    until all_new; do
        if [ $SECONDS -ge $deadline ]; then
            kill_dead "$pid"
            return 1
        fi
        sleep "$poll"
    done
    kill_dead "$pid"
}

# One whole run first: its length spreads the kills over the update.
install_old
started=$(date +%s.%N)
run_to_the_end update.exe || { echo "FAIL: the update did not complete"; temporaries; exit 1; }
length=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
echo "a whole run: $length s"

# KILLS PROGRAM: kills spread over a run of the given program.
mid_update=0
kill_spread() {
    local kills=$1 program=$2 i delay pid summary
    for i in $(seq 1 "$kills"); do
        delay=$(awk -v l="$length" -v i="$i" -v k="$kills" 'BEGIN { printf "%.2f", l * i / (k + 1) }')
        install_old
        pid=$(start_update "$program")
        sleep "$delay"
        kill_dead "$pid"
        if ! summary=$(check_whole); then
            fail "$program killed after $delay s: $summary"
            continue
        fi
        echo "$program killed after $delay s: ${summary##*$'\n'}"
        case $summary in *"old 0 "*|*" new 0 "*) ;; *) mid_update=$((mid_update + 1)) ;; esac
        run_to_the_end "$program" || fail "$program after a kill at $delay s: the second run did not finish the update ($(temporaries | wc -l) temporary files)"
    done
}
kill_spread 6 update.exe
kill_spread 3 update98.exe
kill_spread 4 update_aon.exe
kill_spread 2 update_aon98.exe
[ $mid_update -gt 0 ] || fail "no kill landed while files were being updated (a whole run: $length s)"

# Exactly between moving an installed file aside and renaming its new
# version in (as Windows 98, then as NT, whose commit moves files the same
# way): that file is missing, its new version whole under its temporary
# name; the next run finishes the batch from the journal.
marker=$work/stopped.txt
cp "$driver" "$work/$(basename "$driver")"
for program in "$(basename "$driver")" interrupt_driver_nt.exe; do
    install_old
    rm -f "$marker"
    wine "$work/$program" "$(winepath -w "$work/update.exe")" 'C:\'"$folder_name" 40 \
        "$(winepath -w "$marker")" >/dev/null 2>&1 &
    pid=$!
    disown $pid
    for _ in $(seq 1 $((600 * scale))); do [ -s "$marker" ] && break; sleep 0.1; done
    kill_dead "$pid"
    if [ ! -s "$marker" ]; then
        fail "$program never stopped between moving a file aside and renaming its new version in"
        continue
    fi
    summary=$(check_whole)
    case $summary in
        *"recoverable 1") echo "$program stopped between the renames: ${summary##*$'\n'}" ;;
        *) fail "$program stopped between the renames: want exactly one recoverable file, got: $summary" ;;
    esac
    run_to_the_end update.exe || fail "after $program stopped between the renames: the next run did not finish"
done

rm -rf "$app"
[ $failures = 0 ] && echo "PASS: every kill left whole files, and the next run finished the update" && exit 0
exit 1
