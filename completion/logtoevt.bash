# Bash completion for logtoevt and evtdump: their options, as each program's
# --help lists them, and file names for their arguments. Installed under both
# names, so that bash-completion finds it for either program.

# What both programs complete outside an option's value: their long options
# (from --help, so that a new option needs no change here), else file names;
# after -- only file names.
_logtoevt_options_or_files()
{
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
}

# logtoevt [OPTIONS] INPUT [OUTPUT] or [OPTIONS] -o DIR FILE...: a folder
# for -o, a number for -j and the byte budgets, the six sets of five
# channels in the chip's order for --channels, a MIDI file for --midi, auto
# for --loop, any file for --stats-json and for the names (an OUTPUT left
# out is INPUT's name with .evt); after "--"
# every word is a name, even one that begins with "-".
_logtoevt()
{
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        -o | --output-dir)
            _filedir -d
            return
            ;;
        -j | --jobs | --max-frame-bytes | --max-bytes)
            return
            ;;
        --channels)
            COMPREPLY=($(compgen -W '1,2,3,4,5 1,2,3,4,6 1,2,3,5,6 1,2,4,5,6 1,3,4,5,6 2,3,4,5,6' -- "$cur"))
            return
            ;;
        --stats-json)
            _filedir
            return
            ;;
        --midi)
            _filedir '@(mid|midi)'
            return
            ;;
        --bpm)
            return
            ;;
        --loop)
            COMPREPLY=($(compgen -W 'auto' -- "$cur"))
            return
            ;;
    esac
    $split && return
    _logtoevt_options_or_files "$1"
} &&
    complete -F _logtoevt logtoevt

# evtdump [-f] [--csv | [--svg FILE] [--audio FILE] [--midi FILE] [--stems
# DIR]] [preview options] [INPUT]: a picture for --svg, a sound file for
# --audio, a MIDI file for --midi, a folder for --stems, the wave's names
# for --wave,
# nothing for the numbers, voices and times, any file for the stream.
_evtdump()
{
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        --svg)
            _filedir svg
            return
            ;;
        --audio)
            _filedir '@(wav|flac|ogg)'
            return
            ;;
        --midi)
            _filedir '@(mid|midi)'
            return
            ;;
        --wave)
            COMPREPLY=($(compgen -W 'sine square saw' -- "$cur"))
            return
            ;;
        --stems)
            _filedir -d
            return
            ;;
        --sample-rate | --ticks-per-second | --voices | --from | --to | --loop | --loops | --fade | --bpm)
            return
            ;;
    esac
    $split && return
    _logtoevt_options_or_files "$1"
} &&
    complete -F _evtdump evtdump
