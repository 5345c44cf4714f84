; What runs the installed programs, and ending it before files are replaced or removed: the
; launchers (asked to quit, as their menu's 退出 does) and then this user's processes whose program
; is a file of the install (a service whose launcher was killed keeps resources\node\node.exe open).
; Other programs in the folder, which may be the user's own when the folder was chosen by hand, are
; left alone. Included by veltro.nsi for the installer and the uninstaller alike.

; How long the launchers get to end their services and themselves, in milliseconds.
!define QUIT_WAIT 60000
; How long a process that was ended may take to go, in milliseconds.
!define END_WAIT 10000
!define ERROR_FILE_NOT_FOUND 2

Var LauncherWasRunning ; 1 when a launcher held its lock as the installer began ending it
Var Unexamined ; the process that may run an installed program but could not be examined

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

; Whether the process whose handle is on the stack runs as this user: "yes", "no", or "unknown"
; when its token cannot be read.
Function ${un}RunsAsThisUser
  Exch $0 ; the handle, then scratch
  Push $1 ; a token
  Push $2 ; the process's TOKEN_USER
  Push $3 ; this installer's TOKEN_USER
  Push $4 ; the result
  Push $5
  StrCpy $4 "unknown"
  System::Alloc 1024
  Pop $2
  System::Alloc 1024
  Pop $3
  ; TOKEN_QUERY (8); TokenUser (1): the user's SID comes first.
  System::Call 'advapi32::OpenProcessToken(p r0, i 8, *p .r1) i .r5'
  ${If} $5 <> 0
    System::Call 'advapi32::GetTokenInformation(p r1, i 1, p r2, i 1024, *i .r0) i .r5'
    System::Call 'kernel32::CloseHandle(p r1)'
    ${If} $5 <> 0
      System::Call 'kernel32::GetCurrentProcess() p .r0'
      System::Call 'advapi32::OpenProcessToken(p r0, i 8, *p .r1) i .r5'
      ${If} $5 <> 0
        System::Call 'advapi32::GetTokenInformation(p r1, i 1, p r3, i 1024, *i .r0) i .r5'
        System::Call 'kernel32::CloseHandle(p r1)'
        ${If} $5 <> 0
          System::Call '*$2(p .r0)'
          System::Call '*$3(p .r1)'
          System::Call 'advapi32::EqualSid(p r0, p r1) i .r5'
          ${If} $5 <> 0
            StrCpy $4 "yes"
          ${Else}
            StrCpy $4 "no"
          ${EndIf}
        ${EndIf}
      ${EndIf}
    ${EndIf}
  ${EndIf}
  System::Free $2
  System::Free $3
  StrCpy $0 $4
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; One pass over every process: this user's processes whose program is one of the files the install
; in $INSTDIR lists or this installer installs (see ListPrograms) are ended and waited for; any
; other program, also one elsewhere in the folder, is left alone. A process that bears the name of
; such a file but whose program or user cannot be read may be one of them: it is not taken for
; absent. Leaves on the stack how many were ended, -1 when one of them could not be ended (or the
; processes could not be listed at all), or -2 when one could not be examined (its name in
; $Unexamined).
Function ${un}EndInstalledProcessesOnce
  Push $0 ; the snapshot of the processes
  Push $1 ; one PROCESSENTRY32W
  Push $2 ; whether there is a next entry
  Push $3 ; a process id
  Push $4 ; its handle
  Push $5 ; its program's file name, then its full path, then relative to the folder
  Push $6 ; "$INSTDIR\" and its length
  Push $7
  Push $8 ; this installer's id
  Push $9 ; the result
  Push $R0 ; scratch
  StrCpy $9 0
  StrCpy $6 "$INSTDIR\"
  StrLen $7 $6
  System::Call 'kernel32::GetCurrentProcessId() i .r8'
  ; TH32CS_SNAPPROCESS: the id and the program's file name of every process, without opening any.
  System::Call 'kernel32::CreateToolhelp32Snapshot(i 2, i 0) p .r0'
  System::Alloc 568 ; PROCESSENTRY32W on x64
  Pop $1
  System::Call '*$1(i 568)'
  StrCpy $2 0
  ${If} $0 P<> -1
    System::Call 'kernel32::Process32FirstW(p r0, p r1) i .r2'
  ${EndIf}
  ${IfThen} $2 = 0 ${|} StrCpy $9 -1 ${|}
  ${DoWhile} $2 <> 0
    IntPtrOp $R0 $1 + 8 ; th32ProcessID
    System::Call '*$R0(i .r3)'
    IntPtrOp $R0 $1 + 44 ; szExeFile
    System::Call '*$R0(&w260 .r5)'
    System::Call 'kernel32::Process32NextW(p r0, p r1) i .r2'
    ${If} $3 = $8
    ${OrIf} $3 = 0
      ${Continue}
    ${EndIf}
    Push "name"
    Push $5
    Call ${un}IsProgramFile
    Pop $R0
    ${IfThen} $R0 != "yes" ${|} ${Continue} ${|}
    StrCpy $Unexamined $5
    ; PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE; without the right to
    ; end it, at least its program is read.
    System::Call 'kernel32::OpenProcess(i 0x00101001, i 0, i r3) p .r4'
    ${If} $4 P= 0
      System::Call 'kernel32::OpenProcess(i 0x1000, i 0, i r3) p .r4 ?e'
      Pop $R0
      ${If} $4 P= 0
        ; ERROR_INVALID_PARAMETER: it has ended meanwhile. Any other error: it may be ours,
        ; unless it runs in another session (a service's, another user's logon), whose processes
        ; this user cannot end anyway (and which, should they hold a file, fail the update whole).
        ${IfThen} $R0 = 87 ${|} ${Continue} ${|}
        System::Call 'kernel32::ProcessIdToSessionId(i r3, *i .r4) i .R0'
        ${If} $R0 <> 0
          System::Call 'kernel32::GetCurrentProcessId() i .R0'
          System::Call 'kernel32::ProcessIdToSessionId(i R0, *i .R0)'
          ${IfThen} $R0 <> $4 ${|} ${Continue} ${|}
        ${EndIf}
        StrCpy $9 -2
        ${ExitDo}
      ${EndIf}
    ${EndIf}
    StrCpy $5 ""
    System::Call 'kernel32::QueryFullProcessImageNameW(p r4, i 0, w .r5, *i ${NSIS_MAX_STRLEN}) i .R0'
    ${If} $R0 = 0
      System::Call 'kernel32::CloseHandle(p r4)'
      StrCpy $9 -2
      ${ExitDo}
    ${EndIf}
    StrCpy $Unexamined $5
    ; In the folder (StrCmp: without case, as the file system compares names), and then listed.
    StrCpy $R0 $5 $7
    ${If} $R0 == $6
      StrCpy $5 $5 "" $7
      Push "path"
      Push $5
      Call ${un}IsProgramFile
      Pop $R0
    ${Else}
      StrCpy $R0 "no"
    ${EndIf}
    ; Only this user's: another user's work is not ours to end.
    ${If} $R0 == "yes"
      Push $4
      Call ${un}RunsAsThisUser
      Pop $R0
    ${EndIf}
    ${If} $R0 == "unknown"
      System::Call 'kernel32::CloseHandle(p r4)'
      StrCpy $9 -2
      ${ExitDo}
    ${EndIf}
    ${If} $R0 != "yes"
      System::Call 'kernel32::CloseHandle(p r4)'
      ${Continue}
    ${EndIf}
    ${If} $9 >= 0
      IntOp $9 $9 + 1
    ${EndIf}
    System::Call 'kernel32::TerminateProcess(p r4, i 1) i .R0'
    ${If} $R0 <> 0
      System::Call 'kernel32::WaitForSingleObject(p r4, i ${END_WAIT}) i .R0'
    ${Else}
      StrCpy $R0 1
    ${EndIf}
    ${IfThen} $R0 <> 0 ${|} StrCpy $9 -1 ${|}
    System::Call 'kernel32::CloseHandle(p r4)'
  ${Loop}
  System::Free $1
  ${If} $0 P<> -1
    System::Call 'kernel32::CloseHandle(p r0)'
  ${EndIf}
  StrCpy $0 $9
  Pop $R0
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

; Ends this user's processes of the installed programs (see EndInstalledProcessesOnce), pass
; after pass until a pass finds none. Leaves "ok", "running" or "unexamined" on the stack.
Function ${un}EndInstalledProcesses
  Push $0
  Push $1
  Push $2
  StrCpy $0 "running"
  Call ${un}ListPrograms
  ${For} $1 1 5
    Call ${un}EndInstalledProcessesOnce
    Pop $2
    ${If} $2 = 0
      StrCpy $0 "ok"
      ${ExitFor}
    ${EndIf}
    ${If} $2 = -2
      StrCpy $0 "unexamined"
      ${ExitFor}
    ${EndIf}
    ${IfThen} $2 < 0 ${|} ${ExitFor} ${|}
  ${Next}
  Pop $2
  Pop $1
  Exch $0
FunctionEnd
!macroend

; Ends what runs the install's programs, or fails as a whole: the box (none when silent), exit
; code 2, and nothing changed.
!macro END_RUNNING un
  Call ${un}EndLauncher
  Pop $0
  ${If} $0 == "ok"
    Call ${un}EndInstalledProcesses
    Pop $0
  ${EndIf}
  !insertmacro STOP_UNLESS_ENDED
!macroend

; Fails as a whole unless $0 is "ok" (see END_RUNNING).
!macro STOP_UNLESS_ENDED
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
