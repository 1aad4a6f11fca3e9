; kt5241.nsi - the Windows installer of the kt5241 driver (NSIS 3, makensis).
;
;   makensis -DVERSION=1.1.0 -DVERSION_TEXT=1.1 -DSTAGE=<dir> -DOUTFILE=<setup.exe> kt5241.nsi
;
; STAGE is the tree of the Windows zip (scripts/package.sh makes both):
; x86/ and x64/ each with kt5241.dll, kt5241.lib, libkt5241.dll.a,
; kt5241.exe and sim/gpib-32.dll, x64/kt5241.tlb, include/kt5241.h,
; kt5241.tlb, kt5241.idl, kt5241.html, README.md, LICENSE.
;
; For all users (administrator rights):
;   - kt5241.dll into the system folder, where programs that load it by name
;     find it: the 32-bit DLL into the one 32-bit programs see ($SYSDIR of
;     this 32-bit installer: SysWOW64 on 64-bit Windows, System32 on 32-bit
;     Windows), the 64-bit DLL into System32 on 64-bit Windows;
;   - headers, import libraries, the tool with the simulated GPIB library
;     of kt5241 --sim in its folder sim, the type libraries, the IDL and the
;     page for Windows users under the install folder (Program Files\kt5241);
;   - the type library registered (32-bit; on 64-bit Windows also the 64-bit
;     one);
;   - Start-menu entries: the page, a console in the tool's folder of the
;     machine's width, the uninstaller;
;   - an uninstaller, listed under the installed programs with its size and
;     icon.
; Silent: setup.exe /S [/D=folder]; uninstall.exe /S returns at once and
; goes on from a copy in the temporary folder; uninstall.exe /S _?=folder
; (last, unquoted) runs in place and returns when it is done, leaving
; itself and the folder to be removed.
Unicode true
SetCompressor /SOLID lzma

!ifndef VERSION | VERSION_TEXT | STAGE | OUTFILE
  !error "usage: makensis -DVERSION=x.y.z -DVERSION_TEXT=x.y -DSTAGE=dir -DOUTFILE=file kt5241.nsi"
!endif

!include FileFunc.nsh
!include LogicLib.nsh
!include x64.nsh
!include MUI2.nsh

!define PRODUCT "kt5241 driver"
!define START_MENU "$SMPROGRAMS\kt5241"
!define PUBLISHER "the kt5241 authors"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\kt5241"
; LoadTypeLibEx registers with REGKIND_REGISTER and only reads with
; REGKIND_NONE.
!define REGKIND_REGISTER 1
!define REGKIND_NONE 2

Name "${PRODUCT} ${VERSION_TEXT}"
; The line under the pages: the product, not the NSIS version.
BrandingText "${PRODUCT} ${VERSION_TEXT}"
OutFile "${OUTFILE}"
RequestExecutionLevel admin
; Program Files of the machine's own width ($PROGRAMFILES on 32-bit Windows).
InstallDir "$PROGRAMFILES64\kt5241"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TEXT "This installs the ${PRODUCT} ${VERSION_TEXT} for all users: kt5241.dll where 32-bit and 64-bit programs find it, the header and import libraries for building programs, the command-line tool kt5241.exe with its simulated instrument, and the type libraries.$\r$\n$\r$\nIt needs administrator rights.$\r$\n$\r$\n$_CLICK"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${STAGE}/LICENSE"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TEXT "The ${PRODUCT} ${VERSION_TEXT} is installed.$\r$\n$\r$\nThe Start menu's folder kt5241 holds its documentation and a command prompt in the tool's folder: try kt5241 --sim demo there."
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\kt5241.html"
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Show the documentation"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_UNPAGE_FINISH
!insertmacro MUI_LANGUAGE "English"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "Copyright (C) the kt5241 authors, MIT licence"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "Setup of the ${PRODUCT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION_TEXT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION_TEXT}"

; RegisterTypeLib <path>: registers the type library file, or aborts the
; installation with the system's error code.
!macro RegisterTypeLib path
  System::Call 'oleaut32::LoadTypeLibEx(w "${path}", i ${REGKIND_REGISTER}, *p .r1) i .r0'
  ${If} $0 != 0
    DetailPrint "Cannot register the type library ${path} (error $0)"
    Abort "Cannot register the type library ${path}"
  ${EndIf}
  System::Call '$1->2()'  ; IUnknown::Release
  DetailPrint "Registered the type library ${path}"
!macroend

; UnregisterTypeLib <path>: removes the registration of the type library
; file's library (its identifier, version, locale and system kind).
!macro UnregisterTypeLib path
  System::Call 'oleaut32::LoadTypeLibEx(w "${path}", i ${REGKIND_NONE}, *p .r1) i .r0'
  ${If} $0 == 0
    ; ITypeLib::GetLibAttr; TLIBATTR: guid, lcid, syskind, major, minor, flags
    System::Call '$1->7(*p .r2) i .r0'
    ${If} $0 == 0
      System::Call '*$2(g .r3, i .r4, i .r5, &i2 .r6, &i2 .r7)'
      System::Call 'oleaut32::UnRegisterTypeLib(g r3, i r6, i r7, i r4, i r5) i .r0'
      DetailPrint "Unregistered the type library ${path} (result $0)"
      System::Call '$1->12(p r2)'  ; ITypeLib::ReleaseTLibAttr
    ${EndIf}
    System::Call '$1->2()'
  ${EndIf}
!macroend

Function .onInit
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetShellVarContext all
FunctionEnd

Section "kt5241 driver" SecDriver
  SectionIn RO

  SetOutPath "$INSTDIR"
  File "${STAGE}/kt5241.html"
  File "${STAGE}/README.md"
  File "${STAGE}/LICENSE"
  File "${STAGE}/kt5241.idl"
  File "${STAGE}/kt5241.tlb"
  SetOutPath "$INSTDIR\include"
  File "${STAGE}/include/kt5241.h"
  SetOutPath "$INSTDIR\x86"
  File "${STAGE}/x86/kt5241.lib"
  File "${STAGE}/x86/libkt5241.dll.a"
  File "${STAGE}/x86/kt5241.exe"
  SetOutPath "$INSTDIR\x86\sim"
  File "${STAGE}/x86/sim/gpib-32.dll"
  SetOutPath "$INSTDIR\x64"
  File "${STAGE}/x64/kt5241.lib"
  File "${STAGE}/x64/libkt5241.dll.a"
  File "${STAGE}/x64/kt5241.exe"
  File "${STAGE}/x64/kt5241.tlb"
  SetOutPath "$INSTDIR\x64\sim"
  File "${STAGE}/x64/sim/gpib-32.dll"

  ; The system folders by their own names, so that the details say where
  ; each DLL goes: this 32-bit installer's $SYSDIR reads System32 also where
  ; Windows redirects it to SysWOW64.
  ${If} ${RunningX64}
    ${DisableX64FSRedirection}
    SetOutPath "$WINDIR\SysWOW64"
    File "${STAGE}/x86/kt5241.dll"
    SetOutPath "$WINDIR\System32"
    File "${STAGE}/x64/kt5241.dll"
    ${EnableX64FSRedirection}
  ${Else}
    SetOutPath "$SYSDIR"
    File "${STAGE}/x86/kt5241.dll"
  ${EndIf}

  ; The console starts in the tool's folder of the machine's width.
  CreateDirectory "${START_MENU}"
  ${If} ${RunningX64}
    SetOutPath "$INSTDIR\x64"
  ${Else}
    SetOutPath "$INSTDIR\x86"
  ${EndIf}
  CreateShortCut "${START_MENU}\kt5241 command prompt.lnk" "$WINDIR\System32\cmd.exe" '/k kt5241.exe --version' \
    "" "" SW_SHOWNORMAL "" "A console in the folder of kt5241.exe"
  SetOutPath "$INSTDIR"
  CreateShortCut "${START_MENU}\kt5241 documentation.lnk" "$INSTDIR\kt5241.html" "" "" "" SW_SHOWNORMAL "" \
    "The kt5241 driver on Windows"
  CreateShortCut "${START_MENU}\Uninstall kt5241.lnk" "$INSTDIR\uninstall.exe" "" "" "" SW_SHOWNORMAL "" \
    "Removes the kt5241 driver"

  !insertmacro RegisterTypeLib "$INSTDIR\kt5241.tlb"
  ${If} ${RunningX64}
    !insertmacro RegisterTypeLib "$INSTDIR\x64\kt5241.tlb"
  ${EndIf}

  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT} ${VERSION_TEXT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\uninstall.exe",0'
  ; In KiB: what lies in the install folder, the uninstaller with it, and
  ; the system folders' DLLs.  (SectionGetSize would count the 32-bit DLL
  ; of both branches above, and not the uninstaller.)
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  ${If} ${RunningX64}
    ${DisableX64FSRedirection}
    ${GetSize} "$WINDIR\SysWOW64" "/M=kt5241.dll /S=0K /G=0" $1 $2 $3
    IntOp $0 $0 + $1
    ${GetSize} "$WINDIR\System32" "/M=kt5241.dll /S=0K /G=0" $1 $2 $3
    IntOp $0 $0 + $1
    ${EnableX64FSRedirection}
  ${Else}
    ${GetSize} "$SYSDIR" "/M=kt5241.dll /S=0K /G=0" $1 $2 $3
    IntOp $0 $0 + $1
  ${EndIf}
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  ; The registrations name the files: they go first.
  !insertmacro UnregisterTypeLib "$INSTDIR\kt5241.tlb"
  ${If} ${RunningX64}
    !insertmacro UnregisterTypeLib "$INSTDIR\x64\kt5241.tlb"
  ${EndIf}

  ; A DLL that a running program holds goes at the next restart.
  ${If} ${RunningX64}
    ${DisableX64FSRedirection}
    Delete /REBOOTOK "$WINDIR\SysWOW64\kt5241.dll"
    Delete /REBOOTOK "$WINDIR\System32\kt5241.dll"
    ${EnableX64FSRedirection}
  ${Else}
    Delete /REBOOTOK "$SYSDIR\kt5241.dll"
  ${EndIf}

  Delete "${START_MENU}\kt5241 command prompt.lnk"
  Delete "${START_MENU}\kt5241 documentation.lnk"
  Delete "${START_MENU}\Uninstall kt5241.lnk"
  RMDir "${START_MENU}"

  ; Only what the installer put there: files of the user's stay, and so do
  ; the folders that hold them.
  Delete "$INSTDIR\x64\kt5241.tlb"
  Delete "$INSTDIR\x64\kt5241.exe"
  Delete "$INSTDIR\x64\libkt5241.dll.a"
  Delete "$INSTDIR\x64\kt5241.lib"
  Delete "$INSTDIR\x64\sim\gpib-32.dll"
  RMDir "$INSTDIR\x64\sim"
  RMDir "$INSTDIR\x64"
  Delete "$INSTDIR\x86\kt5241.exe"
  Delete "$INSTDIR\x86\libkt5241.dll.a"
  Delete "$INSTDIR\x86\kt5241.lib"
  Delete "$INSTDIR\x86\sim\gpib-32.dll"
  RMDir "$INSTDIR\x86\sim"
  RMDir "$INSTDIR\x86"
  Delete "$INSTDIR\include\kt5241.h"
  RMDir "$INSTDIR\include"
  Delete "$INSTDIR\kt5241.tlb"
  Delete "$INSTDIR\kt5241.idl"
  Delete "$INSTDIR\LICENSE"
  Delete "$INSTDIR\README.md"
  Delete "$INSTDIR\kt5241.html"
  ; Run in place (_?=), the uninstaller cannot remove itself, nor the
  ; folder that holds it.
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
