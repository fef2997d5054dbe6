# Bash completion for the HSA host agent tools. Installed once per tool name under
# share/bash-completion/completions, where bash-completion loads it on first use.

# The words of $1 that begin with the current word (none is not a failure).
_qxhsa_words() {
    COMPREPLY=($(compgen -W "$1" -- "${COMP_WORDS[COMP_CWORD]}")) || COMPREPLY=()
}

# Directory names, one reply each (names with blanks stay whole).
_qxhsa_dirs() {
    local IFS=$'\n'
    COMPREPLY=($(compgen -d -- "${COMP_WORDS[COMP_CWORD]}"))
    compopt -o filenames 2>/dev/null || true
    return 0
}

_qxhsa_triage() {
    local prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        -f|--filepath) _qxhsa_dirs; return ;;
        -p|--proxy|-i|--id) COMPREPLY=(); return ;;
    esac
    _qxhsa_words "--help --filepath --upload --proxy --id -h -f -u -p -i"
}

_qxhsa_pki() {
    [ "$COMP_CWORD" -eq 1 ] && _qxhsa_words "-install -delete -getControllerMode"
}

_qxhsa_reset() {
    [ "$COMP_CWORD" -eq 1 ] && _qxhsa_words "-F"
}

_qxhsa_power() {
    [ "$COMP_CWORD" -eq 1 ] && _qxhsa_words "request cancel get-status --help"
}

_qxhsa_cfg() {
    case $COMP_CWORD in
        1) _qxhsa_words "--gethsastatus --collectperiodicsmartlog --help -g -c -h" ;;
        2) case ${COMP_WORDS[1]} in
               -c|--collectperiodicsmartlog) _qxhsa_words "TRUE FALSE" ;;
           esac ;;
    esac
}

_qxhsa_hosmi() {
    case $COMP_CWORD in
        1) _qxhsa_words "0 7" ;;
        2) case ${COMP_WORDS[1]} in
               7) _qxhsa_words "--oscstatus 260 261" ;;
               0) _qxhsa_words "2 3" ;;
           esac ;;
    esac
}

_qxhsa_smartlog() {
    [ "$COMP_CWORD" -eq 1 ] && _qxhsa_dirs
}

# Free text or hexadecimal bytes: nothing to offer, and no file names either.
_qxhsa_none() {
    COMPREPLY=()
}

# hsaplatform's scenario keys as its key tables list them (the generic rows, such as
# faults.<call>, left out), and the calls its journal records, as its call table lists them.
_qxhsa_platform_keys() {
    hsaplatform keys 2>/dev/null | sed -n 's/^| `\([^`<]*\)` |.*/\1/p'
}
_qxhsa_platform_calls() {
    hsaplatform calls 2>/dev/null | sed -n 's/^[^ ]* \([^ ]*\)$/\1/p'
}

# hsaplatform's commands, as its own help lists them (two blanks, then the command).
_qxhsa_platform() {
    case $COMP_CWORD in
        1) _qxhsa_words "$(hsaplatform help 2>/dev/null | sed -n 's/^  \([a-z][a-z-]*\).*/\1/p')" ;;
        2) case ${COMP_WORDS[1]} in
               init|smbios) _qxhsa_dirs ;;
               show) _qxhsa_words "state journal scenario" ;;
               keys) _qxhsa_words "agent controller bios esxi faults" ;;
               set|unset) _qxhsa_words "$(_qxhsa_platform_keys)" ;;
               *) COMPREPLY=() ;;
           esac ;;
        *) if [ "${COMP_WORDS[1]} ${COMP_WORDS[2]}" = "show journal" ] &&
                  [ "${COMP_WORDS[COMP_CWORD-1]}" != --since ]; then
               _qxhsa_words "--since $(_qxhsa_platform_calls)"
           else
               COMPREPLY=()
           fi ;;
    esac
}

complete -F _qxhsa_triage Invoke-TriageCollection
complete -F _qxhsa_pki Invoke-HSAPKIHelper
complete -F _qxhsa_reset Invoke-KorvoHardReset
complete -F _qxhsa_power Invoke-ACPowerCycle
complete -F _qxhsa_cfg qxhsacfg
complete -F _qxhsa_hosmi qxhosmicli
complete -F _qxhsa_smartlog hsasmartlog
complete -F _qxhsa_none kcsrelay
complete -F _qxhsa_none hsamutlogger
complete -F _qxhsa_platform hsaplatform
