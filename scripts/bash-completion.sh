#!/usr/bin/env bash
# Writes zorvat's bash completion from what the program says of itself:
# the commands `zorvat help` lists, and for each the options its `zorvat
# help COMMAND` names (in its usage lines and its option lines), with the
# kind of value each takes. The native tree runs it at build time
# (cmake/packaging.cmake); the file is sourced by bash-completion or by
# hand, and needs nothing but bash.
#   scripts/bash-completion.sh ZORVAT OUTPUT
#
# What an option's value is completed with comes from the value's name in
# the help: DIR a folder; N, TEXT, URL, BYTES nothing (they are typed);
# any other name (FILE, UPDATE.EXE, CERTIFICATE, ...) a file.
set -euo pipefail
zorvat=$1 output=$2

commands=$("$zorvat" help | sed -n 's/^  zorvat \([a-z][a-z-]*\) .*/\1/p')
[ -n "$commands" ] || { echo "bash-completion.sh: $zorvat help lists no commands" >&2; exit 1; }

# "NAME VALUE" per option of a command (VALUE empty for a switch), each
# option once. Usage lines give "--level N" and "[--yes|--no]"; option
# lines give "-o, --output FILE", the value belonging to every name.
options_of() {
    "$zorvat" help "$1" | awk '
        function note(name, value) {
            if (!(name in values)) { order[++count] = name; values[name] = "" }
            if (value != "") values[name] = value
        }
        /^(usage: +| +)zorvat / {
            line = $0; gsub(/[][|]/, " ", line)
            while (match(line, / --?[a-z][a-z-]*( [A-Z][A-Z0-9._#]*)?/)) {
                split(substr(line, RSTART + 1, RLENGTH - 1), word, " "); note(word[1], word[2])
                line = substr(line, RSTART + RLENGTH)
            }
            next
        }
        /^  -/ {
            names = $0; sub(/^  /, "", names); sub(/  .*/, "", names); value = ""
            if (match(names, / [A-Z][A-Z0-9._#]*$/)) { value = substr(names, RSTART + 1); names = substr(names, 1, RSTART - 1) }
            n = split(names, name, /, /)
            for (i = 1; i <= n; i++) note(name[i], value)
        }
        END { for (i = 1; i <= count; i++) print order[i], values[order[i]] }'
}

# One case arm per command: its options, and which of them take a folder,
# a file or a typed value.
arms=""
for command in $commands; do
    [ "$command" = help ] && continue
    all="--help" folders="" files="" typed=""
    while read -r name value; do
        all+=" $name"
        case $value in
            "") ;;
            DIR) folders+="|$name" ;;
            N | TEXT | URL | BYTES) typed+="|$name" ;;
            *) files+="|$name" ;;
        esac
    done < <(options_of "$command")
    values=""
    [ -z "$folders" ] || values+="                ${folders#|}) _zorvat_paths -d; return ;;\n"
    [ -z "$files" ] || values+="                ${files#|}) _zorvat_paths -f; return ;;\n"
    [ -z "$typed" ] || values+="                ${typed#|}) return ;;\n"
    arms+="        $command)\n            options=\"$all\""
    [ -z "$values" ] || arms+="\n            case \$previous in\n$values            esac"
    arms+=" ;;\n"
done

{
    cat <<EOF
# bash completion for zorvat, made from $("$zorvat" --version)'s help by scripts/bash-completion.sh.

# Completes the current word with folders (-d) or files and folders (-f).
_zorvat_paths() {
    local IFS=\$'\\n'
    compopt -o filenames 2>/dev/null
    COMPREPLY=(\$(compgen "\$1" -- "\${COMP_WORDS[COMP_CWORD]}"))
}

_zorvat() {
    local current=\${COMP_WORDS[COMP_CWORD]} previous=\${COMP_WORDS[COMP_CWORD-1]}
    local commands="$(echo $commands)"
    COMPREPLY=()
    if [ "\$COMP_CWORD" -eq 1 ]; then
        COMPREPLY=(\$(compgen -W "\$commands --help --version" -- "\$current"))
        return
    fi
    local options=""
    case \${COMP_WORDS[1]} in
        help)
            [ "\$COMP_CWORD" -eq 2 ] && COMPREPLY=(\$(compgen -W "\$commands" -- "\$current"))
            return ;;
EOF
    printf '%b' "$arms"
    cat <<'EOF'
        *) return ;;
    esac
    if [[ $current == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$current"))
    else
        _zorvat_paths -f
    fi
}
complete -F _zorvat zorvat
EOF
} > "$output.tmp"
mv "$output.tmp" "$output"
