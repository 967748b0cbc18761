# bash completion for krabackup, krarestore and kragent, installed as krabackup with links for the others.

# Values of the fields ("CTID", "Title|CTID", "BackupID") of `krarestore -l -f`, one a line: what the storage
# server's catalogue knows (the local node's, unless the command line names another storage). Silent and
# brief when no agent answers; a storage server that would ask for a password gets no input.
_krtools_listing()
{
    local fields=$1 i
    local -a storage=()
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            --storage | --backup-folder-path) storage+=("${COMP_WORDS[i]}" "${COMP_WORDS[i + 1]}") ;;
        esac
    done
    timeout -k 1 2 krarestore -l -f "${storage[@]}" </dev/null 2>/dev/null | sed -nE "s/^($fields): //p" |
        sort -u
}

# Sets COMPREPLY to the lines of $2 that begin with $1, quoted for the shell (a name may hold blanks).
_krtools_reply_lines()
{
    local IFS=$'\n' word
    COMPREPLY=()
    for word in $(compgen -W "$2" -- "$1"); do
        COMPREPLY+=("$(printf '%q' "$word")")
    done
}

_krtools_containers()
{
    _krtools_reply_lines "$1" "$(_krtools_listing 'CTID|Title')"
}

_krtools_backup_ids()
{
    _krtools_reply_lines "$1" "$(_krtools_listing BackupID)"
}

# The last option word before the current word, for options that take a list of words.
_krtools_last_option()
{
    local i
    for ((i = COMP_CWORD - 1; i > 0; i--)); do
        if [[ ${COMP_WORDS[i]} == -* ]]; then
            printf '%s' "${COMP_WORDS[i]}"
            return
        fi
    done
}

_krtools_has_word()
{
    local word
    for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
        [[ $word == "$1" ]] && return 0
    done
    return 1
}

_krabackup()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    case $prev in
        -d | --rm-tag) _krtools_backup_ids "$cur"; return ;;
        --backup-folder-path) COMPREPLY=($(compgen -d -- "$cur")); return ;;
        -D | --chain-length | --chain-days | --storage | --set-folder-creds | --backup-folder-login | \
            --backup-folder-passwd) return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '-F -I --Tfull -i --Tinc --Tdiff -o --rm-old -d --rm-tag -J --force
            --view-folder --set-folder-creds --backup-folder-path --backup-folder-login --backup-folder-passwd
            --set-folder -D --chain-length --chain-days -C0 -C1 -C2 -C3 -Cn -Cg -Cb --storage -q --no-progress
            -h --help -e -x --include-files --exclude-files' -- "$cur"))
        return
    fi
    case $(_krtools_last_option) in
        -e | -x) _krtools_containers "$cur" ;;
        --include-files | --exclude-files) ;;
        *)
            local nodes="localhost"
            local known=${KRL_KNOWN_NODES:-$HOME/.config/krtools/known_nodes}
            [[ -r $known ]] && nodes+=" $(awk '$1 !~ /^@/ { print $1 }' "$known" 2>/dev/null)"
            COMPREPLY=($(compgen -W "$nodes" -- "$cur"))
            ;;
    esac
}

_krarestore()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    case $prev in
        -b | --browse | --print-ct-config | --print-ve-config) _krtools_backup_ids "$cur"; return ;;
        --backup-folder-path) COMPREPLY=($(compgen -d -- "$cur")); return ;;
        -d | --dir | --storage) return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '-e -x -B -b --force --skip-ct-config --files --skip-locked -l --list -f --full
            --latest --browse -d --dir --print-ct-config -r --remove --storage --backup-folder-path -h --help' \
            -- "$cur"))
        return
    fi
    case $(_krtools_last_option) in
        -r | --remove) _krtools_backup_ids "$cur" ;;
        -e | -x)
            if _krtools_has_word -B; then
                _krtools_backup_ids "$cur"
            else
                _krtools_containers "$cur"
            fi
            ;;
        --files) ;;
        "") _krtools_containers "$cur" ;;
    esac
}

_kragent()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    case $prev in
        --root | --runtime-dir) COMPREPLY=($(compgen -d -- "$cur")); return ;;
        --listen | --fault) return ;;
        user) COMPREPLY=($(compgen -W add -- "$cur")); return ;;
        group) COMPREPLY=($(compgen -W init -- "$cur")); return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--root --runtime-dir --listen --fault -h --help --version' -- "$cur"))
    elif ! _krtools_has_word user && ! _krtools_has_word group; then
        COMPREPLY=($(compgen -W 'user group' -- "$cur"))
    fi
}

complete -F _krabackup krabackup
complete -F _krarestore krarestore
complete -F _kragent kragent
