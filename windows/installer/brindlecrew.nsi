; The per-user Windows installer of the Brindlecrew shell, built on any
; machine with makensis. make_installer.py lists the payload and runs this
; script with these definitions:
;   VERSION       the project version (CMake's PROJECT_VERSION)
;   PUBLISHER     the maker's name shown in the list of installed programs
;   PAYLOAD_FILES an include with the install and uninstall lines, one per file
;   OUTFILE       the installer to write
;   SIGN          optional: the command that signs a program file in place
;                 (its path follows); the uninstaller and the installer are
;                 signed as they are written
;
; It installs into %LOCALAPPDATA%\Programs\Brindlecrew without asking for
; elevation, adds a Start-menu shortcut and an uninstall entry for the current
; user. The uninstaller removes exactly what was installed, file by file, and
; folders only once they are empty: the product puts its runtime's files into
; "runtime" itself, and those stay.
;
; Over an earlier install: an older or the same version is replaced. The
; earlier version's own uninstaller runs first, in place, so exactly its files
; go (what the product added stays) and the new version's files, shortcut and
; uninstall entry take their place, in the folder of the earlier install. A
; newer version is never replaced by an older one: the installer says so and
; ends with exit code 2, changing nothing.
;
; The shell needs the Evergreen WebView2 Runtime, which it does not carry.
; The installer looks for it as Microsoft's distribution guide says: a "pv"
; value (the installed version) that is neither empty nor 0.0.0.0, under the
; runtime's EdgeUpdate client key, per machine (the 32-bit view, on 64-bit
; Windows) or per user. Without it the installer says so, offers to open
; Microsoft's download page for the runtime, and ends with exit code 3,
; installing nothing; silently (/S) it just ends with exit code 3.

!ifndef VERSION | PUBLISHER | PAYLOAD_FILES | OUTFILE
  !error "VERSION, PUBLISHER, PAYLOAD_FILES and OUTFILE must be defined"
!endif

!define PRODUCT "Brindlecrew"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_DOWNLOAD "https://developer.microsoft.com/microsoft-edge/webview2/"

Target amd64-unicode
Unicode true
RequestExecutionLevel user
SetCompressor /SOLID lzma

Name "${PRODUCT}"
Icon "${__FILEDIR__}\..\..\icons\icon.ico"
UninstallIcon "${__FILEDIR__}\..\..\icons\icon.ico"
OutFile "${OUTFILE}"
; An earlier install's folder, unless /D= names another.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
!ifdef SIGN
  !uninstfinalize `${SIGN} "%1"` = 0
  !finalize `${SIGN} "%1"` = 0
!endif
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

; The version block names no copyright holder, as the program's own does not.
!pragma warning disable 9100
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} installer"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

!include "${PAYLOAD_FILES}"

; For the shortcut's AppUserModelID: the identifier the program gives its
; process (packaging/Identity.cmake, BRINDLE_APP_ID), so that the taskbar
; groups the running window with the pinned shortcut.
!include LogicLib.nsh
!include WordFunc.nsh
!include Win\COM.nsh
!include Win\Propkey.nsh
!define /ifndef APP_ID "example.brindlecrew.brindlecrew"
!define /ifndef PKEY_AppUserModel_ID '"{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}",5'

; $0: the installed WebView2 Runtime's version, empty when there is none.
Function FindWebView2Runtime
  StrCpy $0 ""
  ReadRegStr $1 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
  ${If} $1 != ""
  ${AndIf} $1 != "0.0.0.0"
    StrCpy $0 $1
    Return
  ${EndIf}
  ReadRegStr $1 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
  ${If} $1 != ""
  ${AndIf} $1 != "0.0.0.0"
    StrCpy $0 $1
  ${EndIf}
FunctionEnd

Function .onInit
  Call FindWebView2Runtime
  ${If} $0 == ""
    MessageBox MB_YESNO|MB_ICONEXCLAMATION "${PRODUCT} needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer. Nothing was installed.$\r$\n$\r$\nOpen Microsoft's download page for the WebView2 Runtime (Evergreen) now? Install it from there, then run this installer again." /SD IDNO IDNO no_download
      ExecShell "open" "${WEBVIEW2_DOWNLOAD}"
    no_download:
    SetErrorLevel 3
    Quit
  ${EndIf}
  ReadRegStr $R0 HKCU "${UNINSTALL_KEY}" "DisplayVersion"
  ${If} $R0 != ""
    ; $R1: 0 the same version, 1 this one is newer, 2 the installed one is.
    ${VersionCompare} "${VERSION}" "$R0" $R1
    ${If} $R1 = 2
      MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} $R0 is installed, which is newer than ${VERSION}. Uninstall it first to install ${VERSION}; nothing was changed." /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
  ${EndIf}
FunctionEnd

Section "Install"
  ; The current user's Start menu and folders, never the machine's.
  SetShellVarContext current
  ; An earlier install goes first, by its own uninstaller, run in place
  ; (_?=) so that it finishes before this one goes on.
  ReadRegStr $R0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $R0 != ""
  ${AndIf} ${FileExists} "$R0\uninstall.exe"
    ExecWait '"$R0\uninstall.exe" /S _?=$R0'
    ; Run in place, it cannot remove its own file.
    Delete "$R0\uninstall.exe"
    RMDir "$R0"
  ${EndIf}
  !insertmacro InstallPayload
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ; The shortcut's working folder is the output folder: the program's own.
  SetOutPath "$INSTDIR"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\brindlecrew.exe"
  ; The shortcut is opened again and given the AppUserModelID; a system
  ; without the property store keeps the plain shortcut.
  !insertmacro ComHlpr_CreateInProcInstance ${CLSID_ShellLink} ${IID_IShellLink} r0 ""
  ${If} $0 P<> 0
    ${IUnknown::QueryInterface} $0 '("${IID_IPersistFile}",.r1)'
    ${If} $1 P<> 0
      ${IPersistFile::Load} $1 '("$SMPROGRAMS\${PRODUCT}.lnk",${STGM_READWRITE}).r6'
      ${IUnknown::QueryInterface} $0 '("${IID_IPropertyStore}",.r2)'
      ${If} $6 = 0
      ${AndIf} $2 P<> 0
        System::Call '*(&w128 "${APP_ID}")p.r4'
        System::Call '*${SYSSTRUCT_PROPERTYKEY}(${PKEY_AppUserModel_ID})p.r3'
        System::Call '*${SYSSTRUCT_PROPVARIANT}(${VT_LPWSTR},,p r4)p.r5'
        ${IPropertyStore::SetValue} $2 '($3,$5).r6'
        ${If} $6 = 0
          ${IPropertyStore::Commit} $2 ""
          ${IPersistFile::Save} $1 '("$SMPROGRAMS\${PRODUCT}.lnk",1)'
        ${EndIf}
        System::Free $5
        System::Free $3
        System::Free $4
      ${EndIf}
      !insertmacro ComHlpr_SafeRelease $2
      ${IUnknown::Release} $1 ""
    ${EndIf}
    ${IUnknown::Release} $0 ""
  ${EndIf}

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\brindlecrew.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  !insertmacro UninstallPayload
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: what the product added stays, and the folder with it.
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
