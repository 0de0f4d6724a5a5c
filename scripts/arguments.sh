# Sourced by the project's scripts, which call `check_arguments MAX "$@"` first: -h or --help prints
# the script's usage (the comment block under its first line) and ends it; an option it does not
# know, or more than MAX arguments, ends it with the usage on standard error and status 2.
check_arguments() {
    local max=$1 usage argument
    shift
    usage=$(sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0")
    for argument in "$@"; do
        case "$argument" in
        -h | --help)
            printf '%s\n' "$usage"
            exit 0
            ;;
        -*)
            printf '%s: unknown option %s\n%s\n' "${0##*/}" "$argument" "$usage" >&2
            exit 2
            ;;
        esac
    done
    if (($# > max)); then
        printf '%s: too many arguments\n%s\n' "${0##*/}" "$usage" >&2
        exit 2
    fi
}
