# shellcheck shell=bash
# other_debian_release: "NUMBER SUITE" of the Debian release that tests/release/run.sh tries
# beside this machine's: 13 trixie on Debian 12, 12 bookworm on Debian 13; nothing elsewhere.
other_debian_release() {
    case "$(. /etc/os-release && echo "${ID:-}/${VERSION_CODENAME:-}")" in
        debian/bookworm) echo "13 trixie" ;;
        debian/trixie) echo "12 bookworm" ;;
    esac
}
