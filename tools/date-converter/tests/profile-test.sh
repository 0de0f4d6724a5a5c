#!/usr/bin/env bash
# Usage: profile-test.sh PROGRAMS CALENDRIX FOLDER
# A profile's script creates the date converter in a run of orv-server: the class registered with
# orv-regsvr in a registry store below FOLDER, the repository made as the shop demo makes it, and a
# profile "Dates" whose one action runs a specific script that prints what the class answers (ids
# far above the demo's own).
# Removes FOLDER.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
programs=$1
calendrix=$2
folder=$3
rm -rf -- "$folder"
trap 'rm -rf -- "$folder"' EXIT
mkdir -p -- "$folder"
export XDG_CONFIG_HOME=$folder/config ORV_ETC=$folder/etc

"$programs/orv-regsvr" "$calendrix"
"$here/../../demo/run-demo.sh" --prepare --customers 1 --orders 1 "$programs" "$folder/demo" >/dev/null
repository=$folder/demo/repository.db
sqlite3 -bail "$repository" <<'SQL'
insert into ORV_PROFILE (PROFILEID, NAME, OPTIMIZEPROCESS, LOGLEVELTYPE, ERRTEMPLATE) values (1000, 'Dates', 0, 1, 0);
insert into ORV_SCRIPT (SCRIPTID, NAME, SCRIPTTYPE, TEXTREADONLY, TEXT) values (1000, 'Dates', 0, 0,
'Sub RunScript(source, target)
    Dim dates
    Set dates = CreateObject("Calendrix.Calendrix")
    Application.Print "CToJava(951782400) = " & dates.CToJava(951782400)
    Application.Print "JavaToC(DateSerial(1969, 1, 1)) = " & dates.JavaToC(DateSerial(1969, 1, 1))
    On Error Resume Next
    dates.JavaToC Empty
    Application.Print "JavaToC(Empty) raises " & Err.Number
End Sub');
insert into ORV_SCRIPTACTION (SCRIPTACTIONID, COMPTYPEDEP1ID, COMPTYPEDEP2ID, SCRIPTID, RUNTYPE) values (1000, 1, 1, 1000, 2);
insert into ORV_ACTION (ACTIONID, PROFILEID, RANK, ACTIONTYPE, ACTIONENABLE) values (1000, 1000, 1, 1, 1);
insert into ORV_COMPINSTPROF (PROFILEID, COMPINSTCOUPLEID, COMPINSTANCEID, RANK) values (1000, 1, 0, 1);
SQL

out=$("$programs/orv-server" /Provider:Other "/ConnectionString:Driver=SQLite3;Database=$repository" \
    /PROFILE:Dates /VERBOSE:1 2>&1) || {
    echo "$out"
    echo "the run of Dates failed" >&2
    exit 1
}
for line in 'CToJava(951782400) = 2/29/2000' 'JavaToC(DateSerial(1969, 1, 1)) = -31536000' 'JavaToC(Empty) raises 13'; do
    grep -qxF "$line" <<<"$out" || {
        echo "$out"
        echo "the script did not print: $line" >&2
        exit 1
    }
done
echo "$out" | grep -F -e " = " -e "raises"
