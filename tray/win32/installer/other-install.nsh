; An install of this product in another folder than the one chosen now (the Apps entry names it):
; after an update there is one install, so its programs are ended before and its files removed
; once the new install is in place; the user's files in that folder, and the user's data, stay.
; Included by veltro.nsi.

Var OtherInstall ; the other install's folder, or ""

; Sets $OtherInstall: the folder the Apps entry names when it is not $INSTDIR (compared as full
; paths without a trailing "\" and without case) and holds an install of ours.
Function FindOtherInstall
  Push $0
  Push $1
  StrCpy $OtherInstall ""
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
    Push $0
    Call FullFolderPath
    Pop $0
    Push $INSTDIR
    Call FullFolderPath
    Pop $1
    ${If} $0 != $1
      ${If} ${FileExists} "$0\${FILE_LIST}"
      ${OrIf} ${FileExists} "$0\${UNINSTALLER}"
      ${OrIf} ${FileExists} "$0\Veltro.exe"
        StrCpy $OtherInstall $0
      ${EndIf}
    ${EndIf}
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd

; The folder path on the stack as a full path without a trailing "\".
Function FullFolderPath
  Exch $0
  Push $1
  GetFullPathName $1 $0
  ${IfThen} $1 != "" ${|} StrCpy $0 $1 ${|}
  ${Do}
    StrCpy $1 $0 1 -1
    ${IfThen} $1 != "\" ${|} ${ExitDo} ${|}
    StrCpy $0 $0 -1
  ${Loop}
  Pop $1
  Exch $0
FunctionEnd

; Ends this user's processes of the other install's programs. Leaves "ok", "running" or
; "unexamined" (see EndInstalledProcesses).
Function EndOtherInstall
  Push $0
  Push $1
  StrCpy $1 $INSTDIR
  StrCpy $INSTDIR $OtherInstall
  Call EndInstalledProcesses
  Pop $0
  StrCpy $INSTDIR $1
  Pop $1
  Exch $0
FunctionEnd

; Removes the other install's files (those its list names, or without a list those this version
; installs), its list and its uninstaller, and its folder when nothing else is left in it.
Function RemoveOtherInstall
  Push $0
  Push $1
  StrCpy $1 $INSTDIR
  StrCpy $INSTDIR $OtherInstall
  Call RemoveListedFiles
  Pop $0
  ${If} $0 == "unlisted"
    !insertmacro PROGRAM_FILES REMOVE_EARLIER_FILE
  ${EndIf}
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR" ; only when empty
  StrCpy $INSTDIR $1
  Pop $1
  Pop $0
FunctionEnd
