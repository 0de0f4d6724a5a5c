#!/usr/bin/env bash
# Usage: check-floors-test.sh FOLDER
# The floor check against a copy of the server's rooms in FOLDER (removed at the end): the copy as it
# stands passes; an include from a room to one above it, by folder and by a bare name, is reported
# with its line, an include downwards is not, and the check then fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
rm -rf -- "$1"
mkdir -p -- "$1"
folder=$(cd "$1" && pwd)
trap 'rm -rf -- "$folder"' EXIT
cp -r "$here/../hdr" "$here/../src" "$folder/"
"$here/check-floors.sh" "$folder"

sed -i '1i #include "ServerMain/ORVServerMain.h"\n#include "ORVServer/ORVByteArray.h"' "$folder/src/ServerOutput/ORVServerOutput.cpp"
sed -i '1i #include "ORVServerSlave.h"' "$folder/src/ORVServer/ORVByteArray.cpp"
if report=$("$here/check-floors.sh" "$folder"); then
    echo "an include that runs up passed the check" >&2
    exit 1
fi
expected='src/ORVServer/ORVByteArray.cpp:1: ORVServerSlave.h (ORVServer includes ServerSlave, a room above it)
src/ServerOutput/ORVServerOutput.cpp:1: ServerMain/ORVServerMain.h (ServerOutput includes ServerMain, a room above it)'
if [[ $report != "$expected" ]]; then
    printf 'reported:\n%s\nexpected:\n%s\n' "$report" "$expected" >&2
    exit 1
fi
