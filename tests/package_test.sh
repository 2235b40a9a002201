#!/usr/bin/env bash
# Builds the Debian packages from a finished build and checks what they carry: the file lists,
# lintian without errors, each manual page rendering, the metainfo validating, the udev rule
# matching sysfs' spelling, and the bash completion answering.
# Usage: package_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

(cd "$build" && cpack -B "$work/out" >"$work/cpack.log" 2>&1) || {
    cat "$work/cpack.log"
    exit 1
}
window_deb=$(ls "$work"/out/tarnwick_*.deb)
cli_deb=$(ls "$work"/out/tarnwick-cli_*.deb)
echo "packages: $(basename "$window_deb") $(basename "$cli_deb")"

# each package's file list
files_of() { dpkg-deb -c "$1" | awk '{ print $NF }' | sed 's|^\./|/|'; }
files_of "$cli_deb" >"$work/cli-files"
files_of "$window_deb" >"$work/window-files"
for f in /usr/bin/tarnwick-cli /usr/bin/tarnwick-sim \
    /usr/share/man/man1/tarnwick-cli.1.gz /usr/share/man/man1/tarnwick-sim.1.gz \
    /usr/share/doc/tarnwick-cli/README.md /usr/share/doc/tarnwick-cli/protocol.md \
    /usr/share/doc/tarnwick-cli/copyright /usr/share/doc/tarnwick-cli/changelog.gz \
    /usr/lib/udev/rules.d/60-tarnwick.rules \
    /usr/share/bash-completion/completions/tarnwick-cli; do
    grep -qxF "$f" "$work/cli-files" || fail "tarnwick-cli lacks $f"
done
for f in /usr/bin/tarnwick /usr/share/man/man1/tarnwick.1.gz \
    /usr/share/doc/tarnwick/copyright /usr/share/doc/tarnwick/changelog.gz \
    /usr/share/metainfo/io.github.tarnwick.tarnwick.metainfo.xml \
    /usr/share/applications/tarnwick.desktop; do
    grep -qxF "$f" "$work/window-files" || fail "tarnwick lacks $f"
done
# no file in both: the two install side by side
comm -12 <(grep -v '/$' "$work/cli-files" | sort) <(grep -v '/$' "$work/window-files" | sort) >"$work/both"
[ -s "$work/both" ] && fail "files in both packages: $(tr '\n' ' ' <"$work/both")"
# the board's sketch, when the build made it, and what board install runs to put it on a board
if [ -f "$build/firmware/tarnwick-board.hex" ]; then
    grep -qxF /usr/share/tarnwick/firmware/tarnwick-board.hex "$work/cli-files" ||
        fail "tarnwick-cli lacks the board's sketch /usr/share/tarnwick/firmware/tarnwick-board.hex"
fi
# the command-line package runs without a display: no widget, GUI or SVG library, nor the window
cli_depends=$(dpkg-deb -f "$cli_deb" Depends)
grep -Eq 'libqt6(widgets|gui|svg|opengl)|qt6-qpa-plugins' <<<"$cli_depends" &&
    fail "tarnwick-cli depends on a window's library: $cli_depends"
grep -Eq '(^|, )avrdude' <<<"$cli_depends" && fail "tarnwick-cli depends on avrdude, which only board install runs"
dpkg-deb -f "$cli_deb" Recommends | grep -Eq '(^|, )avrdude(,|$| )' || fail "tarnwick-cli does not recommend avrdude"
dpkg-deb -f "$window_deb" Depends | grep -Eq '(^|, )tarnwick-cli \(= ' || fail "tarnwick does not depend on tarnwick-cli"
for deb in "$cli_deb" "$window_deb"; do
    dpkg-deb -f "$deb" Maintainer | grep -Eq '<[^@ ]+@[^@ ]+>' || fail "$(basename "$deb"): the maintainer field has no address"
done

dpkg-deb -x "$cli_deb" "$work/root"
dpkg-deb -x "$window_deb" "$work/root"

# board install finds the packaged sketch beside the packaged program (it stops at the port)
if [ -f "$build/firmware/tarnwick-board.hex" ]; then
    said=$("$work/root/usr/bin/tarnwick-cli" -p /dev/tarnwick-no-such-port board install 2>&1 || true)
    grep -q "tarnwick-board.hex is not installed" <<<"$said" && fail "board install does not find the packaged sketch: $said"
fi

# lintian: no error
lintian --tag-display-limit 0 "$cli_deb" "$window_deb" >"$work/lintian" 2>&1 || true
cat "$work/lintian"
if grep -q '^E:' "$work/lintian"; then fail "lintian reports errors"; fi

# every manual page renders, names its program and shows the options, each option's text right
# under it; the sections a reader looks for are there
declare -A sections=(
    [tarnwick]="KEYS|FILES|ENVIRONMENT"
    [tarnwick-cli]="EXIT STATUS|EXAMPLES|FILES|ENVIRONMENT"
    [tarnwick-sim]="EXAMPLES"
)
for program in tarnwick tarnwick-cli tarnwick-sim; do
    page="$work/root/usr/share/man/man1/$program.1.gz"
    [ -f "$page" ] || continue
    if ! text=$(MANWIDTH=80 man -l "$page" 2>"$work/man.err"); then
        fail "man -l $program.1.gz fails: $(cat "$work/man.err")"
        continue
    fi
    [ -s "$work/man.err" ] && fail "man -l $program.1.gz warns: $(cat "$work/man.err")"
    grep -q "^NAME" <<<"$text" || fail "$program(1) has no NAME section"
    grep -Eq -- "--[a-z]" <<<"$text" || fail "$program(1) does not show the options"
    IFS='|' read -ra wanted <<<"${sections[$program]}"
    for section in "${wanted[@]}"; do
        grep -qx "$section" <<<"$text" || fail "$program(1) has no $section section"
    done
    # an option ("-p, --port <PORT>") or a command's name as a paragraph of its own, its text
    # in the next one
    if awk 'p2 ~ /^ *$/ && p1 ~ /^ +(-[^ ]+(, -[^ ]+)*( <[^>]+>)?|[a-z]+)$/ && $0 ~ /^ *$/ { found = 1 }
            { p2 = p1; p1 = $0 } END { exit !found }' <<<"$text"; then
        fail "$program(1) has a blank line between an option and its text"
    fi
    grep -q 'Tarnwick.ini' <<<"$text" || [ "$program" = tarnwick-sim ] || fail "$program(1) does not name the settings file"
    # SEE ALSO names the other pages, not the page itself
    see_also=$(awk '/^SEE ALSO/ { on = 1; next } /^[A-Z]/ { on = 0 } on' <<<"$text")
    [ -n "$see_also" ] || fail "$program(1) has no SEE ALSO"
    grep -q "$program(1)" <<<"$see_also" && fail "$program(1) lists itself under SEE ALSO"
done

# the metainfo validates (offline), when the validator is there
if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net "$work/root/usr/share/metainfo/io.github.tarnwick.tarnwick.metainfo.xml" ||
        fail "the AppStream metainfo does not validate"
fi

# sysfs gives vendor and product numbers as lower-case hex: "006A" would never match
rules="$work/root/usr/lib/udev/rules.d/60-tarnwick.rules"
if grep -Eo 'ATTRS\{id(Vendor|Product)\}=="[^"]*"' "$rules" | cut -d'"' -f2 | grep -q '[A-F]'; then
    fail "the udev rule spells a number in upper case"
fi
grep -q 'TAG+="uaccess"' "$rules" || fail "the udev rule does not tag for uaccess"
grep -q 'ENV{ID_MM_DEVICE_IGNORE}="1"' "$rules" || fail "the udev rule does not keep ModemManager off"
grep -q 'DRIVER=="ftdi_sio", ATTR{latency_timer}="1"' "$rules" || fail "the udev rule leaves FTDI's latency timer at 16 ms"

# the completion answers commands (from the program's own --help), options and ports
complete_words() { # the words of the command line; the last is completed
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _tarnwick_cli
    echo "${COMPREPLY[*]}"
}
# shellcheck disable=SC1091
source "$work/root/usr/share/bash-completion/completions/tarnwick-cli"
cli="$build/tarnwick-cli"
[ "$(complete_words "$cli" wr)" = write ] || fail "completion: 'wr' does not give write"
[ "$(complete_words "$cli" -p /dev/null -b 1152)" = 115200 ] || fail "completion: -b 1152 does not give 115200"
[[ " $(complete_words "$cli" -p "") " == *" sim:4051 "* ]] || fail "completion: -p does not offer sim:4051"
[[ " $(complete_words "$cli" --q) " == *" --quiet "* ]] || fail "completion: --q does not give --quiet"
[ "$(complete_words "$cli" write --no-e)" = --no-erase ] || fail "completion: write --no-e does not give --no-erase"
# a command's own options, each once; not one that the line has already
offered=" $(complete_words "$cli" write --) "
for option in --truncate --lenient --no-erase --no-verify --json; do
    [ "$(grep -o -- " $option " <<<"$offered" | wc -l)" = 1 ] || fail "completion: write -- offers $option other than once"
done
[[ " $(complete_words "$cli" read --) " == *" --no-erase "* ]] && fail "completion: read -- offers write's --no-erase"
[[ " $(complete_words "$cli" batch --) " == *" --format "* ]] && fail "completion: batch -- offers --format, which batch refuses"
[[ " $(complete_words "$cli" --json write --) " == *" --json "* ]] && fail "completion: --json offered a second time"
# the commands alone, not the help's words for them
commands=" $(complete_words "$cli" "") "
for word in command args ARGS; do
    [[ $commands == *" $word "* ]] && fail "completion: offers '$word' as a command"
done
[[ $commands == *" power "* ]] || fail "completion: does not offer the command power"
[ "$(grep -o -- " board " <<<"$commands" | wc -l)" = 1 ] || fail "completion: offers board other than once"
[ "$(complete_words "$cli" board "")" = "check calibrate install" ] || fail "completion: board does not offer check, calibrate and install"
# files by their extension: HEX files (and raw images) for write, any case, and folders
mkdir -p "$work/images/sub" && touch "$work/images/"{a.hex,B.IHX,c.bin,d.txt}
files=" $(complete_words "$cli" write "$work/images/") "
for f in a.hex B.IHX c.bin sub; do
    [[ $files == *"/$f "* ]] || fail "completion: write does not offer $f"
done
[[ $files == *"/d.txt "* ]] && fail "completion: write offers a text file"

if ((failures)); then
    echo "$failures check(s) failed"
    exit 1
fi
echo "the package is complete"
