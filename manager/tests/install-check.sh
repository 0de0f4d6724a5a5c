#!/bin/sh
# The manager as `cmake --install` lays it out: the program, the system's libraries it loads beside
# it, and the help pages; nothing of it is missing or loaded from the build tree.
#   install-check.sh CMAKE BUILD_DIR
set -eu
cmake=$1
build=$2
prefix=$(mktemp -d "${TMPDIR:-/tmp}/orv-manager-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/orv-manager" || { echo "no bin/orv-manager"; exit 1; }
test -f "$prefix/bin/Documentation/ORV_Help/index.html" || { echo "no help index"; exit 1; }
loaded=$(ldd "$prefix/bin/orv-manager")
if echo "$loaded" | grep -q "not found"; then
    echo "$loaded" | grep "not found"
    exit 1
fi
if echo "$loaded" | grep -qF "$build"; then
    echo "$loaded" | grep -F "$build"
    exit 1
fi
echo "installed and complete"
