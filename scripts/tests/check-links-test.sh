#!/usr/bin/env bash
# Usage: check-links-test.sh FOLDER
# The link check against files made afresh in FOLDER (removed at the end): links to files and
# headings that exist pass, including headings with punctuation, code and repeats, and links in
# code are no links; each broken link is reported once with its line, and the check then fails.
set -euo pipefail
check=$(cd "$(dirname "$0")/.." && pwd)/check-links.sh
rm -rf -- "$1"
mkdir -p -- "$1/sub"
folder=$(cd "$1" && pwd)
trap 'rm -rf -- "$folder"' EXIT
cd "$folder"

cat >sub/target.md <<'TEXT'
# The target

## Slaves, replays & other hosts

## The `Application` object

## Notes

## Notes
TEXT
cat >good.md <<'TEXT'
# Good links

[a file](sub/target.md), [a folder](sub), [a heading](sub/target.md#slaves-replays--other-hosts),
[code in a heading](sub/target.md#the-application-object), [a repeat](sub/target.md#notes-1),
[here](#good-links), [elsewhere](https://example.org/missing.md), [mail](mailto:a@example.org)
and `[code](missing.md)`.

    [an indented block](missing.md)

```
[a fenced block](missing.md)
```
TEXT
cat >bad.md <<'TEXT'
# Bad links

[no file](sub/missing.md)
[no heading](sub/target.md#slaves)
[no repeat](sub/target.md#notes-2)
[not here](#good-links)
    [a continued paragraph is prose](gone.md)
TEXT

"$check" good.md sub/target.md

status=0
"$check" good.md bad.md >report.txt || status=$?
expected='bad.md:3: sub/missing.md: no file ./sub/missing.md
bad.md:4: sub/target.md#slaves: no heading #slaves in ./sub/target.md
bad.md:5: sub/target.md#notes-2: no heading #notes-2 in ./sub/target.md
bad.md:6: #good-links: no heading #good-links in bad.md
bad.md:7: gone.md: no file ./gone.md'
if ((status != 1)) || [[ $(cat report.txt) != "$expected" ]]; then
    echo "check-links exited $status and reported:"
    cat report.txt
    echo "expected exit 1 and:"
    echo "$expected"
    exit 1
fi
echo "The link check passes good links and reports each broken one."
