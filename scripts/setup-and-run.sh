#!/usr/bin/env bash
# Usage: scripts/setup-and-run.sh
# Sets everything up on a fresh machine (packages, the default build in build/default) and runs the
# system's main job on its embedded default: the profile "DemoShop" through orv-server and its slave
# processes, on an SQLite repository, moving a shop's customers and orders from one SQLite file into
# another, twice (tools/demo). Its files stay in build/default/demo. It ends with how to open the
# manager on the demo's repository, whose connection the demo stored for this user.
set -euo pipefail
. "$(dirname "$0")/arguments.sh"
check_arguments 0 "$@"
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
# The library's classes through the library loader, and the date converter, for this user: scripts
# and other programs create them by name.
build/default/bin/orv-regsvr build/default/lib/libORV23-LibLdr.so
build/default/bin/orv-regsvr build/default/lib/libCalendrix.so

cat <<'TEXT'

Built: the memory pools, the core library, the platform layers (Windows services, COM-lite, data
access, object RPC), the script engine, the integration library with its data transfer, the
database adapter, the repository tool, the server, the library loader and the date converter, both
registered for this user (README.md, "State", lists what exists).
Now the demo: a repository is made on an SQLite file and given a shop's configuration (two
component instances, class couples for customers and orders, the profile DemoShop); orv-server runs
the profile, each data transfer in a slave process, and writes the job log; then it runs it again
over the unchanged rows, which the CRC files of the first run let it skip.

TEXT
tools/demo/run-demo.sh build/default/bin build/default/demo

cat <<'TEXT'

The manager on the demo's repository:

    build/default/bin/orv-manager

It needs a display (X11 or Wayland); QT_QPA_PLATFORM=offscreen runs it without one. Its login
window offers the connection "Shop demo", which the demo stored and selected for you. Log in as
"administrator" with the initial password: the machine's setting "AdminInitialPassword" of
SOFTWARE\Vorn\Flowline\ORV\2.3\Install, "quillfeatherz" when it is not set. Change it at once
(Options > Administration).
TEXT
