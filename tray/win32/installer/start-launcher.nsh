; Starting the launcher ($LauncherFolder\Veltro.exe) again after an update, as logon does
; (--autostart: the service and the icon, no page), outside the installer's process tree: whoever
; waits for the installer and what it started (a deployment script) must not wait until the user
; quits Veltro. The shell's process (the one that owns the shell window or the taskbar: Explorer)
; is made its parent, and it breaks away from a job that the installer runs in when the job allows
; that. Without a shell, it is started as the installer's child. Included by veltro.nsi.

; PROC_THREAD_ATTRIBUTE_PARENT_PROCESS, EXTENDED_STARTUPINFO_PRESENT, CREATE_BREAKAWAY_FROM_JOB
!define ATTRIBUTE_PARENT_PROCESS 0x00020000
!define EXTENDED_STARTUPINFO 0x00080000
!define BREAKAWAY_FROM_JOB 0x01000000

Function StartLauncher
  Push $0 ; the shell's process
  Push $1 ; scratch
  Push $2 ; the attribute list
  Push $3 ; STARTUPINFOEXW
  Push $4 ; PROCESS_INFORMATION
  Push $5 ; the handle's cell, then the result
  Push $6
  Push $R0 ; the command line
  StrCpy $R0 '"$LauncherFolder\Veltro.exe" --autostart'
  StrCpy $5 0
  System::Call 'user32::GetShellWindow() p .r1'
  ${If} $1 P= 0
    FindWindow $1 "Shell_TrayWnd" ; the taskbar, also the shell's
  ${EndIf}
  ${If} $1 P<> 0
    System::Call 'user32::GetWindowThreadProcessId(p r1, *i .r6) i .r1'
    ; PROCESS_CREATE_PROCESS: what a parent given to CreateProcess needs.
    System::Call 'kernel32::OpenProcess(i 0x80, i 0, i r6) p .r0'
  ${Else}
    StrCpy $0 0
  ${EndIf}
  ${If} $0 P<> 0
    System::Call 'kernel32::InitializeProcThreadAttributeList(p 0, i 1, i 0, *p .r1)'
    System::Alloc $1
    Pop $2
    System::Call 'kernel32::InitializeProcThreadAttributeList(p r2, i 1, i 0, *p r1) i .r6'
    System::Call '*(p r0) p .r5'
    System::Call 'kernel32::UpdateProcThreadAttribute(p r2, i 0, p ${ATTRIBUTE_PARENT_PROCESS}, p r5, p 8, p 0, p 0) i .r1'
    ${If} $6 <> 0
    ${AndIf} $1 <> 0
      System::Alloc 112 ; STARTUPINFOEXW on x64, zeroed
      Pop $3
      System::Call '*$3(i 112)'
      IntPtrOp $1 $3 + 104 ; lpAttributeList
      System::Call '*$1(p r2)'
      System::Alloc 24 ; PROCESS_INFORMATION
      Pop $4
      IntOp $1 ${EXTENDED_STARTUPINFO} | ${BREAKAWAY_FROM_JOB}
      System::Call 'kernel32::CreateProcessW(p 0, w R0, p 0, p 0, i 0, i r1, p 0, w "$LauncherFolder", p r3, p r4) i .r6'
      ${If} $6 = 0
        ; A job that allows no breaking away refuses it: inside the job, still outside the tree.
        System::Call 'kernel32::CreateProcessW(p 0, w R0, p 0, p 0, i 0, i ${EXTENDED_STARTUPINFO}, p 0, w "$LauncherFolder", p r3, p r4) i .r6'
      ${EndIf}
      ${If} $6 <> 0
        System::Call '*$4(p .r1, p .r6)'
        System::Call 'kernel32::CloseHandle(p r1)'
        System::Call 'kernel32::CloseHandle(p r6)'
        StrCpy $6 1
      ${EndIf}
      System::Free $3
      System::Free $4
    ${Else}
      StrCpy $6 0
    ${EndIf}
    System::Call 'kernel32::DeleteProcThreadAttributeList(p r2)'
    System::Free $2
    System::Free $5
    System::Call 'kernel32::CloseHandle(p r0)'
    StrCpy $5 $6
  ${EndIf}
  ${If} $5 = 0
    Exec $R0
  ${EndIf}
  Pop $R0
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
