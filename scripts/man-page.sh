#!/usr/bin/env bash
# Writes zorvat's manual page (roff, section 1) from what the program says
# of itself, so that the page never tells other options than the program
# takes: the command list of `zorvat help` as the synopsis, each command's
# `zorvat help COMMAND` as its section, `zorvat --version` in the footer.
# The native tree runs it at build time (cmake/packaging.cmake).
#   scripts/man-page.sh ZORVAT OUTPUT
#
# The help texts are plain text in a fixed shape, which this reads:
#   usage: zorvat CMD ...        usage lines (the first, then lines that
#          zorvat CMD ...        start with blanks and "zorvat")
#   prose                        paragraphs, a blank line between
#     -x, --option VALUE  what   an option: two blanks, the names, two or
#                         more   more blanks, the text; deeper lines go on
#                                with the text
set -euo pipefail
zorvat=$1 output=$2

version=$("$zorvat" --version)
commands=$("$zorvat" help | sed -n 's/^  zorvat \([a-z][a-z-]*\) .*/\1/p' | grep -vx help)
[ -n "$commands" ] || { echo "man-page.sh: $zorvat help lists no commands" >&2; exit 1; }

# Roff text from help text. Backslashes are written \e; a line that would
# begin with a control character gets \& before it. In code (option
# names, usage lines) every hyphen is the minus sign \-, as man pages
# write what is typed.
roff='
    function text(t) { gsub(/\\/, "\\e", t); if (t ~ /^[.\047]/) t = "\\&" t; return t }
    function code(t) { gsub(/\\/, "\\e", t); gsub(/-/, "\\-", t); return t }
    # "zorvat CMD ARGS...": the command in bold, what follows as it is.
    function command(t,   head) {
        head = t; sub(/^zorvat [^ ]+/, "", t); head = substr(head, 1, length(head) - length(t))
        return "\\fB" code(head) "\\fR" code(t)
    }'
page() {
    cat <<EOF
.TH ZORVAT 1 "" "$version" "User Commands"
.SH NAME
zorvat \\- build updates for the Zorvat updater, and inspect and try them
.SH SYNOPSIS
.nf
EOF
    "$zorvat" help | awk "$roff"'
        /^  zorvat / { line = $0; sub(/^  /, "", line); sub(/   .*/, "", line); print command(line) }'
    cat <<'EOF'
.fi
.SH DESCRIPTION
.B zorvat
makes an update for Windows from the folders of an application's old
versions and its new one: one executable, the updater image with a package
appended, that brings any of the old installations to the new version.
It also lists what an update holds, runs one on an installed folder here,
and makes and applies single patches.
.PP
Without
.B \-\-image
(or
.B image
in the project file),
.B build
takes the updater image
.I stub.exe
beside the
.B zorvat
program, else from
.I ../lib/zorvat
next to the program's folder, where an installation keeps it.
.SH COMMANDS
Every command also takes
.BR \-\-help ;
.B zorvat help
lists the commands,
.BI "zorvat help " COMMAND
shows one.
EOF
    local command
    for command in $commands; do
        echo ".SS $command"
        "$zorvat" help | awk -v name="$command" "$roff"'
            $2 == name && /^  zorvat / { line = $0; sub(/^  zorvat [^ ]+ .*   +/, "", line); print text(line) }'
        "$zorvat" help "$command" | awk "$roff"'
            function close_usage() { if (usage) print ".fi"; usage = 0 }
            /^usage: / { print ".PP"; print ".nf"; usage = 1; line = $0; sub(/^usage: +/, "", line)
                         print command(line); next }
            usage && /^ +zorvat / { line = $0; sub(/^ +/, "", line); print command(line); next }
            { close_usage() }
            /^$/ { paragraph = 1; next }
            /^  -/ { names = $0; sub(/^  /, "", names); sub(/  .*/, "", names)
                     what = substr($0, length(names) + 3); sub(/^ +/, "", what)
                     value = ""
                     if (match(names, / [A-Z][A-Z0-9._#]*$/)) {
                         value = substr(names, RSTART + 1); names = substr(names, 1, RSTART - 1)
                     }
                     print ".TP"
                     if (value == "") print ".B " code(names); else print ".BI \"" code(names) " \" " value
                     if (what != "") print text(what)
                     option = 1; paragraph = 0; next }
            option && /^    / { line = $0; sub(/^ +/, "", line); print text(line); next }
            { if (paragraph || option) print ".PP"; paragraph = 0; option = 0; print text($0) }
            END { close_usage() }'
    done
    cat <<'EOF'
.SH EXIT STATUS
0 when the command did what it was asked, 1 when it could not (the reason
is printed), 2 for a mistake on the command line.
.B apply
exits 0 when the update succeeded or there was nothing to do.
.SH FILES
.TP
.I PREFIX/lib/zorvat/stub.exe
the 32-bit updater image that
.B build
pads and appends the package to, unless another is named.
.SH SEE ALSO
The project's README.md: the project file, the updater's unattended
switches, and the builder on Windows.
EOF
}

page > "$output.tmp"
mv "$output.tmp" "$output"
