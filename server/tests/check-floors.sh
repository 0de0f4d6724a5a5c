#!/usr/bin/env bash
# Usage: server/tests/check-floors.sh [SERVER-FOLDER]
# Checks that the rooms of the server (server/src/<room> with server/hdr/<room>) stand in floors:
# no source or header of a room includes a header of a room above it in the order server/README.md
# draws. A header of server/hdr itself, outside every room, stands on the ground floor. Prints one
# line per include that runs up, FILE:LINE: HEADER and the two rooms, and exits 1; exits 0 when
# none does.
set -euo pipefail
. "$(dirname "$0")/../../scripts/arguments.sh"
check_arguments 1 "$@"
server=${1:-$(dirname "$0")/..}
cd "$server"
export LC_ALL=C

# From the ground up.
floors=(ORVServer ServerConfig ServerOutput ServerUserExit ServerCache ServerCallBack ServerSlaveCallback
        ServerSlave ServerMain)
declare -A floor
for i in "${!floors[@]}"; do
    floor[${floors[$i]}]=$i
done

# The room of a header an include names: its folder under hdr/ or src/, else the room that holds a
# header of that bare name.
declare -A room_of_name
while IFS=/ read -r _ room name; do
    room_of_name[$name]=$room
done < <(find hdr src -mindepth 2 -maxdepth 2 -name '*.h')
room_of_include() {
    local include=$1
    if [[ $include == */* ]]; then
        printf '%s\n' "${include%%/*}"
    else
        printf '%s\n' "${room_of_name[$include]-}"
    fi
}

up=0
for room in "${floors[@]}"; do
    for file in hdr/"$room"/* src/"$room"/*; do
        [[ -f $file ]] || continue
        while IFS=: read -r line include; do
            target=$(room_of_include "$include")
            [[ -n $target && -n ${floor[$target]+set} ]] || continue
            if ((floor[$target] > floor[$room])); then
                printf '%s:%s: %s (%s includes %s, a room above it)\n' "$file" "$line" "$include" "$room" "$target"
                up=1
            fi
        done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p;t;s/.*//p' "$file" |
                 awk 'length($0) { print NR ":" $0 }')
    done
done
exit $up
