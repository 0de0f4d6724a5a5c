#!/usr/bin/env bash
# Usage: scripts/check-links.sh [FILE...]
# Checks every relative link of the project's Markdown files (README.md, docs/*.md and
# server/README.md, or the FILEs given): the file a link names must exist, and a heading it names
# after "#" must be a heading of that file, spelt as a Markdown viewer makes its anchors (lower
# case, punctuation dropped, each blank a hyphen, a repeated heading numbered -1, -2, ...). Links
# in code are not links. Prints one line per broken link, FILE:LINE: TARGET and why, and exits 1;
# exits 0 when every link resolves.
set -euo pipefail
. "$(dirname "$0")/arguments.sh"
check_arguments $# "$@"
if (($# == 0)); then
    cd "$(dirname "$0")/.."
    set -- README.md docs/*.md
    [[ -f server/README.md ]] && set -- "$@" server/README.md
fi
export LC_ALL=C

# Both programs below see a file's lines outside code: fenced blocks and indented blocks (four
# blanks after a blank line) are skipped; code spans are taken out of the others, or in headings
# only their quotes, as anchors keep their text.
prose='
function prose(line, keepCode) {
    if (line ~ /^ ? ? ?```/) { fenced = !fenced; indented = 0; return "" }
    if (fenced) return ""
    if (line ~ /^(    |\t)/ && (blank || indented)) { indented = 1; return "" }
    indented = 0
    blank = line ~ /^[ \t]*$/
    if (keepCode) gsub(/`/, "", line)
    else gsub(/`[^`]*`/, "", line)
    return line
}'

# The anchors of a file's headings, one a line.
anchors() {
    awk "$prose"'
    {
        line = prose($0, 1)
        if (line !~ /^#+ /) next
        sub(/^#+ +/, "", line); sub(/ +#* *$/, "", line)
        while (match(line, /\[[^]]*\]\([^)]*\)/)) {
            text = substr(line, RSTART + 1, RLENGTH - 1); sub(/\]\(.*$/, "", text)
            line = substr(line, 1, RSTART - 1) text substr(line, RSTART + RLENGTH)
        }
        line = tolower(line)
        gsub(/[!-,.\/:-@[-^`{-~]/, "", line)
        gsub(/ /, "-", line)
        print (seen[line]++ ? line "-" seen[line] - 1 : line)
    }' "$1"
}

# The relative links of a file: LINE, a tab, TARGET.
links() {
    awk "$prose"'
    {
        line = prose($0)
        while (match(line, /\]\([^)]*\)/)) {
            target = substr(line, RSTART + 2, RLENGTH - 3)
            line = substr(line, RSTART + RLENGTH)
            sub(/ .*$/, "", target)
            if (target !~ /^[A-Za-z][A-Za-z0-9+.-]*:/) print NR "\t" target
        }
    }' "$1"
}

broken=0
for file in "$@"; do
    [[ -f $file ]] || { echo "$file: no such file" >&2; broken=1; continue; }
    folder=$(dirname -- "$file")
    while IFS=$'\t' read -r line target; do
        path=${target%%#*}
        anchor=
        [[ $target == *"#"* ]] && anchor=${target#*#}
        named=$file
        if [[ -n $path ]]; then
            named=$folder/$path
            if [[ ! -e $named ]]; then
                echo "$file:$line: $target: no file $named"
                broken=1
                continue
            fi
        fi
        if [[ -n $anchor ]] && ! { [[ -f $named ]] && anchors "$named" | grep -qxF -- "$anchor"; }; then
            echo "$file:$line: $target: no heading #$anchor in $named"
            broken=1
        fi
    done < <(links "$file")
done
exit $broken
