; What runs from the install folder, and ending it before files are replaced or removed: the
; launchers (asked to quit, as their menu's 退出 does) and then any other process whose program lies
; in the folder (a service whose launcher was killed keeps resources\node\node.exe open). Included
; by veltro.nsi for the installer and the uninstaller alike.

; How long the launchers get to end their services and themselves, in milliseconds.
!define QUIT_WAIT 60000
; How long a process that was ended may take to go, in milliseconds.
!define END_WAIT 10000
!define ERROR_FILE_NOT_FOUND 2

Var LauncherWasRunning ; 1 when a launcher held its lock as the installer began ending it

!macro RUNNING_FUNCTIONS un
; Whether a launcher of this product holds its single-instance lock: "no", or "yes" also when the
; lock cannot be opened for another reason than its absence (a launcher started elevated denies a
; process like this one even SYNCHRONIZE access).
Function ${un}LauncherLock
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
Function ${un}EndLauncher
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
    Call ${un}LauncherLock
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

; One pass over every process: those whose program lies in $INSTDIR (this installer excepted) are
; ended and waited for. Leaves on the stack how many were found, or -1 when one of them could not be
; ended (or the processes could not be listed at all).
Function ${un}EndFolderProcessesOnce
  Push $0 ; the list of process ids, 4 bytes each
  Push $1 ; how many ids
  Push $2 ; index, then scratch
  Push $3 ; a process id
  Push $4 ; its handle
  Push $5 ; its program
  Push $6 ; "$INSTDIR\" and its length
  Push $7
  Push $8 ; this installer's id
  Push $9 ; the result
  StrCpy $9 0
  StrCpy $6 "$INSTDIR\"
  StrLen $7 $6
  System::Call 'kernel32::GetCurrentProcessId() i .r8'
  System::Alloc 262144 ; room for 65536 ids
  Pop $0
  System::Call 'kernel32::K32EnumProcesses(p r0, i 262144, *i .r1) i .r2'
  ${If} $2 = 0
    StrCpy $9 -1
    StrCpy $1 0
  ${EndIf}
  IntOp $1 $1 / 4
  StrCpy $2 0
  ${DoWhile} $2 < $1
    IntOp $3 $2 * 4
    IntPtrOp $3 $0 + $3
    System::Call '*$3(i .r3)'
    IntOp $2 $2 + 1
    ${If} $3 = $8
    ${OrIf} $3 = 0
      ${Continue}
    ${EndIf}
    ; PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE; without the right to
    ; end it, at least its program is read.
    System::Call 'kernel32::OpenProcess(i 0x00101001, i 0, i r3) p .r4'
    ${If} $4 P= 0
      System::Call 'kernel32::OpenProcess(i 0x1000, i 0, i r3) p .r4'
      ${IfThen} $4 P= 0 ${|} ${Continue} ${|}
    ${EndIf}
    StrCpy $5 ""
    System::Call 'kernel32::QueryFullProcessImageNameW(p r4, i 0, w .r5, *i ${NSIS_MAX_STRLEN})'
    StrCpy $5 $5 $7
    ${If} $5 != $6 ; StrCmp: without case, as the file system compares names
      System::Call 'kernel32::CloseHandle(p r4)'
      ${Continue}
    ${EndIf}
    ${If} $9 >= 0
      IntOp $9 $9 + 1
    ${EndIf}
    System::Call 'kernel32::TerminateProcess(p r4, i 1) i .r5'
    ${If} $5 <> 0
      System::Call 'kernel32::WaitForSingleObject(p r4, i ${END_WAIT}) i .r5'
    ${Else}
      StrCpy $5 1
    ${EndIf}
    ${IfThen} $5 <> 0 ${|} StrCpy $9 -1 ${|}
    System::Call 'kernel32::CloseHandle(p r4)'
  ${Loop}
  System::Free $0
  StrCpy $0 $9
  Pop $9
  Pop $8
  Pop $7
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; Ends every process whose program lies in $INSTDIR, pass after pass until a pass finds none.
; Leaves "ok" or "running" on the stack.
Function ${un}EndFolderProcesses
  Push $0
  Push $1
  Push $2
  StrCpy $0 "running"
  ${For} $1 1 5
    Call ${un}EndFolderProcessesOnce
    Pop $2
    ${If} $2 = 0
      StrCpy $0 "ok"
      ${ExitFor}
    ${EndIf}
    ${IfThen} $2 < 0 ${|} ${ExitFor} ${|}
  ${Next}
  Pop $2
  Pop $1
  Exch $0
FunctionEnd
!macroend

; Ends everything that runs from the install folder, or fails as a whole: the box (none when
; silent), exit code 2, and nothing changed.
!macro END_RUNNING un
  Call ${un}EndLauncher
  Pop $0
  ${If} $0 == "ok"
    Call ${un}EndFolderProcesses
    Pop $0
  ${EndIf}
  ${If} $0 != "ok"
    MessageBox MB_OK|MB_ICONSTOP "$(StillRunning)" /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}
!macroend
