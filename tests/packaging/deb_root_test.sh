#!/usr/bin/env bash
# The Debian packages on a fresh Debian 12 system, as a shop installs them: a
# minimal root made by mmdebstrap (essential packages, apt, systemd) in
# <work>, booted with systemd-nspawn; commands run in it through nsenter (its
# systemd is PID 1 there: systemctl talks to it). In that system:
#   - apt installs the packages with their dependencies from the registry;
#     the components are registered, the service's unit is enabled and, with
#     no configuration yet, not started;
#   - an ordinary user runs kasix-tool on the installed emulator;
#   - a wrong configuration stops the service with 2, not tried again;
#   - as the manual page tells: the emulator on TCP, the packaged example
#     configuration in /etc/kasix-service naming it, systemctl start; the
#     service runs as a dynamic user in the group dialout and prints a
#     receipt; after a reboot systemd has started it again;
#   - with a compiler, pkg-config and CMake added, the user builds the example
#     hosts and the reference's C++ examples from their installed sources and
#     runs them on the emulator (the PDFs read here with pdftotext);
#   - apt upgrades every package to a newer build of itself: the service is
#     restarted (the new program runs, systemd needs no daemon-reload), and
#     the same request id is answered from the kept journal, nothing printed;
#   - apt purges the packages while the service runs: it is stopped, the unit,
#     its link and the configuration go, the journal stays; then whatever is
#     left that the fresh system did not have is listed, and must be exactly
#     the journal.
#   deb_root_test.sh <packages dir> <newer packages dir> <work dir>
# Needs root, mmdebstrap, systemd-nspawn (systemd-container), curl, pdftotext.
set -u
debs=$(realpath "$1") next=$(realpath "$2") work=$3
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
root=$work/root
log=$work/log
machine=kl-deb-$$
packages=$(for f in "$debs"/*.deb; do dpkg-deb -f "$f" Package; done | tr '\n' ' ')
version=$(dpkg-deb -f "$(ls "$debs"/kasix_*.deb)" Version)
next_version=$(dpkg-deb -f "$(ls "$next"/kasix_*.deb)" Version)
tools="g++ pkgconf cmake make"
. "$top/tests/packaging/failures.sh"
step() { echo "== $* ($(($(date +%s) - started)) s)"; }
started=$(date +%s)

nspawn_pid=
leader=
# Boots the system; `leader` is its PID 1 as this machine sees it. The
# machine itself may have no systemd (CI's has none as PID 1, so no system
# bus): the container is not registered with systemd-machined
# (--register=no) and stays in the caller's cgroup (--keep-unit); machinectl
# does not know it, so commands enter it with nsenter. It shares this
# machine's network (apt reaches the registry), so the service and the
# emulator listen on free ports of the loopback.
boot() {
    systemd-nspawn -q -D "$root" -M "$machine" -b --register=no --keep-unit --console=pipe \
        --bind-ro="$debs:/kl/debs" --bind-ro="$next:/kl/debs-next" --bind-ro="$top/tests:/kl/tests" \
        </dev/null >>"$log/nspawn.log" 2>&1 &
    nspawn_pid=$!
    leader=
    local state=
    for _ in $(seq 600); do
        [ -n "$leader" ] || leader=$(cat "/proc/$nspawn_pid/task/$nspawn_pid/children" 2>/dev/null)
        leader=${leader%% *}
        if [ -n "$leader" ]; then
            state=$(in_root systemctl is-system-running 2>/dev/null)
            case $state in running | degraded) break ;; esac
        fi
        kill -0 "$nspawn_pid" 2>/dev/null || break
        sleep 0.1
    done
    case $state in
    running) ;;
    degraded) fail "the system booted degraded: $(in_root systemctl --failed --no-legend)" ;;
    *) cat "$log/nspawn.log"; die "the system in $root did not boot (\"$state\")" ;;
    esac
}
shutdown() {
    [ -n "$nspawn_pid" ] || return 0
    kill -TERM "$nspawn_pid" 2>/dev/null # systemd-nspawn asks the container to power off
    for _ in $(seq 300); do kill -0 "$nspawn_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$nspawn_pid" 2>/dev/null
    wait "$nspawn_pid" 2>/dev/null
    nspawn_pid=
}
cleanup() {
    shutdown
    [ -n "${KL_KEEP_ROOT:-}" ] || rm -rf "$root"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# A command in the booted system, with a clean environment.
in_root() {
    nsenter -t "$leader" -a env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}
as_user() {
    in_root runuser -u shop -- env HOME=/home/shop "$@"
}
apt_in_root() { # <log name> <apt-get arguments...>
    local name=$1
    shift
    in_root apt-get -y -o Dpkg::Use-Pty=0 "$@" >"$log/$name.log" 2>&1 ||
        { tail -30 "$log/$name.log"; die "apt-get $* in the fresh system"; }
}
unit_property() { in_root systemctl show -P "$1" kasix-service.service; }
free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
# Every path of the system but the kernel's, the package manager's, logs and
# caches, the users' homes and the test's own folders.
system_files() {
    (cd "$root" && find . \( -path ./proc -o -path ./sys -o -path ./dev -o -path ./run -o -path ./tmp \
        -o -path ./var/tmp -o -path ./var/log -o -path ./var/cache -o -path ./var/lib/apt \
        -o -path ./var/lib/dpkg -o -path ./home -o -path ./root -o -path ./kl \) -prune -o -print) |
        sed 's|^\.||' | sort
}

rm -rf "$root" "$log"
mkdir -p "$log"
step "a minimal Debian 12 system (mmdebstrap) in $root"
mmdebstrap --variant=apt --include=systemd-sysv,dbus bookworm "$root" >"$log/mmdebstrap.log" 2>&1 ||
    { tail -30 "$log/mmdebstrap.log"; die "mmdebstrap"; }
boot
in_root useradd --create-home --shell /bin/bash shop || die "useradd"
system_files >"$log/files-fresh.txt"

step "apt installs $packages"
apt_in_root update update
apt_in_root install install --no-install-recommends $(cd "$debs" && ls *.deb | sed 's|^|/kl/debs/|')
for p in $packages; do
    got=$(in_root dpkg-query -W -f='${db:Status-Status} ${Version}' "$p")
    [ "$got" = "installed $version" ] || fail "$p is \"$got\", not installed at $version"
done
# The components' folder: <libdir>/kasix.
libdir=$(in_root dpkg -L kasix | sed -n 's|/kasix/libKasix\.so$||p')
for entry in KasixProj.Kasix:libKasix.so ListarLib.Listar:libListar.so; do
    grep -lqx "Path=$libdir/kasix/${entry#*:}" "$root"/var/lib/automation/*.class 2>/dev/null ||
        fail "${entry%%:*} is not registered in /var/lib/automation"
done
for program in regsvr fiscal-emulator kasix-tool kasix-service kasix-central; do
    got=$(in_root "$program" --version 2>&1)
    [ "$got" = "$program ${version%%+*}" ] || fail "$program --version says \"$got\""
    [ -f "$root/usr/share/man/man1/$program.1.gz" ] || fail "$program has no manual page"
done
# Enabled by the package, not started: there is no configuration yet.
[ "$(in_root systemctl is-enabled kasix-service.service)" = enabled ] ||
    fail "the package did not enable kasix-service.service"
[ -L "$root/etc/systemd/system/multi-user.target.wants/kasix-service.service" ] ||
    fail "no link to the unit in multi-user.target.wants"
[ "$(unit_property ActiveState)" = inactive ] && [ "$(unit_property ConditionResult)" = no ] ||
    fail "with no configuration the service is \"$(unit_property ActiveState)\", condition \"$(unit_property ConditionResult)\""

step "kasix-tool as an ordinary user on the installed emulator"
as_user bash /kl/tests/packaging/deb_root_user.sh tool /home/shop/tool || fail "kasix-tool"

step "kasix-service as its manual page tells: the emulator over TCP, the packaged example, systemctl start"
emulator_port=$(free_port)
service_port=$(free_port)
# The emulator as any user runs it, in the background with its files in
# /var/tmp (here a transient unit of the user shop).
start_emulator() {
    rm -f "$root/var/tmp/kl-state.json"
    in_root systemd-run -q --unit=kl-fiscal-emulator -p User=shop /usr/bin/fiscal-emulator \
        --listen "127.0.0.1:$emulator_port" --db /var/tmp/fiscal-memory.sqlite \
        --paper /var/tmp/paper-roll.txt --state-file /var/tmp/kl-state.json || die "systemd-run fiscal-emulator"
    for _ in $(seq 100); do [ -f "$root/var/tmp/kl-state.json" ] && break; sleep 0.05; done
    [ -f "$root/var/tmp/kl-state.json" ] || die "the emulator did not start: $(in_root journalctl -u kl-fiscal-emulator)"
}
start_emulator
# First a wrong configuration: the service ends with 2, which systemd does
# not try again.
in_root install -d /etc/kasix-service
echo '{"printers": [{"id": "till1", "port": "/dev/ttyUSB0", "speed": 9600}]}' \
    >"$root/etc/kasix-service/config.json"
in_root systemctl start kasix-service
for _ in $(seq 50); do [ "$(unit_property ActiveState)" = failed ] && break; sleep 0.1; done
sleep 3 # longer than RestartSec
[ "$(unit_property ActiveState)" = failed ] && [ "$(unit_property ExecMainStatus)" = 2 ] &&
    [ "$(unit_property NRestarts)" = 0 ] ||
    fail "a wrong configuration: $(unit_property ActiveState), status $(unit_property ExecMainStatus), $(unit_property NRestarts) restarts"
in_root systemctl reset-failed kasix-service
in_root install -m 644 /usr/share/doc/kasix-service/examples/config.json /etc/kasix-service/
in_root sed -i -e "s|\"/dev/ttyUSB0\"|\"tcp://127.0.0.1:$emulator_port\"|" \
    -e "s|\"port\": 8460|\"port\": $service_port|" /etc/kasix-service/config.json
in_root systemctl start kasix-service
[ "$(unit_property ActiveState)" = active ] ||
    fail "kasix-service did not start: $(in_root systemctl status --no-pager kasix-service 2>&1)"
service_pid=$(unit_property MainPID)
uid=$(in_root awk '/^Uid:/ {print $2}' "/proc/$service_pid/status")
[ -n "$uid" ] && [ "$uid" != 0 ] || fail "the service runs as uid \"$uid\", not as a user of its own"
in_root grep -qE '^Groups:.*\b20\b' "/proc/$service_pid/status" || fail "the service is not in the group dialout"
receipt='{"lines":[{"text":"Sok od jabolko","price":45.5,"tax_rate":18}],"payments":[{"way":"cash","amount":50}]}'
post_receipt() { # <file>
    curl -sS --max-time 60 -o "$1" -w '%{http_code}' -X POST -H 'Idempotency-Key: deb-root-0001' \
        -d "$receipt" "http://127.0.0.1:$service_port/printers/till1/receipts" 2>&1
}
receipts_printed() { python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["receipts"])' \
                         "$root/var/tmp/kl-state.json"; }
for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$service_port/printers" && break
    sleep 0.1
done
code=$(post_receipt "$log/receipt.json")
[ "$code" = 200 ] && grep -q '"receipt_number"' "$log/receipt.json" ||
    fail "the receipt through the service: $code $(cat "$log/receipt.json" 2>/dev/null)"
grep -q "Sok od jabolko" "$root/var/tmp/paper-roll.txt" 2>/dev/null || fail "the receipt is not on the paper roll"
printed=$(receipts_printed)
[ "$printed" = 1 ] || fail "the emulator counts \"$printed\" receipts, not 1"
[ -f "$root/var/lib/private/kasix-service/till1.sqlite" ] ||
    fail "no journal in /var/lib/private/kasix-service"

step "a reboot: the service starts by itself"
shutdown
boot
[ "$(unit_property ActiveState)" = active ] ||
    fail "kasix-service did not start at boot: $(in_root systemctl status --no-pager kasix-service 2>&1)"
start_emulator
service_pid=$(unit_property MainPID)

step "apt installs $tools; the user builds and runs the examples"
apt_in_root tools install --no-install-recommends $tools
as_user bash /kl/tests/packaging/deb_root_user.sh examples /home/shop/examples || fail "the examples"
pdf_text() { # <example>: the text of the one PDF it wrote
    local pdfs
    pdfs=$(ls "$root/home/shop/examples/pdf-$1"/*.pdf 2>/dev/null)
    [ "$(echo "$pdfs" | grep -c .)" = 1 ] || { echo "(not one PDF: $pdfs)"; return; }
    pdftotext -layout "$pdfs" - 2>&1
}
for expected in "delivery_note:ИСПРАТНИЦА бр. 0042/2026" "delivery_note:Вкупно за плаќање: 78091.00 ден." \
                "native_sale:Ispratnica br. 17" "automation_sale:Priemnica br. 5"; do
    example=${expected%%:*}
    pdf_text "$example" | tr -s ' ' | grep -qF "${expected#*:}" ||
        fail "the PDF of $example lacks \"${expected#*:}\": $(pdf_text "$example" | head -5)"
done
pdffonts "$root"/home/shop/examples/pdf-delivery_note/*.pdf 2>/dev/null | grep -q FreeMono ||
    fail "the delivery note's PDF has no FreeMono font"

step "apt upgrades to $next_version while the service runs"
old_pid=$service_pid
apt_in_root upgrade install --no-install-recommends $(cd "$next" && ls *.deb | sed 's|^|/kl/debs-next/|')
for p in $packages; do
    got=$(in_root dpkg-query -W -f='${Version}' "$p")
    [ "$got" = "$next_version" ] || fail "$p is at \"$got\" after the upgrade"
done
grep -i "daemon-reload" "$log/upgrade.log" && fail "the upgrade asks for a daemon-reload"
[ "$(unit_property NeedDaemonReload)" = no ] || fail "systemd needs a daemon-reload after the upgrade"
service_pid=$(unit_property MainPID)
[ "$(unit_property ActiveState)" = active ] && [ "$service_pid" != "$old_pid" ] && [ "$service_pid" != 0 ] ||
    fail "the service was not restarted by the upgrade (pid $old_pid, now \"$service_pid\")"
exe=$(in_root readlink "/proc/$service_pid/exe")
[ "$exe" = /usr/bin/kasix-service ] || fail "the running service is \"$exe\", not the new program"
for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$service_port/printers" && break
    sleep 0.1
done
code=$(post_receipt "$log/receipt-again.json")
number() { python3 -c 'import json, sys; print(json.load(open(sys.argv[1])).get("receipt_number"))' "$1"; }
[ "$code" = 200 ] && [ "$(number "$log/receipt-again.json")" = "$(number "$log/receipt.json")" ] ||
    fail "the same id after the upgrade: $code $(cat "$log/receipt-again.json")"
printed=$(receipts_printed)
[ "$printed" = 1 ] || fail "the repeated id printed again: the emulator counts $printed receipts"

step "apt purges the packages while the service runs"
apt_in_root purge purge $packages
for p in $packages; do
    got=$(in_root dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null)
    [ -z "$got" ] || [ "$got" = not-installed ] || fail "$p is still \"$got\""
done
in_root test -e "/proc/$service_pid" && fail "the purged service still runs (pid $service_pid)"
curl -s -o /dev/null --max-time 5 "http://127.0.0.1:$service_port/printers" &&
    fail "something still answers on the service's port"
[ "$(unit_property LoadState)" = not-found ] || fail "systemd still knows the unit: $(unit_property LoadState)"
for gone in /etc/systemd/system/multi-user.target.wants/kasix-service.service \
            /var/lib/systemd/deb-systemd-helper-enabled/kasix-service.service.dsh-also \
            /var/lib/systemd/deb-systemd-helper-enabled/multi-user.target.wants/kasix-service.service \
            /etc/kasix-service /var/lib/automation; do
    [ -e "$root$gone" ] || [ -L "$root$gone" ] && fail "$gone is still there"
done
grep -q "the receipt journal stays in /var/lib/private/kasix-service" "$log/purge.log" ||
    fail "the purge does not say that the journal stays"
in_root systemctl stop kl-fiscal-emulator
apt_in_root tools-purge purge $tools
apt_in_root autoremove autoremove --purge
system_files >"$log/files-after.txt"
comm -13 "$log/files-fresh.txt" "$log/files-after.txt" >"$log/left.txt"
echo "what the fresh system did not have, after the purge:"
sed 's/^/    /' "$log/left.txt"
expected_left="/var/lib/kasix-service
/var/lib/private/kasix-service
/var/lib/private/kasix-service/till1.sqlite"
[ "$(cat "$log/left.txt")" = "$expected_left" ] ||
    fail "the purge leaves other things than the journal: $(diff <(echo "$expected_left") "$log/left.txt")"

step "done"
[ $failures -eq 0 ] || { echo "logs: $log"; exit 1; }
echo "the packages install, work, upgrade and purge on a fresh Debian 12 system"
