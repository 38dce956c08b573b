#!/usr/bin/env bash
# Checks that the Windows programs import nothing outside Windows' known
# DLLs. The loader takes a known DLL from the system's folder only; any other
# it looks for beside the program first, where a downloads folder may hold a
# planted one that then runs before main, in the elevated setup too. A new
# import fails this check instead of reopening that hole.
#   tests/windows_imports_test.sh BUILD_DIR
set -euo pipefail
build=$1
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs of Windows
# 10 and 11, and ntdll, which the system maps into every process itself.
known=" advapi32.dll clbcatq.dll combase.dll comdlg32.dll coml2.dll difxapi.dll gdi32.dll
  gdiplus.dll imagehlp.dll imm32.dll kernel32.dll msctf.dll msvcrt.dll normaliz.dll nsi.dll
  ntdll.dll ole32.dll oleaut32.dll psapi.dll rpcrt4.dll sechost.dll setupapi.dll shcore.dll
  shell32.dll shlwapi.dll user32.dll wldap32.dll ws2_32.dll "
known=" $(echo $known) "
objdump=x86_64-w64-mingw32-objdump
for program in orvix-node.exe orvix-node-setup.exe; do
  imports=$("$objdump" -p "$build/$program" | sed -n 's/^\tDLL Name: //p' | tr 'A-Z' 'a-z')
  [ -n "$imports" ] || fail "no import table read from $program"
  for dll in $imports; do
    # The system resolves API sets itself; no file of that name is looked for.
    [[ $dll == api-ms-win-* || $dll == ext-ms-win-* ]] && continue
    [[ $known == *" $dll "* ]] || fail "$program imports $dll, which is not one of Windows' known DLLs"
  done
  echo "imports of $program:" $imports
done
