; What runs the installed programs, and ending it before files are replaced or removed: the
; launchers (asked to quit, as their menu's 退出 does) and then this user's processes whose program
; is a file of the install (a service whose launcher was killed keeps resources\node\node.exe open),
; the latter decided by the helper (tray/installer/install_processes.h).
; Other programs in the folder, which may be the user's own when the folder was chosen by hand, are
; left alone. Included by veltro.nsi for the installer and the uninstaller alike.

; How long the launchers get to end their services and themselves, in milliseconds.
!define QUIT_WAIT 60000
!define ERROR_FILE_NOT_FOUND 2

Var LauncherWasRunning ; 1 when a launcher held its lock as the installer began ending it
Var Unexamined ; the process that may run an installed program but could not be examined

; ---- The launchers (the installer; the uninstaller ends only its own folder's, see END_RUNNING) ----

; Whether a launcher of this product holds its single-instance lock: "no", or "yes" also when the
; lock cannot be opened for another reason than its absence (a launcher started elevated denies a
; process like this one even SYNCHRONIZE access).
Function LauncherLock
  Push $0
  Push $1
  ; SYNCHRONIZE (0x00100000): only to see whether the mutex exists.
  System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "Local\${WIN_MUTEX}") p .r0 ?e'
  Pop $1
  ${If} $0 P<> 0
    System::Call 'kernel32::CloseHandle(p r0)'
    StrCpy $0 "yes"
  ${ElseIf} $1 = ${ERROR_FILE_NOT_FOUND}
    StrCpy $0 "no"
  ${Else}
    StrCpy $0 "yes"
  ${EndIf}
  Pop $1
  Exch $0
FunctionEnd

; Asks every running launcher of this product to quit (the tray's Quit: the service's tree ended,
; the state file removed), then waits until none is left: the single-instance mutex is gone only
; once every process holding it has ended. Sets $LauncherWasRunning. Leaves "ok" or "running" on
; the stack.
Function EndLauncher
  Push $0
  Push $1
  Push $2
  Push $3
  StrCpy $LauncherWasRunning 0
  System::Call 'user32::RegisterWindowMessageW(w "${QUIT_MESSAGE}") i .r0'
  System::Call 'kernel32::GetTickCount() i .r1'
  IntOp $1 $1 + ${QUIT_WAIT}
  StrCpy $3 "running"
  ${Do}
    Call LauncherLock
    Pop $2
    ${If} $2 == "no"
      StrCpy $3 "ok"
      ${ExitDo}
    ${EndIf}
    StrCpy $LauncherWasRunning 1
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

!macro RUNNING_FUNCTIONS un
; Ends this user's processes of this session whose program is one of the files this installer
; installs or the install in $INSTDIR lists (see ListPrograms), by file identity (the helper's
; "end-processes", tray/installer/install_processes.h). Leaves "ok", "running" or "unexamined"
; (the process's name in $Unexamined) on the stack.
Function ${un}EndInstalledProcesses
  Push $0
  Call ${un}ListPrograms
  !insertmacro HELPER "${un}" 'end-processes "$INSTDIR" "$PLUGINSDIR\programs.txt"'
  StrCpy $0 $HelperOut 10
  ${If} $HelperOut == "ended"
    StrCpy $0 "ok"
  ${ElseIf} $0 == "unexamined"
    StrCpy $Unexamined $HelperOut "" 11
    StrCpy $0 "unexamined"
  ${Else}
    StrCpy $0 "running"
  ${EndIf}
  Exch $0
FunctionEnd
!macroend

; Ends what runs the install's programs, or fails as a whole: the box (none when silent), exit
; code 2, and nothing changed.
!macro END_RUNNING un
  !if "${un}" == ""
    Call EndLauncher
    Pop $0
    ${If} $0 == "ok"
    ${AndIf} $LauncherWasRunning = 1
      StrCpy $LauncherEnded 1
    ${EndIf}
  !else
    ; Only the launchers whose program is this folder's: another install's runs on.
    !insertmacro HELPER "un." 'launchers "$INSTDIR" "${TRAY_CLASS}" "${QUIT_MESSAGE}"'
    StrCpy $0 $HelperOut 5
    ${IfThen} $0 == "ended" ${|} StrCpy $0 "ok" ${|}
  !endif
  ${If} $0 == "ok"
    Call ${un}EndInstalledProcesses
    Pop $0
  ${EndIf}
  !insertmacro STOP_UNLESS_ENDED
!macroend

; Fails as a whole unless $0 is "ok" (see END_RUNNING).
!macro STOP_UNLESS_ENDED
  ${IfThen} $0 != "ok" ${|} StrCpy $Failed "running" ${|}
  ${If} $0 == "unexamined"
    MessageBox MB_OK|MB_ICONSTOP "$(CannotExamine)" /SD IDOK
    SetErrorLevel 2
    Abort
  ${ElseIf} $0 != "ok"
    MessageBox MB_OK|MB_ICONSTOP "$(StillRunning)" /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}
!macroend
