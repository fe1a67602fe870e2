# Bash completion for kestrune and kestruned: the program's options, the commands to a
# running instance with their values, the names of the stored options, and a file for
# save-stats. Installed under both names; each registers both.

_kestrune_complete() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local -a words=()
    local i
    # The words before the cursor that are no option: the command and its values.
    for ((i = 1; i < COMP_CWORD; i++)); do
        [[ ${COMP_WORDS[i]} == -* ]] || words+=("${COMP_WORDS[i]}")
    done
    local candidates=
    case ${#words[@]} in
        0)
            if [[ $cur == -* ]]; then
                candidates="--headless --realtime --help --version"
            else
                candidates="status stats log sound countdown mode hold clear-stats save-stats ping
                            reboot-countdown adapters option quit"
            fi
            ;;
        1)
            case ${words[0]} in
                status | stats) candidates="--json" ;;
                sound | hold) candidates="on off" ;;
                countdown) candidates="1 2 3 4 5 6 7 8 9 10" ;;
                mode) candidates="aggressive delicate" ;;
                ping) candidates="off --json" ;;
                reboot-countdown) candidates="cancel" ;;
                adapters) candidates="save" ;;
                option)
                    candidates="autostart hide adapter-watch adapter-check-at-start shutdown-notice hold
                                watchdog-in-reboot reboot-by-program reboot-countdown reboot-guard"
                    ;;
                save-stats)
                    compopt -o filenames 2>/dev/null
                    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
                    return
                    ;;
            esac
            ;;
        2)
            if [[ ${words[0]} == option ]]; then
                case ${words[1],,} in
                    reboot-countdown | ch_restart_action_definition) candidates="2 3 4 5 6 7 8 9 10" ;;
                    reboot-guard | reboot_loop_guard) candidates="off on 3/6" ;;
                    *) candidates="on off" ;;
                esac
            fi
            ;;
    esac
    mapfile -t COMPREPLY < <(compgen -W "$candidates" -- "$cur")
}

complete -F _kestrune_complete kestrune kestruned
