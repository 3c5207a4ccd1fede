# Bash completion for logtoevt and evtdump: their options, as each program's
# --help lists them, and file names for their arguments. Installed under both
# names, so that bash-completion finds it for either program.

# logtoevt [OPTIONS] INPUT OUTPUT or [OPTIONS] -o DIR FILE...: a folder for
# -o, a number for -j, any file for --stats-json and for the names; after
# "--" every word is a name, even one that begins with "-".
_logtoevt()
{
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        -o | --output-dir)
            _filedir -d
            return
            ;;
        -j | --jobs)
            return
            ;;
        --stats-json)
            _filedir
            return
            ;;
    esac
    $split && return

    local i
    for ((i = 1; i < cword; i++)); do
        [[ ${words[i]} == -- ]] && { _filedir; return; }
    done
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '$(_parse_help "$1")' -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi
    _filedir
} &&
    complete -F _logtoevt logtoevt

# evtdump [--csv | --svg FILE] [INPUT]: a picture for --svg, any file for
# the stream.
_evtdump()
{
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        --svg)
            _filedir svg
            return
            ;;
    esac
    $split && return

    local i
    for ((i = 1; i < cword; i++)); do
        [[ ${words[i]} == -- ]] && { _filedir; return; }
    done
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '$(_parse_help "$1")' -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi
    _filedir
} &&
    complete -F _evtdump evtdump
