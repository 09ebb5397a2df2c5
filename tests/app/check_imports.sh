#!/usr/bin/env bash
# The executables' import tables name only KnownDLLs, plus COMCTL32, and
# each executable carries a manifest.
#   check_imports.sh OBJDUMP EXE...
# The loader takes a KnownDLL from the system's own copy whatever lies beside
# the executable; any other DLL it looks for in the executable's folder
# first, before the program has run a line. Those are bound at run time
# instead, from system32 (common/system_dlls.h). COMCTL32 is bound by the manifest to the
# side-by-side version 6 copy, which the loader takes from WinSxS. An
# embedded manifest also makes Windows ignore a "NAME.exe.local" folder and
# a "NAME.exe.manifest" file beside the executable, both of which would
# otherwise point the loader at DLLs there.
set -u
objdump=$1
shift
# The KnownDLLs that Windows 7 SP1, 10 and 11 all list under
# HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs (a 32-bit
# process gets the same names from SysWOW64). Not in every list, so not
# here: WININET, URLMON and IERTUTIL (Windows 7 with Internet Explorer only),
# COMBASE, GDIPLUS and SHCORE (Windows 8 and later only), LPK and USP10
# (Windows 7 only); VERSION and CRYPT32 are in none.
known="advapi32 clbcatq comdlg32 gdi32 imagehlp imm32 kernel32 msctf msvcrt normaliz nsi ole32 oleaut32
psapi rpcrt4 sechost setupapi shell32 shlwapi user32 wldap32 ws2_32"
allowed=" $(echo $known) comctl32 "
failures=0
for exe in "$@"; do
    if ! dump=$("$objdump" -p "$exe"); then
        echo "FAIL: $objdump cannot read $exe"
        failures=$((failures + 1))
        continue
    fi
    names=$(sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' <<<"$dump" | tr -d '\r' | tr 'A-Z' 'a-z' | sed 's/\.dll$//')
    [ -n "$names" ] || { echo "FAIL: $exe: no import table found"; failures=$((failures + 1)); }
    for name in $names; do
        case "$allowed" in
        *" $name "*) ;;
        *)
            echo "FAIL: $(basename "$exe") imports $name.dll at load time, which is not a KnownDLL on every system"
            failures=$((failures + 1))
            ;;
        esac
    done
    if ! grep -q 'urn:schemas-microsoft-com:asm.v1' "$exe"; then
        echo "FAIL: $(basename "$exe") carries no manifest"
        failures=$((failures + 1))
    fi
    echo "$(basename "$exe"): $(echo $names)"
done
[ "$failures" -eq 0 ] && echo "import tables: only KnownDLLs and COMCTL32"
[ "$failures" -eq 0 ]
