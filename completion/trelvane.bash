# bash completion for trelvane: commands and options, area tags for scan, export, purge, pack,
# link, filter and place, file echoes for hatch, files where a command takes a file. Names come from the program
# itself (`trelvane help` for the commands, the hidden `trelvane complete WHAT` for the names in
# the configuration given with -c, else $TRELVANE_CONFIG, else ./trelvane.cfg).
# Installed as share/bash-completion/completions/trelvane.

_trelvane_names() {
    # $1: the program, $2: the configuration ("" for the default), $3: what to list
    local prog=$1 cfg=$2 what=$3
    if [[ -n $cfg ]]; then
        "$prog" -c "$cfg" complete "$what" 2>/dev/null
    else
        "$prog" complete "$what" 2>/dev/null
    fi
}

_trelvane() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD-1]}
    local prog=${COMP_WORDS[0]}
    COMPREPLY=()

    if [[ $prev == -c ]]; then
        COMPREPLY=($(compgen -f -- "$cur"))
        return 0
    fi

    # Options come first; the first other word is the command.
    local i=1 cfg="" command="" command_at=0
    while ((i < COMP_CWORD)); do
        case ${COMP_WORDS[i]} in
            -c) cfg=${COMP_WORDS[i+1]}; ((i += 2)); continue ;;
            -*) ((i++)); continue ;;
            *) command=${COMP_WORDS[i]}; command_at=$i; break ;;
        esac
    done
    # A ~ in the configuration's name is the shell's to expand.
    [[ $cfg == "~"* ]] && cfg=${HOME}${cfg:1}

    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "-c -q -m -h --help --version" -- "$cur"))
        else
            local commands
            commands=$("$prog" help 2>/dev/null | sed -n '/^commands:/,$ s/^  \([a-z][a-z-]*\).*/\1/p')
            COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        fi
        return 0
    fi

    local arg=$((COMP_CWORD - command_at))  # 1: the command's first argument
    local IFS=$'\n'
    case $command in
        scan|export|purge|pack)
            COMPREPLY=($(compgen -W "$(_trelvane_names "$prog" "$cfg" message-areas)" -- "$cur")) ;;
        link)
            COMPREPLY=($(compgen -W "--full"$'\n'"$(_trelvane_names "$prog" "$cfg" message-areas)" -- "$cur")) ;;
        stats)
            COMPREPLY=($(compgen -W "--json" -- "$cur")) ;;
        filter)
            if ((arg == 1)); then
                COMPREPLY=($(compgen -W "$(_trelvane_names "$prog" "$cfg" message-areas)" -- "$cur"))
            elif ((arg == 2)); then
                COMPREPLY=($(compgen -f -- "$cur"))
            fi ;;
        place)
            if ((arg == 1)); then
                COMPREPLY=($(compgen -f -- "$cur"))
            elif ((arg == 2)); then
                COMPREPLY=($(compgen -W "$(_trelvane_names "$prog" "$cfg" areas)" -- "$cur"))
            fi ;;
        hatch)
            if ((arg == 1)); then
                COMPREPLY=($(compgen -f -- "$cur"))
            elif ((arg == 2)); then
                COMPREPLY=($(compgen -W "$(_trelvane_names "$prog" "$cfg" fileechoes)" -- "$cur"))
            fi ;;
        import|toss|post)
            COMPREPLY=($(compgen -f -- "$cur")) ;;
        convert)
            ((arg == 1)) && COMPREPLY=($(compgen -f -- "$cur")) ;;
    esac
    return 0
}

complete -o filenames -F _trelvane trelvane
