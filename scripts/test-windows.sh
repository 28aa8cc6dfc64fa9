#!/usr/bin/env bash
# The Windows builds, tested under wine with wine's own script hosts:
#   - installs what it needs (i386 architecture, wine64, wine32:i386,
#     mingw-w64, mingw-w64-tools, libwine-dev, the print server);
#   - cross-builds Kasix.dll, Listar.dll, Korvan.dll and the test programs for
#     i686 (the main target) and x86_64, and the printer emulator for this
#     machine;
#   - per architecture, in a fresh headless prefix (the 64-bit one through the
#     wine64 loader): regsvr32 of both DLLs, the platform tests, the C++ host,
#     the VBScript and JScript hosts with the emulator on COM1 and Listar
#     printing to a private print server, kasix-tool.exe on COM1 and over
#     Winsock against the emulator listening on loopback, regsvr32 /u;
#   - per architecture, the installer: msiexec /i quietly in a fresh prefix,
#     the files and registry keys, the VBScript host with the emulator on
#     COM1, the keys against a self-registration, msiexec /x;
#   - per architecture, kasix-service as a Windows service, in a fresh prefix
#     kept up by a persistent wine server: installed and started by the MSI,
#     receipts sent with curl to the emulator on COM1 and to one over TCP,
#     the page, stopped and started through wine's service manager (net,
#     sc), its entries in the event log (wine writes ReportEvent to its debug
#     channel "eventlog"), a failing start, an upgrade to a newer MSI (the
#     configuration and the journal kept, the same request id answered from
#     the journal), the console mode, msiexec /x and what is left;
#   - ends with "N passed, N failed" and exits non-zero on any failure.
# Usage: bash scripts/test-windows.sh [win32|win64]...   (default: both)
set -uo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
jobs=${KL_JOBS:-$(nproc)} # KL_JOBS: at most this many build jobs
archs=("$@")
[ ${#archs[@]} -eq 0 ] && archs=(win32 win64)

SUDO=
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi

# ---- packages ---------------------------------------------------------------
install_packages() {
    local wanted=(wine wine64 wine32:i386 libcups2:i386 mingw-w64 mingw-w64-tools libwine-dev
                  cups-daemon cups-client googletest cmake ninja-build g++ libsqlite3-dev
                  wixl msitools curl python3 libboost1.81-dev nlohmann-json3-dev libcli11-dev
                  tcl dpkg-dev make)
    local update=0 missing=()
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        $SUDO dpkg --add-architecture i386
        update=1
    fi
    for p in "${wanted[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$p")
        fi
    done
    if [ ${#missing[@]} -gt 0 ] || [ $update -eq 1 ]; then
        echo "Installing: ${missing[*]}"
        export DEBIAN_FRONTEND=noninteractive
        $SUDO apt-get update -qq || return 1
        if [ ${#missing[@]} -gt 0 ]; then
            $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null || return 1
        fi
    fi
}
if ! install_packages; then
    echo "test-windows: the packages could not be installed"
    echo "0 passed, 1 failed"
    exit 1
fi

# The project's version, as the installers carry it.
version=$(sed -n 's/^project(kasix_listar VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

WINE32=$(command -v wine)
WINE64=/usr/lib/wine/wine64
[ -x "$WINE64" ] || WINE64=$(command -v wine64 || true)

# ---- results ----------------------------------------------------------------
passed=0
failed=0
pass() {
    passed=$((passed + 1))
    echo "PASS $*"
}
fail() {
    failed=$((failed + 1))
    echo "FAIL $*"
}
finish() {
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
    exit $?
}

# ---- builds -----------------------------------------------------------------
win_targets=(Kasix Listar Korvan win_platform_tests com_client_tests kasix-tool kasix-service)
build_ok=1
echo "== build: printer emulator (this machine)"
if ! { cmake -S . -B build-windows-host -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
           -DKL_TESTS=OFF -DKL_BENCH=OFF >build-windows-host.log 2>&1 &&
       cmake --build build-windows-host -j "$jobs" --target fiscal-emulator \
           >>build-windows-host.log 2>&1; }; then
    tail -30 build-windows-host.log
    fail "build: printer emulator"
    build_ok=0
fi
for arch in "${archs[@]}"; do
    case $arch in
    win32) toolchain=cmake/toolchains/mingw-i686.cmake ;;
    win64) toolchain=cmake/toolchains/mingw-x86_64.cmake ;;
    *) echo "unknown architecture $arch"; exit 2 ;;
    esac
    echo "== build: $arch"
    if cmake -S . -B "build-$arch" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
            -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKL_WERROR=ON -DKL_BENCH=OFF -DKL_TESTS=ON \
            >"build-$arch.log" 2>&1 &&
        cmake --build "build-$arch" -j "$jobs" --target "${win_targets[@]}" \
            >>"build-$arch.log" 2>&1; then
        pass "build: $arch (Kasix.dll, Listar.dll, Korvan.dll, kasix-service.exe, tests)"
    else
        tail -40 "build-$arch.log"
        fail "build: $arch"
        build_ok=0
    fi
done
[ $build_ok -eq 1 ] || finish
# The emulator commits every command to its files: right after a build a busy
# disk can hold a commit longer than the serial library's default answer wait
# (500 ms), so the builds' output goes to disk first and the hosts wait longer.
sync
export KORVAN_ANSWER_TIMEOUT_MS=5000

# ---- shared state: temporary folder, print server -----------------------------
work=$(mktemp -d /tmp/kl-wine.XXXXXX)
chmod 755 "$work"
cupsd_pid=
emulator_pid=
cleanup() {
    [ -n "${WINEPREFIX:-}" ] && [ -d "${WINEPREFIX:-}" ] && wineserver -k >/dev/null 2>&1
    [ -n "$emulator_pid" ] && kill "$emulator_pid" 2>/dev/null
    [ -n "$cupsd_pid" ] && kill "$cupsd_pid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# A private print server on a socket of its own, with the queue "listar"
# (raw, the documents kept) before wine starts: wine lists the server's
# queues when a prefix starts.
start_cupsd() {
    local c=$work/cups
    mkdir -p "$c/spool" "$c/cache" "$c/state" "$c/root" "$c/log" "$c/out"
    chmod 755 "$c"
    chmod 777 "$c/out"
    cat >"$c/cupsd.conf" <<EOF
Listen $c/cups.sock
LogLevel warn
WebInterface No
Browsing No
PreserveJobFiles Yes
PreserveJobHistory Yes
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order allow,deny
    Allow all
  </Limit>
</Policy>
EOF
    cat >"$c/cups-files.conf" <<EOF
ServerRoot $c/root
RequestRoot $c/spool
CacheDir $c/cache
StateDir $c/state
TempDir $c/spool
ErrorLog $c/log/error_log
AccessLog $c/log/access_log
PageLog $c/log/page_log
FileDevice Yes
User lp
Group lp
SystemGroup root
EOF
    /usr/sbin/cupsd -f -c "$c/cupsd.conf" -s "$c/cups-files.conf" &
    cupsd_pid=$!
    export CUPS_SERVER=$c/cups.sock
    for _ in $(seq 50); do
        [ -S "$CUPS_SERVER" ] && lpstat -r >/dev/null 2>&1 && break
        sleep 0.1
    done
    lpadmin -p listar -E -v "file://$c/out/listar.ps" -m raw >/dev/null 2>&1 &&
        lpadmin -d listar >/dev/null 2>&1
}
completed_jobs() { lpstat -W completed -o listar 2>/dev/null | grep -c '^listar-'; }
# The page counts of the newest documents the server received, oldest first
# (wine's PostScript ends with "%%Pages: N"; CUPS keeps the documents).
newest_pages() {
    local d
    for d in $(ls "$work"/cups/spool/d* 2>/dev/null | sort | tail -"$1"); do
        if head -c 20 "$d" | grep -q '^%!PS' && grep -aq '^%%Title: Listar' "$d"; then
            grep -a '^%%Pages: [0-9]' "$d" | tail -1 | tr -dc '0-9'
        else
            printf 'x'
        fi
        printf ' '
    done
}

printer=listar
if start_cupsd; then
    pass "print server with the queue listar"
else
    fail "print server: cupsd or its queue could not be started"
    printer=
fi

# ---- ESC/P printers of the spooler --------------------------------------------
# Two more raw queues of the print server, named in LISTAR_ESCP: "escp" takes
# the ESC/P jobs, "escp-refusing" rejects every job. The reference is the same
# document printed on the POSIX service's file printer ESC/P2 by the Linux
# build (tests/escp/escp_wine_reference.cpp); the spooler must deliver those
# bytes unchanged, while "listar", not named, stays a GDI printer.
escp_reference=
escp_setup() {
    local c=$work/cups
    lpadmin -p escp -E -v "file://$c/out/escp.prn" -m raw >/dev/null 2>&1 &&
        lpadmin -p escp-refusing -E -v "file://$c/out/escp-refusing.prn" -m raw >/dev/null 2>&1 &&
        cupsreject escp-refusing >/dev/null 2>&1 || return 1
    mkdir -p "$work/escp-reference"
    { cmake -S . -B build-windows-escp -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          -DKL_TESTS=ON -DKL_BENCH=OFF >build-windows-escp.log 2>&1 &&
      cmake --build build-windows-escp -j "$jobs" --target escp_wine_reference \
          >>build-windows-escp.log 2>&1 &&
      (cd "$work/escp-reference" && LISTAR_ESCP_DIR=. CUPS_SERVER=127.0.0.1:9 LISTAR_ESCP= \
           "$top/build-windows-escp/bin/escp_wine_reference") >>build-windows-escp.log 2>&1; } ||
        { tail -20 build-windows-escp.log; return 1; }
    escp_reference=$(ls "$work"/escp-reference/listar-*.prn 2>/dev/null | head -1)
    [ -n "$escp_reference" ] && [ -s "$escp_reference" ]
}
# The document file the print server keeps for the newest job of a queue.
newest_job_file() {
    local id
    id=$(lpstat -W completed -o "$1" 2>/dev/null | sed -n "s/^$1-\([0-9]*\) .*/\1/p" |
         sort -n | tail -1)
    [ -n "$id" ] && ls "$work"/cups/spool/d"$(printf '%05d' "$id")"-* 2>/dev/null | head -1
}
completed_of() { lpstat -W completed -o "$1" 2>/dev/null | grep -c "^$1-"; }

run_escp() { # arch loader
    local arch=$1 dir=$work/$1 w=(timeout 300 "$2")
    local wtests="Z:${top//\//\\}\\tests\\windows"
    local escp_before gdi_before out job
    escp_before=$(completed_of escp)
    gdi_before=$(completed_of listar)
    out=$(LISTAR_ESCP="escp=escp2,pc866; escp-refusing=escp2" \
          KASIX_LOG="Z:${dir//\//\\}\\escp-log.txt" \
          "${w[@]}" cscript //nologo "$wtests\\escp.js" escp listar escp-refusing 2>&1)
    if echo "$out" | grep -q '^SENTINEL checks=[1-9][0-9]* failed=0' &&
        ! echo "$out" | grep -q '^FAIL'; then
        pass "$arch: ESC/P script host ($(echo "$out" | grep -o 'checks=[0-9]*'))"
    else
        echo "$out"
        fail "$arch: ESC/P script host (no sentinel or a failed check)"
    fi
    for _ in $(seq 100); do
        [ "$(completed_of escp)" -gt "$escp_before" ] &&
            [ "$(completed_of listar)" -gt "$gdi_before" ] && break
        sleep 0.1
    done
    # Kept for a look (build-<arch>/listar-jobs/escp.prn, escp-log.txt).
    job=$(newest_job_file escp)
    mkdir -p "build-$arch/listar-jobs"
    [ -n "$job" ] && cp "$job" "build-$arch/listar-jobs/escp.prn"
    if [ "$(completed_of escp)" -eq $((escp_before + 1)) ] && [ -n "$job" ] &&
        cmp -s "$job" "$escp_reference"; then
        pass "$arch: the ESC/P job arrived through the spooler as the POSIX service's bytes ($(stat -c %s "$job") bytes)"
    else
        fail "$arch: ESC/P job: $(($(completed_of escp) - escp_before)) new, ${job:-no file}; differs from $escp_reference (kept in build-$arch/listar-jobs/escp.prn)"
    fi
    job=$(newest_job_file listar)
    if [ "$(completed_of listar)" -eq $((gdi_before + 1)) ] && [ -n "$job" ] &&
        head -c 20 "$job" | grep -q '^%!PS' && grep -aq '^%%Title: Listar' "$job" &&
        [ "$(grep -a '^%%Pages: [0-9]' "$job" | tail -1 | tr -dc '0-9')" = 2 ]; then
        pass "$arch: a printer LISTAR_ESCP does not name stays GDI (PostScript, 2 pages)"
    else
        fail "$arch: GDI printer beside the ESC/P ones: $(($(completed_of listar) - gdi_before)) new, ${job:-no file}"
    fi
    out=$(LISTAR_ESCP="escp=escp2,nine-pins" \
          "${w[@]}" cscript //nologo "$wtests\\escp.js" --unreadable-setting escp 2>&1)
    if echo "$out" | grep -q '^SENTINEL checks=1 failed=0' && ! echo "$out" | grep -q '^FAIL'; then
        pass "$arch: an unreadable LISTAR_ESCP gives RefusedValue"
    else
        echo "$out"
        fail "$arch: unreadable LISTAR_ESCP (no sentinel or a failed check)"
    fi
    [ -f "$dir/escp-log.txt" ] && cp "$dir/escp-log.txt" "build-$arch/listar-jobs/escp-log.txt"
    if [ "$(completed_of escp-refusing)" -eq 0 ] &&
        grep -a '0x80040506' "$dir/escp-log.txt" 2>/dev/null | grep -aq 'escp-refusing'; then
        pass "$arch: a refusing spooler gives SpoolerFailed naming the printer"
    else
        grep -a 'escp-refusing\|0x8004' "$dir/escp-log.txt" 2>/dev/null | tail -5
        fail "$arch: refusing spooler: no SpoolerFailed naming escp-refusing in the log"
    fi
}
if [ -n "$printer" ] && escp_setup; then
    pass "ESC/P queues and the POSIX reference ($(stat -c %s "$escp_reference") bytes)"
else
    fail "ESC/P queues or the POSIX reference could not be made"
    escp_reference=
fi

# ---- one architecture -------------------------------------------------------
# The emulator's totals in its state file (money in hundredths).
state_field() { sed -n "s/^ *\"$2\": \(.*\),\{0,1\}$/\1/p" "$1" | sed 's/,$//'; }

check_state() { # label state-file field expected
    local got
    got=$(state_field "$2" "$3")
    if [ "$got" = "$4" ]; then
        pass "$1: emulator $3 = $4"
    else
        fail "$1: emulator $3 = $got, expected $4"
    fi
}

# The identifiers of a component (as in its header and its IDL).
ids() {
    if [ "$1" = Kasix ]; then
        progid=KasixProj.Kasix clsid='{A4E1B584-02ED-40DC-AB21-27619CE3A49A}'
        libid='{D9DF046E-ED26-4BDD-AD20-C5112BF38A77}'
    else
        progid=ListarLib.Listar clsid='{DE0D19E8-9E4C-4262-8CCD-D05F324AEACF}'
        libid='{BB6A1E53-1AC5-4111-AF5E-62AE00B2AF5A}'
    fi
}

# The VB6/VBA example run by cscript: there is no VB6 runtime here, so the
# module is turned into VBScript by these mechanical steps and nothing else:
# the Attribute line goes, every "As <type>" (and "As New <type>") of the
# declarations goes, Debug.Print becomes WScript.Echo, and a call of Main ends
# the script.
vb6_as_vbscript() {
    sed -e '/^Attribute /d' -e 's/ As New [A-Za-z_][A-Za-z0-9_.]*//g' \
        -e 's/ As [A-Za-z_][A-Za-z0-9_.]*//g' -e 's/Debug\.Print /WScript.Echo /g' "$1"
    echo "Main"
}

# One example of the reference on COM1 (the emulator): it must end with
# "Receipt printed.", the emulator must count one receipt more, and the last
# receipt on the paper roll must hold the article and the total.
doc_example() { # label windows-path article total [another line the output must hold]
    local before after out last
    before=$(state_field "$dir/state.json" receipts)
    out=$("${w[@]}" cscript //nologo "$2" 1 2>&1)
    after=$(state_field "$dir/state.json" receipts)
    last=$(tac "$dir/paper-roll.txt" | sed '/FISKALNA SMETKA/q' | tac)
    if echo "$out" | grep -q '^Receipt printed\.' && [ $((after - before)) -eq 1 ] &&
        echo "$last" | grep -Eq "^$3( |\$)" && echo "$last" | grep -Eq "^VKUPNO +$4\$" &&
        { [ -z "${5:-}" ] || echo "$out" | grep -q "$5"; }; then
        pass "$1 (receipts $before -> $after, VKUPNO $4)"
    else
        echo "$out"
        echo "$last"
        fail "$1: receipts $before -> $after"
    fi
}

# The loader of an architecture and a folder of the work area for one
# section of it: sets the caller's loader, winarch, dir and w (the loader
# under a time limit).
arch_section() { # arch folder
    case $1 in
    win32) loader=$WINE32 winarch=win32 ;;
    win64) loader=$WINE64 winarch=win64 ;;
    esac
    dir=$work/$2
    mkdir -p "$dir"
    w=(timeout 300 "$loader")
}

# A fresh, headless prefix in $dir (no downloads of add-ons) whose COM1 is a
# new printer emulator on a pseudo-terminal (its files in $dir; sets
# emulator_pid). The wine server is stopped again: COM1 is mapped when the
# prefix starts next. Fails when wineboot fails (its output is shown).
fresh_prefix_on_emulator() {
    export WINEPREFIX=$dir/prefix WINEARCH=$winarch WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree=d;mshtml=d"
    unset DISPLAY WAYLAND_DISPLAY
    build-windows-host/bin/fiscal-emulator --link "$dir/tty" --db "$dir/fiscal.sqlite" \
        --paper "$dir/paper-roll.txt" --state-file "$dir/state.json" --report-ms 50 \
        >"$dir/emulator.log" 2>&1 &
    emulator_pid=$!
    for _ in $(seq 50); do [ -e "$dir/tty" ] && break; sleep 0.1; done
    if ! "${w[@]}" wineboot -i >"$dir/wineboot.log" 2>&1; then
        tail -20 "$dir/wineboot.log"
        return 1
    fi
    "${w[@]}" reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d "$dir/tty" /f \
        >/dev/null 2>&1
    wineserver -k; wineserver -w
}

run_arch() {
    local arch=$1 loader winarch dir w bin
    arch_section "$arch" "$arch"
    bin=$top/build-$arch/bin
    local wbin="Z:${bin//\//\\}"
    local wtests="Z:${top//\//\\}\\tests\\windows"
    if ! fresh_prefix_on_emulator; then
        fail "$arch: wineboot of a fresh prefix"
        return
    fi

    # regsvr32 and what it wrote.
    local name progid clsid libid
    for name in Kasix Listar; do
        ids $name
        if "${w[@]}" regsvr32 /s "$wbin\\$name.dll" &&
            "${w[@]}" reg query "HKCR\\CLSID\\$clsid\\InprocServer32" >"$dir/reg.txt" 2>&1 &&
            grep -qi "$name.dll" "$dir/reg.txt" &&
            grep -q 'ThreadingModel.*Apartment' "$dir/reg.txt" &&
            "${w[@]}" reg query "HKCR\\$progid\\CLSID" 2>/dev/null | grep -qi "$clsid" &&
            "${w[@]}" reg query "HKCR\\CLSID\\$clsid\\TypeLib" 2>/dev/null | grep -qi "$libid" &&
            "${w[@]}" reg query "HKCR\\TypeLib\\$libid\\1.0\\0\\$winarch" 2>/dev/null |
            grep -qi "$name.dll"; then
            pass "$arch: regsvr32 $name.dll (CLSID, InprocServer32 Apartment, ProgID, TypeLib)"
        else
            fail "$arch: regsvr32 $name.dll"
        fi
    done

    if "${w[@]}" "$bin/win_platform_tests.exe" >"$dir/platform.log" 2>&1; then
        pass "$arch: platform tests ($(grep -o '[0-9]* tests\? from' "$dir/platform.log" | tail -1 | cut -d' ' -f1) cases)"
    else
        cat "$dir/platform.log"
        fail "$arch: platform tests"
    fi

    local jobs_before jobs_after
    jobs_before=$(completed_jobs)
    if KL_COM_PORT=1 KL_COM_ALIAS=7 KORVAN_PORT7=COM1 KL_PRINTER=$printer \
        "${w[@]}" "$bin/com_client_tests.exe" \
        >"$dir/client.log" 2>&1 && ! grep -q 'SKIPPED' "$dir/client.log"; then
        pass "$arch: C++ host, both ProgIDs through the virtual table and Invoke"
    else
        cat "$dir/client.log"
        fail "$arch: C++ host"
    fi

    # The script hosts. The C++ host ended its day with a Z report, so the
    # emulator's day totals are those of the scripts alone.
    local out
    out=$("${w[@]}" cscript //nologo "$wtests\\host.vbs" 1 $printer 2>&1)
    if echo "$out" | grep -q '^SENTINEL checks=[1-9][0-9]* failed=0' &&
        ! echo "$out" | grep -q '^FAIL'; then
        pass "$arch: VBScript host ($(echo "$out" | grep -o 'checks=[0-9]*'))"
    else
        echo "$out"
        fail "$arch: VBScript host (no sentinel or a failed check)"
    fi
    check_state "$arch VBScript" "$dir/state.json" sales "[14670,7100,0]"
    check_state "$arch VBScript" "$dir/state.json" storno "[4890,0,0]"
    check_state "$arch VBScript" "$dir/state.json" receipts 1
    check_state "$arch VBScript" "$dir/state.json" cash_in 100000

    out=$("${w[@]}" cscript //nologo "$wtests\\host.js" 1 $printer 2>&1)
    if echo "$out" | grep -q '^SENTINEL checks=[1-9][0-9]* failed=0' &&
        ! echo "$out" | grep -q '^FAIL'; then
        pass "$arch: JScript host ($(echo "$out" | grep -o 'checks=[0-9]*'))"
    else
        echo "$out"
        fail "$arch: JScript host (no sentinel or a failed check)"
    fi
    check_state "$arch JScript" "$dir/state.json" sales "[24450,13300,0]"
    check_state "$arch JScript" "$dir/state.json" storno "[4890,6200,0]"
    check_state "$arch JScript" "$dir/state.json" storno_receipts 2
    check_state "$arch JScript" "$dir/state.json" cash_in 125000

    # The script examples of the reference (docs/examples), each one sale.
    doc_example "$arch: VBScript example" "Z:${top//\//\\}\\docs\\examples\\sale.vbs" \
        "Kafe espreso" 160.00
    doc_example "$arch: JScript example" "Z:${top//\//\\}\\docs\\examples\\sale.js" \
        "Caj od nane" 55.00 'failed with 0x800a0005'
    vb6_as_vbscript docs/examples/sale.bas >"$dir/sale_bas.vbs"
    doc_example "$arch: VB6 example (as VBScript)" "Z:${dir//\//\\}\\sale_bas.vbs" \
        "Sok od jabolko" 140.00

    # Listar's documents reached the print server: two of the C++ host (through
    # the virtual table and through Invoke), one of each script host; all but
    # the JScript one have a second page (NovaStrana).
    if [ -n "$printer" ]; then
        # The server finishes the last job on its own time.
        for _ in $(seq 100); do
            jobs_after=$(completed_jobs)
            [ $((jobs_after - jobs_before)) -ge 4 ] && break
            sleep 0.1
        done
        local pages
        pages=$(newest_pages 4)
        # Kept for a look (build-<arch>/listar-jobs/*.ps).
        mkdir -p "build-$arch/listar-jobs"
        local n=0 d
        for d in $(ls "$work"/cups/spool/d* 2>/dev/null | sort | tail -4); do
            n=$((n + 1))
            cp "$d" "build-$arch/listar-jobs/job$n.ps"
        done
        if [ $((jobs_after - jobs_before)) -eq 4 ] && [ "$pages" = "2 2 2 1 " ]; then
            pass "$arch: four Listar jobs arrived at the print server (pages $pages)"
        else
            fail "$arch: Listar jobs at the print server: $((jobs_after - jobs_before)) new, pages '$pages'"
        fi
    fi

    run_tool_checks

    # The ESC/P printers of the spooler (their own section above).
    [ -n "$escp_reference" ] && run_escp "$arch" "$loader"

    # regsvr32 /u removes everything, and the ProgIDs cannot be created any more.
    for name in Kasix Listar; do
        ids $name
        if "${w[@]}" regsvr32 /u /s "$wbin\\$name.dll" &&
            ! "${w[@]}" reg query "HKCR\\CLSID\\$clsid" >/dev/null 2>&1 &&
            ! "${w[@]}" reg query "HKCR\\$progid" >/dev/null 2>&1 &&
            ! "${w[@]}" reg query "HKCR\\TypeLib\\$libid\\1.0" >/dev/null 2>&1; then
            pass "$arch: regsvr32 /u $name.dll"
        else
            fail "$arch: regsvr32 /u $name.dll"
        fi
    done
    cat >"$dir/gone.vbs" <<'EOF'
On Error Resume Next
Dim o
Set o = CreateObject("KasixProj.Kasix")
WScript.Echo "CREATE " & Err.Number
Err.Clear
Set o = CreateObject("ListarLib.Listar")
WScript.Echo "CREATE " & Err.Number
EOF
    out=$("${w[@]}" cscript //nologo "Z:${dir//\//\\}\\gone.vbs" 2>&1)
    if [ "$(echo "$out" | grep -c '^CREATE 429')" -eq 2 ]; then
        pass "$arch: after regsvr32 /u neither ProgID can be created"
    else
        echo "$out"
        fail "$arch: after regsvr32 /u: $out"
    fi

    # The wine server lets go of the pseudo-terminal before the emulator stops.
    wineserver -k; wineserver -w
    kill "$emulator_pid" 2>/dev/null
    wait "$emulator_pid" 2>/dev/null
    emulator_pid=
    unset WINEPREFIX
}

# kasix-tool.exe as a console program: the printer on COM1 through the driver,
# and the serial library over Winsock against a second emulator listening on a
# free loopback port (run_arch's variables: w, bin, dir, arch).
run_tool_checks() {
    local tool=$bin/kasix-tool.exe out
    out=$("${w[@]}" "$tool" --device COM1 status 2>&1 | tr -d '\r')
    local code=$? # the tool's (pipefail)
    if [ $code -eq 0 ] && echo "$out" | grep -q '5.5 Seriskiot broj e programiran'; then
        pass "$arch: kasix-tool status on COM1"
    else
        echo "$out"
        fail "$arch: kasix-tool status on COM1"
    fi
    out=$(KASIX_TOOL_EXTRA_PORTS='COM7;COM8' "${w[@]}" "$tool" ports 2>&1 | tr -d '\r')
    if echo "$out" | grep -q '^COM1 ' && echo "$out" | grep -q '^COM8  (from KASIX_TOOL_EXTRA_PORTS)'; then
        pass "$arch: kasix-tool ports (the system's COM ports and the extra ones)"
    else
        echo "$out"
        fail "$arch: kasix-tool ports"
    fi
    "${w[@]}" "$tool" frobnicate >/dev/null 2>&1
    code=$?
    if [ $code -eq 2 ]; then
        pass "$arch: kasix-tool exit code 2 for a bad command line"
    else
        fail "$arch: kasix-tool frobnicate exited $code, expected 2"
    fi

    build-windows-host/bin/fiscal-emulator --listen 127.0.0.1:0 --db "$dir/tcp.sqlite" \
        --paper "$dir/tcp-paper.txt" --pid-file "$dir/tcp.pid" >"$dir/tcp-emulator.log" 2>&1 &
    local tcp_pid=$!
    for _ in $(seq 50); do [ -e "$dir/tcp.pid" ] && break; sleep 0.1; done
    local address
    address=$(grep -o 'tcp://127.0.0.1:[0-9]*' "$dir/tcp-emulator.log" | head -1)
    out=$("${w[@]}" "$tool" probe "$address" 2>&1 | tr -d '\r')
    if [ -n "$address" ] && echo "$out" | grep -q "^$address: fiscal printer\$"; then
        pass "$arch: kasix-tool probe over Winsock ($address)"
    else
        echo "$out"
        fail "$arch: kasix-tool probe over Winsock"
    fi
    out=$("${w[@]}" "$tool" --device "$address" day-totals 2>&1 | tr -d '\r')
    if echo "$out" | grep -q '^day totals: 0.00'; then
        pass "$arch: kasix-tool day-totals over Winsock"
    else
        echo "$out"
        fail "$arch: kasix-tool day-totals over Winsock"
    fi
    kill "$tcp_pid" 2>/dev/null
    wait "$tcp_pid" 2>/dev/null
    # Now nothing listens there: the library's "no device" code, exit 3.
    out=$("${w[@]}" "$tool" --device "$address" status 2>&1 | tr -d '\r')
    code=$?
    if [ "$code" -eq 3 ] && echo "$out" | grep -q '(KORVAN_E_NO_DEVICE, -20)'; then
        pass "$arch: kasix-tool over Winsock, nothing listening: exit 3, code -20"
    else
        echo "$out"
        fail "$arch: kasix-tool with nothing listening exited $code"
    fi
}

for arch in "${archs[@]}"; do
    echo "== wine: $arch"
    run_arch "$arch"
done

# ---- the installers ---------------------------------------------------------
# Per architecture, in a fresh prefix: the MSI installed quietly puts the DLLs
# into the program folder and registers both components through its registry
# table alone (the same keys as regsvr32), the VBScript host prints a receipt
# on the emulator through the installed copies, and msiexec /x takes files
# and keys away again.
# The section's own counts: what it adds to the totals.
msi_passed_before=$passed
msi_failed_before=$failed

# The dual interface of a component (as in its IDL).
msi_iid() {
    if [ "$1" = Kasix ]; then
        iid='{4AAED257-303C-4A62-8B14-E6F7A4032230}'
    else
        iid='{2E42C0D8-0561-43BB-BFE8-6B2BFE49AFC6}'
    fi
}

# A component's keys as reg export writes them, into one file: the class, the
# ProgID, the interface and the type library (a missing key adds nothing).
msi_export_keys() { # name out-file
    local name=$1 out=$2 k
    ids "$name"
    msi_iid "$name"
    : >"$out"
    for k in "CLSID\\$clsid" "$progid" "Interface\\$iid" "TypeLib\\$libid"; do
        if "${w[@]}" reg export "HKCR\\$k" "$dir/key.reg" /y >/dev/null 2>&1; then
            # HELPDIR: the installer writes the folder as [INSTALLDIR], with
            # a trailing backslash; regsvr32 without.
            iconv -f UTF-16LE -t UTF-8 "$dir/key.reg" | sed '1s/^\xEF\xBB\xBF//' | tr -d '\r' |
                sed '/^Windows Registry Editor/d; s/\\\\"$/"/' >>"$out"
        fi
    done
}

run_msi() {
    local arch=$1 loader winarch dir w
    arch_section "$arch" "$arch-msi"

    local msi
    if cmake --build "build-$arch" -j "$jobs" --target msi >>"build-$arch.log" 2>&1 &&
        msi=build-$arch/KasixListar-$version-$arch.msi && [ -f "$msi" ]; then
        pass "$arch: installer built ($(basename "$msi"))"
    else
        tail -20 "build-$arch.log"
        fail "$arch: installer build"
        return
    fi
    local wmsi
    wmsi="Z:$(cd "$(dirname "$msi")" && pwd | tr / '\\')\\$(basename "$msi")"

    if ! fresh_prefix_on_emulator; then
        fail "$arch: wineboot of a fresh prefix for the installer"
        return
    fi

    # Installed quietly; the files are the built ones.
    local folder="$WINEPREFIX/drive_c/Program Files/Kasix and Listar"
    local wfolder='C:\Program Files\Kasix and Listar'
    local bin=$top/build-$arch/bin f files_ok=1
    if "${w[@]}" msiexec /i "$wmsi" /qn >"$dir/install.log" 2>&1; then
        pass "$arch: msiexec /i /qn"
    else
        cat "$dir/install.log"
        fail "$arch: msiexec /i /qn exited non-zero"
    fi
    # The installation also started kasix-service, which would open COM1
    # (the emulator) as well: it is stopped and kept from starting with the
    # prefix, so that the hosts here are the printer's only ones (the
    # service has its own section below).
    for _ in $(seq 50); do
        "${w[@]}" sc query kasix-service 2>/dev/null | grep -q RUNNING && break
        sleep 0.2
    done
    "${w[@]}" net stop kasix-service >/dev/null 2>&1
    "${w[@]}" reg add 'HKLM\System\CurrentControlSet\Services\kasix-service' /v Start \
        /t REG_DWORD /d 4 /f >/dev/null 2>&1
    for f in Kasix.dll Listar.dll Korvan.dll; do
        cmp -s "$folder/$f" "$bin/$f" || files_ok=0
    done
    if [ $files_ok -eq 1 ]; then
        pass "$arch: Kasix.dll, Listar.dll, Korvan.dll in the program folder"
    else
        ls -la "$folder" 2>&1
        fail "$arch: the installed files differ from the built ones or are missing"
    fi

    local name progid clsid libid iid
    for name in Kasix Listar; do
        ids $name
        msi_iid $name
        if "${w[@]}" reg query "HKCR\\CLSID\\$clsid\\InprocServer32" >"$dir/reg.txt" 2>&1 &&
            grep -qiF "$wfolder\\$name.dll" "$dir/reg.txt" &&
            grep -q 'ThreadingModel.*Apartment' "$dir/reg.txt" &&
            "${w[@]}" reg query "HKCR\\$progid\\CLSID" 2>/dev/null | grep -qiF "$clsid" &&
            "${w[@]}" reg query "HKCR\\TypeLib\\$libid\\1.0\\0\\$winarch" 2>/dev/null |
            grep -qiF "$wfolder\\$name.dll" &&
            "${w[@]}" reg query "HKCR\\Interface\\$iid\\ProxyStubClsid32" 2>/dev/null |
            grep -qiF '{00020424-0000-0000-C000-000000000046}' &&
            "${w[@]}" reg query "HKCR\\Interface\\$iid\\TypeLib" 2>/dev/null | grep -qiF "$libid"; then
            pass "$arch: installer registered $name (class, ProgID, type library, interface)"
        else
            fail "$arch: installer registration of $name"
        fi
    done

    # The installed copies at work: a receipt on the emulator, a document for
    # the print server.
    local out
    out=$("${w[@]}" cscript //nologo "Z:${top//\//\\}\\tests\\windows\\host.vbs" 1 $printer 2>&1)
    if echo "$out" | grep -q '^SENTINEL checks=[1-9][0-9]* failed=0' &&
        ! echo "$out" | grep -q '^FAIL'; then
        pass "$arch: VBScript host on the installed components ($(echo "$out" | grep -o 'checks=[0-9]*'))"
    else
        echo "$out"
        fail "$arch: VBScript host on the installed components"
    fi
    local receipts sales
    receipts=$(state_field "$dir/state.json" receipts)
    sales=$(state_field "$dir/state.json" sales)
    if [ "$receipts" = 1 ] && [ "$sales" = "[14670,7100,0]" ]; then
        pass "$arch: the receipt reached the emulator"
    else
        fail "$arch: emulator receipts = $receipts, sales = $sales"
    fi

    # The installer's keys are exactly those of a self-registration of the
    # installed DLLs: regsvr32 /u takes all of them away, regsvr32 writes
    # the same again.
    local same=1 cleared=1
    for name in Kasix Listar; do
        msi_export_keys $name "$dir/msi-$name.reg"
        "${w[@]}" regsvr32 /u /s "$wfolder\\$name.dll"
        msi_export_keys $name "$dir/none-$name.reg"
        [ -s "$dir/none-$name.reg" ] && cleared=0
        "${w[@]}" regsvr32 /s "$wfolder\\$name.dll"
        msi_export_keys $name "$dir/self-$name.reg"
        if ! [ -s "$dir/msi-$name.reg" ] ||
            ! diff "$dir/msi-$name.reg" "$dir/self-$name.reg" >"$dir/diff-$name.txt"; then
            cat "$dir/diff-$name.txt"
            same=0
        fi
    done
    if [ $same -eq 1 ] && [ $cleared -eq 1 ]; then
        pass "$arch: the installer's keys equal those of regsvr32"
    else
        fail "$arch: the installer's keys differ from those of regsvr32 (regsvr32 /u cleared all: $cleared)"
    fi

    # Uninstalled quietly: no file, no key, no object.
    if "${w[@]}" msiexec /x "$wmsi" /qn >"$dir/uninstall.log" 2>&1; then
        pass "$arch: msiexec /x /qn"
    else
        cat "$dir/uninstall.log"
        fail "$arch: msiexec /x /qn exited non-zero"
    fi
    if [ ! -e "$folder" ]; then
        pass "$arch: the program folder is gone"
    else
        ls -la "$folder"
        fail "$arch: files left after msiexec /x"
    fi
    local left=
    for name in Kasix Listar; do
        ids $name
        msi_iid $name
        for f in "CLSID\\$clsid" "$progid" "Interface\\$iid" "TypeLib\\$libid"; do
            "${w[@]}" reg query "HKCR\\$f" >/dev/null 2>&1 && left="$left $f"
        done
    done
    cat >"$dir/gone.vbs" <<'EOF'
On Error Resume Next
Dim o
Set o = CreateObject("KasixProj.Kasix")
WScript.Echo "CREATE " & Err.Number
Err.Clear
Set o = CreateObject("ListarLib.Listar")
WScript.Echo "CREATE " & Err.Number
EOF
    out=$("${w[@]}" cscript //nologo "Z:${dir//\//\\}\\gone.vbs" 2>&1)
    if [ -z "$left" ] && [ "$(echo "$out" | grep -c '^CREATE 429')" -eq 2 ]; then
        pass "$arch: after msiexec /x no key is left and neither ProgID can be created"
    else
        fail "$arch: after msiexec /x: keys left:${left:- none}; $out"
    fi

    wineserver -k; wineserver -w
    kill "$emulator_pid" 2>/dev/null
    wait "$emulator_pid" 2>/dev/null
    emulator_pid=
    unset WINEPREFIX
}

for arch in "${archs[@]}"; do
    echo "== installer: $arch"
    run_msi "$arch"
done
echo "(installers: $((passed - msi_passed_before)) checks passed, $((failed - msi_failed_before)) failed)"

# ---- kasix-service as a Windows service ----------------------------------------
# Per architecture, in a fresh prefix. Wine ends a prefix's services (and
# services.exe) as soon as no ordinary program runs in it, so the section
# keeps its wine server up (wineserver -p) and ends it itself. The prefix's
# services start with a wineboot whose standard error is kept: wine writes
# what a program reports to the event log (ReportEvent) into its debug
# channel "eventlog", which the service inherits from services.exe.
svc_passed_before=$passed
svc_failed_before=$failed

# A free TCP port of the loopback.
free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
# The service's state as wine's sc reports it (RUNNING, STOPPED, ...; empty
# when there is no such service), and its service-specific exit code
# (run_service's variables: w).
svc_state() { "${w[@]}" sc query kasix-service 2>/dev/null | tr -d '\r' | awk '/STATE/ {print $4}'; }
svc_exit_code() {
    "${w[@]}" sc query kasix-service 2>/dev/null | tr -d '\r' | awk '/SERVICE_EXIT_CODE/ {print $3}'
}
# Waits up to 20 s for the service's state.
svc_wait_state() {
    for _ in $(seq 100); do
        [ "$(svc_state)" = "$1" ] && return 0
        sleep 0.2
    done
    return 1
}
# Waits up to 20 s for an HTTP answer on the port.
svc_wait_http() {
    for _ in $(seq 100); do
        curl -s -o /dev/null -m 2 "http://127.0.0.1:$1/healthz" && return 0
        sleep 0.2
    done
    return 1
}
# The entries of the event log so far, one a line: "<type>:<text>", where
# the type is wine's debug class (trace: information, warn, err) and the text
# keeps its line ends as \r\n (run_service's variables: dir).
svc_events() {
    sed -n 's/^[0-9a-f]*:\([a-z]*\):eventlog:ReportEventW L"\(.*\)"$/\1:\2/p' "$dir/wine-events.log"
}
svc_stops() { svc_events | grep -c '^trace:kasix-service stopped\.$'; }
# A sale of one article through the service: prints the answer's status;
# the headers go to $dir/headers.txt, the body to $dir/answer.json.
svc_receipt() { # port printer key article price
    curl -s -m 120 -X POST "http://127.0.0.1:$1/printers/$2/receipts" \
        -H 'Content-Type: application/json' -H "Idempotency-Key: $3" \
        -d "{\"lines\":[{\"text\":\"$4\",\"price\":$5,\"tax_rate\":18}],\"payments\":[{\"way\":\"cash\",\"amount\":$5}]}" \
        -D "$dir/headers.txt" -o "$dir/answer.json" -w '%{http_code}'
}
# The last receipt on a paper roll.
last_receipt() { tac "$1" 2>/dev/null | sed '/FISKALNA SMETKA/q' | tac; }
# A Windows path of a file of this machine.
wpath() { echo "Z:${1//\//\\}"; }

run_service() {
    local arch=$1 loader winarch dir w
    arch_section "$arch" "$arch-service"
    local msi=$top/build-$arch/KasixListar-$version-$arch.msi
    if [ ! -f "$msi" ]; then
        fail "$arch service: the installer $msi is missing"
        return
    fi

    # The printer on COM1, and one over TCP; each with its paper roll.
    if ! fresh_prefix_on_emulator; then
        fail "$arch service: wineboot of a fresh prefix"
        return
    fi
    local tcp_port
    tcp_port=$(free_port)
    build-windows-host/bin/fiscal-emulator --listen "127.0.0.1:$tcp_port" --db "$dir/tcp.sqlite" \
        --paper "$dir/tcp-paper.txt" --state-file "$dir/tcp-state.json" --report-ms 50 \
        >"$dir/tcp-emulator.log" 2>&1 &
    local tcp_pid=$!
    for _ in $(seq 50); do [ -s "$dir/tcp-state.json" ] && break; sleep 0.1; done
    wineserver -p
    WINEDEBUG=-all,trace+eventlog,warn+eventlog,err+eventlog "${w[@]}" wineboot \
        >/dev/null 2>"$dir/wine-events.log"

    local data="$WINEPREFIX/drive_c/ProgramData/Kasix/kasix-service"
    local folder="$WINEPREFIX/drive_c/Program Files/Kasix and Listar"
    local wexe='C:\Program Files\Kasix and Listar\kasix-service.exe'
    local key='HKLM\System\CurrentControlSet\Services\kasix-service'
    local source_key='HKLM\System\CurrentControlSet\Services\EventLog\Application\kasix-service'
    local uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
    local out code

    # ---- installed and started by the MSI, on 127.0.0.1:8460 ----
    local default_free=1
    ss -ltn 2>/dev/null | grep -q '[:.]8460 ' && default_free=0
    if "${w[@]}" msiexec /i "$(wpath "$msi")" /qn >"$dir/install.log" 2>&1; then
        pass "$arch service: msiexec /i /qn"
    else
        cat "$dir/install.log"
        fail "$arch service: msiexec /i /qn exited non-zero"
    fi
    out=$("${w[@]}" reg query "$key" 2>/dev/null | tr -d '\r')
    if cmp -s "$folder/kasix-service.exe" "build-$arch/bin/kasix-service.exe" &&
        echo "$out" | grep -q 'Start *REG_DWORD *0x2$' &&
        echo "$out" | grep -qF "$wexe --service --config \"C:\\ProgramData\\Kasix\\kasix-service\\config.json\" --journal-dir \"C:\\ProgramData\\Kasix\\kasix-service\\journal\"" &&
        "${w[@]}" reg query "$source_key" /v EventMessageFile 2>/dev/null | grep -qF "$wexe" &&
        cmp -s "$data/config.json" installer/kasix-service.config.json; then
        pass "$arch service: installed (the program, the service started at boot with its command line, the event source, the configuration in ProgramData)"
    else
        echo "$out"
        ls -la "$folder" "$data" 2>&1
        fail "$arch service: the installed service, its event source or its configuration"
    fi
    # The Start-menu link to the page (wine puts the all-users menu of an
    # installation into the installing user's).
    local url
    url=$(find "$WINEPREFIX/drive_c" -path '*Start Menu/Programs/Kasix and Listar/kasix-service page.url' 2>/dev/null | head -1)
    if [ -n "$url" ] && tr -d '\r' <"$url" | grep -qx 'URL=http://127.0.0.1:8460/'; then
        pass "$arch service: Start-menu link to http://127.0.0.1:8460/"
    else
        fail "$arch service: no Start-menu link to the page (${url:-none})"
    fi
    if [ $default_free -eq 1 ]; then
        if svc_wait_state RUNNING && svc_wait_http 8460 &&
            ss -ltn | grep -q '127.0.0.1:8460 ' && ! ss -ltn | grep -qE '(\*|0\.0\.0\.0|\[::\]):8460 ' &&
            curl -s -m 20 http://127.0.0.1:8460/printers | grep -q '"id":"till1"'; then
            pass "$arch service: started by the installation, on 127.0.0.1:8460 only, printer till1 on COM1"
        else
            ss -ltn | grep 8460
            fail "$arch service: not running on 127.0.0.1:8460 after the installation (state $(svc_state))"
        fi
    else
        echo "SKIP $arch service: port 8460 of this machine is taken by another program; the default port is not tried"
    fi

    # ---- the test's configuration: a free port, COM1 and TCP ----
    "${w[@]}" net stop kasix-service >"$dir/net.log" 2>&1
    if svc_wait_state STOPPED; then
        pass "$arch service: net stop"
    else
        cat "$dir/net.log"
        fail "$arch service: net stop (state $(svc_state))"
    fi
    local port
    port=$(free_port)
    printf '%s\n' '{' "  \"listen\": {\"address\": \"127.0.0.1\", \"port\": $port}," \
        '  "printers": [' \
        '    {"id": "till1", "port": "COM1", "serial": {"answer_timeout_ms": 5000}},' \
        "    {\"id\": \"till2\", \"port\": \"tcp://127.0.0.1:$tcp_port\", \"serial\": {\"answer_timeout_ms\": 5000}}" \
        '  ]' '}' >"$dir/config.json"
    cp "$dir/config.json" "$data/config.json"
    "${w[@]}" net start kasix-service >"$dir/net.log" 2>&1
    if svc_wait_state RUNNING && svc_wait_http "$port"; then
        pass "$arch service: net start with two printers on port $port"
    else
        cat "$dir/net.log"
        fail "$arch service: net start (state $(svc_state))"
    fi
    local before after last
    before=$(state_field "$dir/state.json" receipts)
    code=$(svc_receipt "$port" till1 "svc-$arch-com1" "Caj od nane" 55)
    after=$(state_field "$dir/state.json" receipts)
    last=$(last_receipt "$dir/paper-roll.txt")
    if [ "$code" = 200 ] && grep -q '"receipt_number"' "$dir/answer.json" &&
        [ $((after - before)) -eq 1 ] && echo "$last" | grep -Eq '^Caj od nane( |$)' &&
        echo "$last" | grep -Eq '^VKUPNO +55.00$'; then
        pass "$arch service: a receipt with curl on COM1 (receipts $before -> $after, VKUPNO 55.00)"
    else
        cat "$dir/answer.json"; echo "$last"
        fail "$arch service: receipt on COM1: HTTP $code, receipts $before -> $after"
    fi
    code=$(svc_receipt "$port" till2 "svc-$arch-tcp" "Kafe espreso" 80)
    last=$(last_receipt "$dir/tcp-paper.txt")
    if [ "$code" = 200 ] && [ "$(state_field "$dir/tcp-state.json" receipts)" = 1 ] &&
        echo "$last" | grep -Eq '^Kafe espreso( |$)' && echo "$last" | grep -Eq '^VKUPNO +80.00$'; then
        pass "$arch service: a receipt with curl over TCP (tcp://127.0.0.1:$tcp_port, VKUPNO 80.00)"
    else
        cat "$dir/answer.json"; echo "$last"
        fail "$arch service: receipt over TCP: HTTP $code"
    fi
    local page printers
    page=$(curl -s -m 20 "http://127.0.0.1:$port/")
    printers=$(curl -s -m 20 "http://127.0.0.1:$port/printers")
    if echo "$page" | grep -qi '<html' &&
        echo "$printers" | grep -q '"id":"till1"' && echo "$printers" | grep -q '"id":"till2"' &&
        echo "$printers" | grep -q "\"port\":\"tcp://127.0.0.1:$tcp_port\""; then
        pass "$arch service: the page (GET /) and GET /printers (till1, till2)"
    else
        echo "$page" | head -5; echo "$printers"
        fail "$arch service: GET / or /printers"
    fi
    "${w[@]}" net stop kasix-service >"$dir/net.log" 2>&1
    svc_wait_state STOPPED
    if svc_events | grep -qF "trace:kasix-service started.\\r\\nkasix-service: listening on http://127.0.0.1:$port/\\r\\n" &&
        [ "$(svc_stops)" -ge 2 ]; then
        pass "$arch service: the start (with its address) and the stops in the event log"
    else
        svc_events
        fail "$arch service: start and stop entries in the event log"
    fi

    # ---- a start that fails: the reason in the event log, the code to the manager ----
    echo '{"printers": [{"id": "till1", "port": "COM1"}], "frobnicate": 1}' >"$data/config.json"
    "${w[@]}" net start kasix-service >"$dir/net.log" 2>&1
    sleep 1
    svc_wait_state STOPPED
    if [ "$(svc_exit_code)" = 2 ] &&
        svc_events | grep -q '^err:kasix-service stopped with exit code 2:\\r\\n.*frobnicate.*unknown key'; then
        pass "$arch service: a wrong configuration: STOPPED, exit code 2, the reason in the event log"
    else
        svc_events | tail -3
        fail "$arch service: failing start: state $(svc_state), exit code $(svc_exit_code)"
    fi
    cp "$dir/config.json" "$data/config.json"

    # ---- in the console ----
    local cport
    cport=$(free_port)
    sed "s/\"port\": $port}/\"port\": $cport}/" "$dir/config.json" >"$dir/console.json"
    "${w[@]}" "$wexe" --config "$(wpath "$dir/console.json")" \
        --journal-dir "$(wpath "$dir/console-journal")" >"$dir/console.log" 2>&1 &
    local console_pid=$!
    if svc_wait_http "$cport" && curl -s -m 20 "http://127.0.0.1:$cport/printers" | grep -q '"id":"till2"'; then
        kill -INT "$console_pid"
        local ended=0
        for _ in $(seq 100); do
            kill -0 "$console_pid" 2>/dev/null || { ended=1; break; }
            sleep 0.1
        done
        wait "$console_pid"
        code=$?
        if [ $ended -eq 1 ] && [ $code -eq 0 ] && [ -f "$dir/console-journal/till2.sqlite" ]; then
            pass "$arch service: in the console; Ctrl+C (SIGINT to wine) stops it, exit code 0"
        else
            cat "$dir/console.log"
            fail "$arch service: console run: ended $ended, exit code $code"
        fi
    else
        cat "$dir/console.log"
        kill "$console_pid" 2>/dev/null
        fail "$arch service: the console run did not serve on port $cport"
    fi
    out=$("${w[@]}" "$wexe" --service --config 'C:\none.json' 2>&1 | tr -d '\r')
    code=${PIPESTATUS[0]}
    if [ "$code" = 2 ] && echo "$out" | grep -q -- '--service is for the service control manager'; then
        pass "$arch service: --service outside the service manager: exit code 2 and why"
    else
        echo "$out"
        fail "$arch service: --service in the console exited $code"
    fi

    # ---- an upgrade to a newer MSI while the service runs ----
    local next newer
    next=$(echo "$version" | awk -F. '{print $1 "." $2 "." $3 + 1}')
    newer=$top/build-$arch/KasixListar-$next-$arch.msi
    "${w[@]}" net start kasix-service >"$dir/net.log" 2>&1
    svc_wait_state RUNNING && svc_wait_http "$port"
    local stops_before roll_before replayed
    stops_before=$(svc_stops)
    if cmake -S . -B "build-$arch" -DKL_MSI_VERSION="$next" >>"build-$arch.log" 2>&1 &&
        cmake --build "build-$arch" --target msi >>"build-$arch.log" 2>&1 && [ -f "$newer" ]; then
        pass "$arch service: a newer installer built ($next)"
    else
        tail -20 "build-$arch.log"
        fail "$arch service: the newer installer ($next)"
    fi
    cmake -S . -B "build-$arch" -DKL_MSI_VERSION= >>"build-$arch.log" 2>&1
    if "${w[@]}" msiexec /i "$(wpath "$newer")" /qn >"$dir/upgrade.log" 2>&1; then
        pass "$arch service: msiexec /i of $next over $version"
    else
        cat "$dir/upgrade.log"
        fail "$arch service: the upgrade to $next exited non-zero"
    fi
    out=$("${w[@]}" reg query "$uninstall_key" /s 2>/dev/null | tr -d '\r' |
          grep -A30 "DisplayName *REG_SZ *Kasix and Listar ($arch)" | grep DisplayVersion)
    if [ "$(echo "$out" | grep -c DisplayVersion)" = 1 ] && echo "$out" | grep -q "REG_SZ *$next\$" &&
        svc_wait_state RUNNING && svc_wait_http "$port" && [ "$(svc_stops)" -gt "$stops_before" ]; then
        pass "$arch service: $next installed in place of $version; the running service was stopped and runs again"
    else
        echo "$out"
        svc_events | tail -4
        fail "$arch service: after the upgrade: versions '$out', state $(svc_state), stops $stops_before -> $(svc_stops)"
    fi
    before=$(state_field "$dir/state.json" receipts)
    roll_before=$(stat -c %s "$dir/paper-roll.txt")
    code=$(svc_receipt "$port" till1 "svc-$arch-com1" "Caj od nane" 55)
    replayed=$(tr -d '\r' <"$dir/headers.txt" | grep -ci '^Idempotent-Replayed: true$')
    after=$(state_field "$dir/state.json" receipts)
    if cmp -s "$data/config.json" "$dir/config.json" && [ -f "$data/journal/till1.sqlite" ] &&
        [ -f "$data/journal/till2.sqlite" ] && [ "$code" = 200 ] && [ "$replayed" = 1 ] &&
        [ "$before" = "$after" ] && [ "$(stat -c %s "$dir/paper-roll.txt")" = "$roll_before" ]; then
        pass "$arch service: configuration and journal kept; the same request id answered from the journal, nothing printed"
    else
        cat "$dir/headers.txt" "$dir/answer.json"
        fail "$arch service: after the upgrade: HTTP $code, replayed $replayed, receipts $before -> $after"
    fi

    # ---- removal: nothing of it left but its configuration and journal ----
    # Wine's msiexec sends the service its stop but does not wait for it to
    # end (the Wait column of ServiceControl), and files the running service
    # still holds would stay; so the service is stopped first, as Windows
    # Installer does by itself.
    "${w[@]}" net stop kasix-service >"$dir/net.log" 2>&1
    svc_wait_state STOPPED
    if "${w[@]}" msiexec /x "$(wpath "$newer")" /qn >"$dir/uninstall.log" 2>&1; then
        pass "$arch service: msiexec /x /qn"
    else
        cat "$dir/uninstall.log"
        fail "$arch service: msiexec /x /qn exited non-zero"
    fi
    rm -f "$newer"
    local left=
    [ -e "$folder" ] && left="$left program-folder"
    "${w[@]}" reg query "$key" >/dev/null 2>&1 && left="$left service-key"
    [ -n "$(svc_state)" ] && left="$left service"
    "${w[@]}" reg query "$source_key" >/dev/null 2>&1 && left="$left event-source"
    [ -n "$(find "$WINEPREFIX/drive_c" -path '*Start Menu/Programs/Kasix and Listar*' 2>/dev/null)" ] &&
        left="$left start-menu"
    "${w[@]}" reg query "$uninstall_key" /s 2>/dev/null | grep -q 'Kasix and Listar' &&
        left="$left uninstall-entry"
    curl -s -o /dev/null -m 2 "http://127.0.0.1:$port/healthz" && left="$left listening"
    local kept
    kept=$(find "$data" -type f -printf '%P\n' 2>/dev/null | sort |
           grep -vxE 'config\.json|journal/till[12]\.sqlite(-wal|-shm)?' || true)
    if [ -z "$left" ] && [ -z "$kept" ] && [ -f "$data/config.json" ] &&
        [ -f "$data/journal/till1.sqlite" ]; then
        pass "$arch service: removed (program, service, event source, Start menu, entry); config.json and the journal kept"
    else
        find "$data" 2>/dev/null
        fail "$arch service: left after msiexec /x:${left:- nothing}; unexpected files: ${kept:-none}"
    fi

    wineserver -k; wineserver -w
    kill "$emulator_pid" "$tcp_pid" 2>/dev/null
    wait "$emulator_pid" "$tcp_pid" 2>/dev/null
    emulator_pid=
    unset WINEPREFIX
}

for arch in "${archs[@]}"; do
    echo "== kasix-service as a Windows service: $arch"
    run_service "$arch"
done
echo "(kasix-service: $((passed - svc_passed_before)) checks passed, $((failed - svc_failed_before)) failed)"
finish
