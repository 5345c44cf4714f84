; The Windows installer of Veltro: a per-user install (no administrator rights) of Veltro.exe and its
; resources, a Start menu shortcut, the start at logon, and an entry in Apps and features with its
; uninstaller. Built by makensis from the windows preset (tray/CMakeLists.txt), which passes:
;   VELTRO_EXE   the built Veltro.exe; its version block is the version of everything here
;   SETUP_HELPER   setup-helper.exe, which makes the installer's decisions (see helper.nsh)
;   NODE_EXE     the Windows node.exe that runs the service
;   NODE_LICENSE   Node.js's licence text, installed beside node.exe
;   SERVICE_FILES  an include whose macro SERVICE_FILES names each file of the service (its
;                  script and pages) with its folder under the install folder
;   APP_ICON     the launcher's icon (app.ico), also the installer's
;   OUT_FILE     where the installer is written
;   AUTHENTICODE   the signing command (cmake/authenticode.sh), with SIGNING_DIR (its test
;                  certificates) and UNINSTALLER_COPY (where a copy of the signed uninstaller goes)
; PRODUCT_NAME and WIN_MUTEX may be given for a brand; they must match its brand.json.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
; The same bytes from every build of one commit: the files' times (a checkout's) are not packed.
SetDateSave off
; ASLR with high entropy and DEP, for the installer and its uninstaller as for Veltro.exe.
PEDllCharacteristics 0x160 0

; The uninstaller is signed before it is packed, the installer once it is written.
!ifdef AUTHENTICODE
  !uninstfinalize '"${AUTHENTICODE}" --test-dir "${SIGNING_DIR}" --copy-to "${UNINSTALLER_COPY}" "%1"' = 0
  !finalize '"${AUTHENTICODE}" --test-dir "${SIGNING_DIR}" "%1"' = 0
!endif

!ifndef PRODUCT_NAME
  !define PRODUCT_NAME "Veltro"
!endif
!ifndef WIN_MUTEX
  !define WIN_MUTEX "VeltroTray"
!endif
!define PUBLISHER "Korvi"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT_NAME}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; Named after the product, so that a folder holding it is ours (an "uninstall.exe" may be any
; program's); installs of earlier versions have "uninstall.exe", theirs by the Apps entry.
!define UNINSTALLER "Uninstall ${PRODUCT_NAME}.exe"
; The launcher's tray window and the message that asks it to quit (its menu's 退出).
!define TRAY_CLASS "VeltroTrayWindow"
!define QUIT_MESSAGE "${WIN_MUTEX}-Quit"
; One installer or uninstaller of this product at a time.
!define SETUP_MUTEX "Local\${PRODUCT_NAME}-Setup"
; Exit codes besides 0 (done), 1 (cancelled) and 2 (a program of the install that runs could not be
; ended or examined; see running.nsh).
!define EXIT_OTHER_SETUP 3
!define EXIT_NEWER_INSTALLED 4
!define EXIT_NOT_REPLACED 5 ; a file of the install could not be replaced: it is as it was
!define EXIT_FOREIGN_FILE 6 ; the folder holds another program's file under one of our names
!define EXIT_NEEDS_REPAIR 7 ; an update failed and an earlier file could not be put back

!getdllversion "${VELTRO_EXE}" VERSION_
!define VERSION "${VERSION_1}.${VERSION_2}.${VERSION_3}.${VERSION_4}"

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include nsDialogs.nsh
!include TextFunc.nsh
!include WordFunc.nsh
!include "${SERVICE_FILES}"

; Every file of the program, each through OP (see file-list.nsh).
!macro PROGRAM_FILES OP
  !insertmacro ${OP} "" "${VELTRO_EXE}" "Veltro.exe"
  !insertmacro ${OP} "resources\node" "${NODE_EXE}" "node.exe"
  !insertmacro ${OP} "resources\node" "${NODE_LICENSE}" "LICENSE"
  !insertmacro SERVICE_FILES ${OP}
!macroend

Var AppsLocation ; the folder the Apps entry names, or ""
Var Failed ; why the update failed, once the section has handled it
Var LauncherFolder ; the folder of the launcher that was running, to start it again
Var LauncherStarted ; 1 once the section has started the launcher again
Var LauncherEnded ; 1 once a launcher that was running has been ended

!include "helper.nsh"
!include "running.nsh"
!include "file-list.nsh"
!include "other-install.nsh"
!include "start-launcher.nsh"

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
Var InitialDir ; the install folder before the folder page: kept as it is

!define MUI_ICON "${APP_ICON}"
!define MUI_UNICON "${APP_ICON}"
!define MUI_ABORTWARNING

!define MUI_WELCOMEPAGE_TITLE "$(WelcomeTitle)"
!define MUI_WELCOMEPAGE_TEXT "$(WelcomeText)"
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE DirectoryLeave
!insertmacro MUI_PAGE_DIRECTORY
Page custom LogonPage LogonPageLeave
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "$(FinishTitle)"
!define MUI_FINISHPAGE_TEXT "$(FinishText)"
!define MUI_FINISHPAGE_RUN "$INSTDIR\Veltro.exe"
!define MUI_FINISHPAGE_RUN_TEXT "$(StartNow)"
!define MUI_PAGE_CUSTOMFUNCTION_SHOW FinishShow
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; The first language is the one used when the user's is neither.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "SimpChinese"
!include /CHARSET=UTF8 "strings.nsh"

!insertmacro HELPER_FUNCTIONS ""
!insertmacro HELPER_FUNCTIONS "un."
!insertmacro RUNNING_FUNCTIONS ""
!insertmacro RUNNING_FUNCTIONS "un."
!insertmacro FILE_LIST_FUNCTIONS ""
!insertmacro FILE_LIST_FUNCTIONS "un."

; Two installers at once would replace the same files: the second one (or an uninstaller) says so
; and ends. The mutex is held until this process ends; one that cannot even be opened counts as
; held.
!macro ONE_AT_A_TIME
  System::Call 'kernel32::CreateMutexW(p 0, i 0, w "${SETUP_MUTEX}") p .r0 ?e'
  Pop $1
  ${If} $0 P= 0
  ${OrIf} $1 = 183 ; ERROR_ALREADY_EXISTS
    MessageBox MB_OK|MB_ICONSTOP "$(OtherSetupRunning)" /SD IDOK
    SetErrorLevel ${EXIT_OTHER_SETUP}
    Quit
  ${EndIf}
!macroend

Function .onInit
  !insertmacro ONE_AT_A_TIME
  ; An older version does not silently replace a newer one: asked first, and silently not at all.
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "DisplayVersion"
  ${If} $0 != ""
    ${VersionCompare} $0 "${VERSION}" $1
    ${If} $1 = 1
      MessageBox MB_YESNO|MB_ICONEXCLAMATION|MB_DEFBUTTON2 "$(NewerInstalled)" /SD IDNO IDYES older_accepted
      SetErrorLevel ${EXIT_NEWER_INSTALLED}
      Quit
    older_accepted:
    ${EndIf}
  ${EndIf}
  StrCpy $Autostart 1
  StrCpy $InitialDir $INSTDIR
FunctionEnd

Function un.onInit
  !insertmacro ONE_AT_A_TIME
FunctionEnd

; A folder the user chose on the folder page gets the product's own folder inside it (D:\Apps
; becomes D:\Apps\Veltro), unless it holds our install already (the helper's "kind": our
; uninstaller, or the earlier one in the folder the Apps entry names) or bears the product's name.
; The folder the page opened with (the default, the earlier install's, or /D=) stays as it is.
Function DirectoryLeave
  ${IfThen} $INSTDIR == $InitialDir ${|} Return ${|}
  ReadRegStr $AppsLocation HKCU "${UNINSTALL_KEY}" "InstallLocation"
  !insertmacro HELPER "" 'kind "${UNINSTALLER}" "$INSTDIR" "$AppsLocation"'
  ${If} $HelperOut == "current"
  ${OrIf} $HelperOut == "earlier"
    Return
  ${EndIf}
  ${GetFileName} $INSTDIR $0
  ${IfThen} $0 == "${PRODUCT_NAME}" ${|} Return ${|}
  StrCpy $0 $INSTDIR 1 -1
  ${If} $0 == "\"
    StrCpy $INSTDIR "$INSTDIR${PRODUCT_NAME}"
  ${Else}
    StrCpy $INSTDIR "$INSTDIR\${PRODUCT_NAME}"
  ${EndIf}
  ; The page takes the folder from its field once more as it closes.
  SendMessage $mui.DirectoryPage.Directory ${WM_SETTEXT} 0 "STR:$INSTDIR"
FunctionEnd

; A launcher the section has started again is not offered once more.
Function FinishShow
  ${If} $LauncherStarted = 1
    ${NSD_Uncheck} $mui.FinishPage.Run
    ShowWindow $mui.FinishPage.Run ${SW_HIDE}
  ${EndIf}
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
  Call WriteVersionFiles
  Call FindOtherInstall
  ; An update that was interrupted (killed, power lost) is rolled back, or finished, first.
  Call RecoverInstall
  ${If} $OtherInstall != ""
    Push $OtherInstall
    Call RecoverFolder
  ${EndIf}
  ; Nothing of another program is replaced: a file of ours whose place another program's file
  ; takes stops the install before anything is ended or changed.
  !insertmacro HELPER "" 'foreign "${UNINSTALLER}" "$INSTDIR" "$AppsLocation" "$PLUGINSDIR\version-files.txt"'
  ${If} $HelperCode != 0
  ${OrIf} $HelperOut != ""
    StrCpy $0 $HelperOut
    StrCpy $Failed "foreign"
    MessageBox MB_OK|MB_ICONSTOP "$(ForeignFile)" /SD IDOK
    SetErrorLevel ${EXIT_FOREIGN_FILE}
    Abort
  ${EndIf}
  ; The launcher that runs now is started again afterwards, from the new install, or from the folder
  ; it ran from when the update fails.
  !insertmacro HELPER "" 'running-launcher "${TRAY_CLASS}"'
  ${GetParent} $HelperOut $LauncherFolder
  ${IfThen} $LauncherFolder == "" ${|} StrCpy $LauncherFolder $INSTDIR ${|}
  !insertmacro END_RUNNING ""
  ; An install in another folder goes once this one is in place: what runs it ends now.
  ${If} $OtherInstall != ""
    Call EndOtherInstall
    Pop $0
    !insertmacro STOP_UNLESS_ENDED
  ${EndIf}

  ; The new files, their list and the uninstaller are unpacked into a folder of their own beside
  ; the earlier ones, which are then replaced as a whole or not at all (see ReplaceFiles).
  System::Call 'kernel32::GetCurrentProcessId() i .r0'
  System::Call 'kernel32::GetTickCount() i .r1'
  StrCpy $2 $INSTDIR
  StrCpy $Staged "$2\~${PRODUCT_NAME}-new-$0-$1"
  StrCpy $SetAside "$2\~${PRODUCT_NAME}-earlier-$0-$1"
  StrCpy $INSTDIR $Staged
  ; A file that cannot be written (a full disk, a write error) fails the update before anything of
  ; the earlier install was touched (see .onInstFailed for one that ends the section).
  ClearErrors
  CreateDirectory "$INSTDIR"
  FileOpen $FileList "$INSTDIR\${FILE_LIST}" w
  FileWriteUTF16LE /BOM $FileList ""
  !insertmacro PROGRAM_FILES INSTALL_FILE
  FileClose $FileList
  StrCpy $FileList ""
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  StrCpy $INSTDIR $2
  SetOutPath "$INSTDIR"
  ${If} ${Errors}
    StrCpy $0 "kept"
  ${Else}
    Call ReplaceFiles
    Pop $0
  ${EndIf}
  ${If} $0 != "replaced"
    StrCpy $Failed $0
    StrCpy $1 $0 6
    ${If} $1 == "repair"
      ; An earlier file could not be put back: the install is neither version; nothing is started.
      MessageBox MB_OK|MB_ICONSTOP "$(NeedsRepair)" /SD IDOK
      SetErrorLevel ${EXIT_NEEDS_REPAIR}
    ${Else}
      MessageBox MB_OK|MB_ICONSTOP "$(NotReplaced)" /SD IDOK
      SetErrorLevel ${EXIT_NOT_REPLACED}
    ${EndIf}
    Abort
  ${EndIf}
  ${If} $OtherInstall != ""
    Call RemoveOtherInstall
  ${EndIf}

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

  ; A launcher that was running (an updater's silent install ended it) runs again, as at logon:
  ; the service and the icon, no page. Not when the user is asked whether to start it now.
  ${If} $LauncherWasRunning = 1
    StrCpy $LauncherFolder $INSTDIR
    Call StartLauncher
    StrCpy $LauncherStarted 1
  ${EndIf}
SectionEnd

; Every failure of the section: the earlier install is as it was, the unpacked files go (and the
; install folder, when it was made for them and nothing else is in it), and a launcher that was
; ended runs again, from the folder it ran from. A failure the section did not foresee (a file that
; could not be unpacked: a full disk, a write error) ends with the exit code of a failed update;
; after one that needs repair nothing is started.
Function .onInstFailed
  ${If} $Failed == ""
    SetErrorLevel ${EXIT_NOT_REPLACED}
  ${EndIf}
  StrCpy $0 $Failed 6
  ${If} $0 != "repair"
    ; Out of the unpacked folder, which cannot be removed while it is the current one or while
    ; the list being written there is open.
    SetOutPath $PLUGINSDIR
    ${If} $FileList != ""
      FileClose $FileList
    ${EndIf}
    ${If} $Staged != ""
      RMDir /r $Staged
      RMDir $INSTDIR
    ${EndIf}
    ${If} $LauncherEnded = 1
    ${AndIf} $LauncherStarted != 1
      Call StartLauncher
    ${EndIf}
  ${EndIf}
FunctionEnd

; Rolls back (or finishes) an update of $INSTDIR that was interrupted, after its journal.
Function RecoverInstall
  Push $INSTDIR
  Call RecoverFolder
FunctionEnd

; The data home (%KORVI_HOME% or %USERPROFILE%\<data folder>) and the browser profile
; (%LOCALAPPDATA%\<product>\EdgeProfile) are the user's: they stay. The shortcut, the Run value and
; the Apps entry go only when they name this folder: another install's stay.
Section "Uninstall"
  Push $INSTDIR
  Call un.RecoverFolder
  !insertmacro END_RUNNING "un."

  Call un.WriteVersionFiles
  ReadRegStr $AppsLocation HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ReadRegStr $1 HKCU "${RUN_KEY}" "${PRODUCT_NAME}"
  ${WordReplace} $1 '"' '\"' "+" $1 ; quoted as one argument
  !insertmacro HELPER "un." 'entries "$INSTDIR" "$1" "$AppsLocation" "$SMPROGRAMS\${PRODUCT_NAME}.lnk"'
  StrCpy $1 $HelperOut 1 0
  ${IfThen} $1 == "1" ${|} DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT_NAME}" ${|}
  StrCpy $1 $HelperOut 1 1
  ${IfThen} $1 == "1" ${|} DeleteRegKey HKCU "${UNINSTALL_KEY}" ${|}
  StrCpy $1 $HelperOut 1 2
  ${IfThen} $1 == "1" ${|} Delete "$SMPROGRAMS\${PRODUCT_NAME}.lnk" ${|}
  ; The listed files (without a list, those this version installs), the list, the uninstaller and
  ; the folders this leaves empty; whatever else the user put there stays.
  !insertmacro HELPER "un." 'remove "${UNINSTALLER}" "$INSTDIR" "$AppsLocation" "" "$PLUGINSDIR\version-files.txt"'
SectionEnd
