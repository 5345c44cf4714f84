; The Windows installer of Veltro: a per-user install (no administrator rights) of Veltro.exe and its
; resources, a Start menu shortcut, the start at logon, and an entry in Apps and features with its
; uninstaller. Built by makensis from the windows preset (tray/CMakeLists.txt), which passes:
;   VELTRO_EXE   the built Veltro.exe; its version block is the version of everything here
;   NODE_EXE     the Windows node.exe that runs the service
;   SERVICE_DIR  the folder with veltro-run.mjs and web/
;   APP_ICON     the launcher's icon (app.ico), also the installer's
;   OUT_FILE     where the installer is written
; PRODUCT_NAME and WIN_MUTEX may be given for a brand; they must match its brand.json.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma

!ifndef PRODUCT_NAME
  !define PRODUCT_NAME "Veltro"
!endif
!ifndef WIN_MUTEX
  !define WIN_MUTEX "VeltroTray"
!endif
!define PUBLISHER "Korvi"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT_NAME}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define UNINSTALLER "uninstall.exe"
; The launcher's tray window and the message that asks it to quit (its menu's 退出).
!define TRAY_CLASS "VeltroTrayWindow"
!define QUIT_MESSAGE "${WIN_MUTEX}-Quit"
; How long a running launcher gets to end its service and itself, in milliseconds.
!define QUIT_WAIT 60000

!getdllversion "${VELTRO_EXE}" VERSION_
!define VERSION "${VERSION_1}.${VERSION_2}.${VERSION_3}.${VERSION_4}"

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include nsDialogs.nsh

Name "${PRODUCT_NAME}"
OutFile "${OUT_FILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT_NAME}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT_NAME} ${VERSION}"
ManifestSupportedOS all
ManifestDPIAware true

VIProductVersion "${VERSION}"
VIFileVersion "${VERSION}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT_NAME} Setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"

Var Autostart ; 1: start the launcher at logon (the default, also of a silent install)
Var AutostartBox

!define MUI_ICON "${APP_ICON}"
!define MUI_UNICON "${APP_ICON}"
!define MUI_ABORTWARNING

!define MUI_WELCOMEPAGE_TITLE "$(WelcomeTitle)"
!define MUI_WELCOMEPAGE_TEXT "$(WelcomeText)"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
Page custom LogonPage LogonPageLeave
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "$(FinishTitle)"
!define MUI_FINISHPAGE_TEXT "$(FinishText)"
!define MUI_FINISHPAGE_RUN "$INSTDIR\Veltro.exe"
!define MUI_FINISHPAGE_RUN_TEXT "$(StartNow)"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; The first language is the one used when the user's is neither.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "SimpChinese"
!include /CHARSET=UTF8 "strings.nsh"

; Asks every running launcher of this product to quit (the tray's Quit: the service's tree ended,
; the state file removed), then waits until none is left: the single-instance mutex is free only
; once every process holding it has ended. Leaves "ok" or "running" on the stack.
!macro END_LAUNCHER un
Function ${un}EndLauncher
  Push $0
  Push $1
  Push $2
  Push $3
  System::Call 'user32::RegisterWindowMessageW(w "${QUIT_MESSAGE}") i .r0'
  System::Call 'kernel32::GetTickCount() i .r1'
  IntOp $1 $1 + ${QUIT_WAIT}
  StrCpy $3 "running"
  ${Do}
    ; SYNCHRONIZE (0x00100000): only to see whether the mutex exists.
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "Local\${WIN_MUTEX}") p .r2'
    ${If} $2 == 0
      StrCpy $3 "ok"
      ${ExitDo}
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r2)'
    System::Call 'kernel32::GetTickCount() i .r2'
    IntOp $2 $1 - $2
    ${IfThen} $2 < 0 ${|} ${ExitDo} ${|}
    ; Every tray window: a launcher of another brand does not know this message and ignores it.
    StrCpy $2 0
    ${Do}
      FindWindow $2 "${TRAY_CLASS}" "" 0 $2
      ${IfThen} $2 = 0 ${|} ${ExitDo} ${|}
      SendMessage $2 $0 0 0 /TIMEOUT=2000
    ${Loop}
    Sleep 250
  ${Loop}
  ; The saved registers back, the result on the stack.
  Exch $3
  Exch
  Pop $2
  Exch
  Pop $1
  Exch
  Pop $0
FunctionEnd
!macroend
!insertmacro END_LAUNCHER ""
!insertmacro END_LAUNCHER "un."

Function .onInit
  StrCpy $Autostart 1
FunctionEnd

Function LogonPage
  !insertmacro MUI_HEADER_TEXT "$(LogonTitle)" "$(LogonSubtitle)"
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 24u "$(LogonText)"
  Pop $0
  ${NSD_CreateCheckbox} 0 32u 100% 12u "$(LogonChoice)"
  Pop $AutostartBox
  ${NSD_SetState} $AutostartBox $Autostart
  nsDialogs::Show
FunctionEnd

Function LogonPageLeave
  ${NSD_GetState} $AutostartBox $Autostart
FunctionEnd

Section "Install"
  Call EndLauncher
  Pop $0
  ${If} $0 != "ok"
    MessageBox MB_OK|MB_ICONSTOP "$(StillRunning)" /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}

  SetOutPath "$INSTDIR"
  File "${VELTRO_EXE}"
  ; Pages of an earlier version that this one no longer has go.
  RMDir /r "$INSTDIR\resources\web"
  SetOutPath "$INSTDIR\resources"
  File "${SERVICE_DIR}/veltro-run.mjs"
  File /r "${SERVICE_DIR}/web"
  SetOutPath "$INSTDIR\resources\node"
  File "${NODE_EXE}"
  SetOutPath "$INSTDIR"

  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  CreateShortCut "$SMPROGRAMS\${PRODUCT_NAME}.lnk" "$INSTDIR\Veltro.exe" "" "$INSTDIR\Veltro.exe" 0

  ${If} $Autostart = 1
    WriteRegStr HKCU "${RUN_KEY}" "${PRODUCT_NAME}" '"$INSTDIR\Veltro.exe" --autostart'
  ${Else}
    DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT_NAME}"
  ${EndIf}

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Veltro.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; The data home (%KORVI_HOME% or %USERPROFILE%\<data folder>) and the browser profile
; (%LOCALAPPDATA%\<product>\EdgeProfile) are the user's: they stay.
Section "Uninstall"
  Call un.EndLauncher
  Pop $0
  ${If} $0 != "ok"
    MessageBox MB_OK|MB_ICONSTOP "$(StillRunning)" /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}

  Delete "$INSTDIR\Veltro.exe"
  RMDir /r "$INSTDIR\resources"
  Delete "$SMPROGRAMS\${PRODUCT_NAME}.lnk"
  DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT_NAME}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR" ; only when empty: whatever else the user put there stays
SectionEnd
