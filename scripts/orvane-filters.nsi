; The Windows installer of the Orvane filters, made by scripts/package:
;   makensis -DVERSION=1.0 -DVERSION4=1.0.0.0 -DSTAGE=DIR -DFILTERS=FILE.nsh -DOUTFILE=setup.exe
; STAGE holds x86\ and x64\ with the filter DLLs; FILTERS defines the macro
; ForEachFilter, which inserts the macro it is given once for each DLL name.
;
; It installs the 32-bit DLLs, and on 64-bit Windows the 64-bit ones too, into
; Program Files\Orvane Filters\x86 and \x64 (the 64-bit Program Files on 64-bit
; Windows), registers each with the regsvr32 of its own kind (the 32-bit one
; writes the 32-bit view of the registry, the 64-bit one the 64-bit view) and
; adds an uninstaller with its Programs and Features entry. /S installs and
; uninstalls silently; /D=DIR (last on the command line) installs elsewhere.
; Exit status 0 on success, 2 when a DLL does not register.

Unicode true
!include LogicLib.nsh
!include x64.nsh
!include "${FILTERS}"

!define PRODUCT "Orvane filters"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\OrvaneFilters"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\Orvane Filters"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION4}"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "Orvane"
VIAddVersionKey "FileDescription" "${PRODUCT} setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Orvane"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  ${If} ${RunningX64}
    SetRegView 64
    ; The 64-bit Program Files, unless /D chose another folder.
    ${If} $INSTDIR == "$PROGRAMFILES\Orvane Filters"
      StrCpy $INSTDIR "$PROGRAMFILES64\Orvane Filters"
    ${EndIf}
  ${EndIf}
FunctionEnd

Function un.onInit
  ${If} ${RunningX64}
    SetRegView 64
  ${EndIf}
FunctionEnd

; regsvr32 of the DLL's kind, silent; the installation fails when it does.
!macro Register DLL
  ${If} ${RunningX64}
    ExecWait '"$WINDIR\SysWOW64\regsvr32.exe" /s "$INSTDIR\x86\${DLL}"' $0
  ${Else}
    ExecWait '"$SYSDIR\regsvr32.exe" /s "$INSTDIR\x86\${DLL}"' $0
  ${EndIf}
  ${If} $0 != 0
    DetailPrint "x86\${DLL} did not register (regsvr32: $0)"
    SetErrorLevel 2
    Abort "x86\${DLL} did not register"
  ${EndIf}
  ${If} ${RunningX64}
    ${DisableX64FSRedirection}
    ExecWait '"$WINDIR\System32\regsvr32.exe" /s "$INSTDIR\x64\${DLL}"' $0
    ${EnableX64FSRedirection}
    ${If} $0 != 0
      DetailPrint "x64\${DLL} did not register (regsvr32: $0)"
      SetErrorLevel 2
      Abort "x64\${DLL} did not register"
    ${EndIf}
  ${EndIf}
!macroend

!macro Unregister DLL
  ${If} ${RunningX64}
    ${DisableX64FSRedirection}
    ExecWait '"$WINDIR\System32\regsvr32.exe" /u /s "$INSTDIR\x64\${DLL}"'
    ${EnableX64FSRedirection}
    ExecWait '"$WINDIR\SysWOW64\regsvr32.exe" /u /s "$INSTDIR\x86\${DLL}"'
  ${Else}
    ExecWait '"$SYSDIR\regsvr32.exe" /u /s "$INSTDIR\x86\${DLL}"'
  ${EndIf}
  Delete /REBOOTOK "$INSTDIR\x86\${DLL}"
  Delete /REBOOTOK "$INSTDIR\x64\${DLL}"
!macroend

!macro InstallX86 DLL
  File "${STAGE}\x86\${DLL}"
!macroend

!macro InstallX64 DLL
  File "${STAGE}\x64\${DLL}"
!macroend

Section "Filters"
  SetOutPath "$INSTDIR\x86"
  !insertmacro ForEachFilter InstallX86
  ${If} ${RunningX64}
    SetOutPath "$INSTDIR\x64"
    !insertmacro ForEachFilter InstallX64
  ${EndIf}
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The entry first: should a DLL not register, the uninstaller still
  ; removes what is there.
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Orvane"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

  !insertmacro ForEachFilter Register
SectionEnd

; Only what the installer put there: the folder goes when it is left empty.
Section "Uninstall"
  !insertmacro ForEachFilter Unregister
  Delete "$INSTDIR\uninstall.exe"
  RMDir /REBOOTOK "$INSTDIR\x86"
  RMDir /REBOOTOK "$INSTDIR\x64"
  RMDir /REBOOTOK "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
