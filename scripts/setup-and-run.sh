#!/usr/bin/env bash
# Usage: scripts/setup-and-run.sh
# Sets everything up on a fresh machine (packages, the default build in build/default) and runs the
# system's main job on its embedded default: a transfer between two SQLite files through the engine
# and the database adapter (tools/transfer-demo). Its files stay in build/default/transfer-demo.
set -euo pipefail
. "$(dirname "$0")/arguments.sh"
check_arguments 0 "$@"
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default

cat <<'TEXT'

Built: the memory pools, the core library, the platform layers (Windows services, COM-lite, data
access, object RPC), the script engine, the integration library with its data transfer, and the
database adapter (README.md, "State", lists what exists). There is no server yet to run a profile,
so here the transfer demo does what a profile's action does: it makes a SQLite file of orders, moves
them through the engine and the database adapter into a second SQLite file, and runs again over the
unchanged rows, which the CRC file lets it skip.

TEXT
build/default/bin/orv-transfer-demo build/default/transfer-demo
