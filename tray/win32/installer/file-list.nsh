; The list of installed files, kept beside the uninstaller: one path relative to the install folder
; per line (UTF-16LE). An install unpacks its files, its list and its uninstaller into a folder of
; its own inside the install folder, sets the earlier install's listed files aside and moves the new
; ones in; when any of them cannot be moved, everything is put back as it was (see ReplaceFiles).
; The uninstaller removes what is listed and the folders this leaves empty. Whatever else lies in
; the folder (the user's files, a brand.json put there by hand) stays, also when the folder was
; chosen by hand and holds other things. Included by veltro.nsi.

!define FILE_LIST "installed-files.txt"

Var FileList ; the list's handle while the files are copied
Var Staged ; the folder inside the install folder that the new files are unpacked into
Var SetAside ; the folder inside the install folder that the earlier files are moved into
Var Replacing ; "ok" while every file could be moved

; Copies SOURCE into the folder DIR of the install ("" for the install folder itself) as NAME, and
; lists it.
!macro INSTALL_FILE DIR SOURCE NAME
  !if "${DIR}" == ""
    SetOutPath "$INSTDIR"
    FileWriteUTF16LE $FileList "${NAME}$\r$\n"
  !else
    SetOutPath "$INSTDIR\${DIR}"
    FileWriteUTF16LE $FileList "${DIR}\${NAME}$\r$\n"
  !endif
  File "/oname=${NAME}" "${SOURCE}"
!macroend

; Removes the file that INSTALL_FILE with the same arguments installed (for the uninstaller of an
; install that has no list).
!macro REMOVE_FILE DIR SOURCE NAME
  !if "${DIR}" == ""
    Push "${NAME}"
  !else
    Push "${DIR}\${NAME}"
  !endif
  Call un.RemoveInstalledFile
!macroend

; Writes the relative path of the file that INSTALL_FILE with the same arguments installs to the file
; handle $0 (for ListPrograms).
!macro LIST_PROGRAM DIR SOURCE NAME
  !if "${DIR}" == ""
    FileWriteUTF16LE $0 "${NAME}$\r$\n"
  !else
    FileWriteUTF16LE $0 "${DIR}\${NAME}$\r$\n"
  !endif
!macroend

; REMOVE_FILE for the installer: the files of an earlier install elsewhere that kept no list.
!macro REMOVE_EARLIER_FILE DIR SOURCE NAME
  !if "${DIR}" == ""
    Push "${NAME}"
  !else
    Push "${DIR}\${NAME}"
  !endif
  Call RemoveInstalledFile
!macroend

!macro FILE_LIST_FUNCTIONS un
; Whether the relative path on the stack stays inside the install folder: "yes", or "no" for a path
; that could lead outside it (empty, a drive, a leading "\", "..").
Function ${un}IsInsidePath
  Exch $0
  Push $1
  Push $2
  StrCpy $1 $0 1
  ${If} $0 == ""
  ${OrIf} $1 == "\"
    StrCpy $0 "no"
    Goto done
  ${EndIf}
  StrLen $2 $0
  ${DoWhile} $2 > 0
    IntOp $2 $2 - 1
    StrCpy $1 $0 1 $2
    ${If} $1 == ":"
      StrCpy $0 "no"
      Goto done
    ${EndIf}
    StrCpy $1 $0 2 $2
    ${If} $1 == ".."
      StrCpy $0 "no"
      Goto done
    ${EndIf}
  ${Loop}
  StrCpy $0 "yes"
done:
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; Removes each folder of the relative path on the stack that is empty, from the deepest up to the
; install folder (which stays).
Function ${un}RemoveEmptyParents
  Exch $0
  Push $1
  ; At most one folder per level of the path: a path of odd form cannot loop here.
  StrLen $1 $0
  ${DoWhile} $1 > 0
    ${GetParent} $0 $0
    ${IfThen} $0 == "" ${|} ${ExitDo} ${|}
    RMDir "$INSTDIR\$0" ; only when empty
    IntOp $1 $1 - 1
  ${Loop}
  Pop $1
  Pop $0
FunctionEnd

; Writes $PLUGINSDIR\programs.txt: the relative path of every file this installer installs and of
; every file the install in $INSTDIR lists, one a line. Only these may be ended as ours.
Function ${un}ListPrograms
  Push $0
  Push $1
  Push $2
  InitPluginsDir
  FileOpen $0 "$PLUGINSDIR\programs.txt" w
  FileWriteUTF16LE /BOM $0 ""
  !insertmacro PROGRAM_FILES LIST_PROGRAM
  ClearErrors
  FileOpen $1 "$INSTDIR\${FILE_LIST}" r
  ${IfNot} ${Errors}
    ${Do}
      ClearErrors
      FileReadUTF16LE $1 $2
      ${IfThen} ${Errors} ${|} ${ExitDo} ${|}
      ${TrimNewLines} $2 $2
      ${IfThen} $2 != "" ${|} FileWriteUTF16LE $0 "$2$\r$\n" ${|}
    ${Loop}
    FileClose $1
  ${EndIf}
  FileClose $0
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Whether the name on the stack is one of ListPrograms' files: with "path" under it, compared with
; each relative path; with "name", with each file name. Without case, as the file system compares
; names. Leaves "yes" or "no".
Function ${un}IsProgramFile
  Exch $0 ; the name
  Exch
  Exch $1 ; "path" or "name"
  Push $2
  Push $3
  Push $4
  StrCpy $4 "no"
  ClearErrors
  FileOpen $2 "$PLUGINSDIR\programs.txt" r
  ${IfNot} ${Errors}
    ${Do}
      ClearErrors
      FileReadUTF16LE $2 $3
      ${IfThen} ${Errors} ${|} ${ExitDo} ${|}
      ${TrimNewLines} $3 $3
      ${IfThen} $3 == "" ${|} ${Continue} ${|}
      ${If} $1 == "name"
        ${GetFileName} $3 $3
      ${EndIf}
      ${If} $3 == $0
        StrCpy $4 "yes"
        ${ExitDo}
      ${EndIf}
    ${Loop}
    FileClose $2
  ${EndIf}
  StrCpy $0 $4
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; Removes the file at the relative path on the stack and then each of its folders that this leaves
; empty, up to the install folder. A path that could lead outside the install folder is left alone.
Function ${un}RemoveInstalledFile
  Exch $0
  Push $1
  Push $0
  Call ${un}IsInsidePath
  Pop $1
  ${If} $1 == "yes"
    Delete "$INSTDIR\$0"
    Push $0
    Call ${un}RemoveEmptyParents
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd

; Removes every file the list names (with the folders this leaves empty) and the list. Leaves
; "listed", or "unlisted" when there is no list (an install made before the installer kept one).
Function ${un}RemoveListedFiles
  Push $0
  Push $1
  Push $2
  ClearErrors
  FileOpen $0 "$INSTDIR\${FILE_LIST}" r
  ${If} ${Errors}
    StrCpy $2 "unlisted"
  ${Else}
    StrCpy $2 "listed"
    ${Do}
      ClearErrors
      FileReadUTF16LE $0 $1
      ${IfThen} ${Errors} ${|} ${ExitDo} ${|}
      ${TrimNewLines} $1 $1
      Push $1
      Call ${un}RemoveInstalledFile
    ${Loop}
    FileClose $0
    Delete "$INSTDIR\${FILE_LIST}"
  ${EndIf}
  StrCpy $0 $2
  Pop $2
  Pop $1
  Exch $0
FunctionEnd
!macroend

; ---- Replacing an install's files as a whole (the installer only) ----

; Calls the function whose address is on the stack (see GetFunctionAddress) with each line of the
; list file under it, a path relative to the folder, on the stack.
Function ForEachListed
  Exch $0 ; the function
  Exch
  Exch $1 ; the list
  Push $2
  Push $3
  ClearErrors
  FileOpen $2 $1 r
  ${IfNot} ${Errors}
    ${Do}
      ClearErrors
      FileReadUTF16LE $2 $3
      ${IfThen} ${Errors} ${|} ${ExitDo} ${|}
      ${TrimNewLines} $3 $3
      ${IfThen} $3 == "" ${|} ${Continue} ${|}
      Push $3
      Call $0
    ${Loop}
    FileClose $2
  ${EndIf}
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Moves the file at the relative path on the stack from the folder $1 to the folder $2 (each
; without its trailing "\"), making its folders; a file already moved, or not there, is skipped.
; Leaves "moved", "absent" or "failed".
Function MoveFile
  Exch $0
  Push $3
  ${If} ${FileExists} "$2\$0"
  ${OrIfNot} ${FileExists} "$1\$0"
  ${OrIf} ${FileExists} "$1\$0\*.*" ; a folder, not a file
    StrCpy $0 "absent"
  ${Else}
    ${GetParent} "$2\$0" $3
    CreateDirectory $3
    ClearErrors
    Rename "$1\$0" "$2\$0"
    ${If} ${Errors}
      StrCpy $0 "failed"
    ${Else}
      StrCpy $0 "moved"
    ${EndIf}
  ${EndIf}
  Pop $3
  Exch $0
FunctionEnd

; Sets the earlier install's file at the relative path on the stack aside, and logs it.
Function SetAsideFile
  Exch $0
  Push $1
  Push $2
  Push $0
  Call IsInsidePath
  Pop $1
  ${If} $1 == "yes"
  ${AndIf} $Replacing == "ok"
    StrCpy $1 $INSTDIR
    StrCpy $2 $SetAside
    Push $0
    Call MoveFile
    Pop $1
    ${If} $1 == "moved"
      FileOpen $1 "$PLUGINSDIR\set-aside.txt" a
      FileSeek $1 0 END
      FileWriteUTF16LE $1 "$0$\r$\n"
      FileClose $1
    ${ElseIf} $1 == "failed"
      StrCpy $Replacing "failed"
    ${EndIf}
  ${EndIf}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Moves the new file at the relative path on the stack into place, and logs it.
Function PlaceFile
  Exch $0
  Push $1
  Push $2
  ${If} $Replacing == "ok"
    StrCpy $1 $Staged
    StrCpy $2 $INSTDIR
    Push $0
    Call MoveFile
    Pop $1
    ${If} $1 == "moved"
      FileOpen $1 "$PLUGINSDIR\placed.txt" a
      FileSeek $1 0 END
      FileWriteUTF16LE $1 "$0$\r$\n"
      FileClose $1
    ${Else}
      StrCpy $Replacing "failed"
    ${EndIf}
  ${EndIf}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Undoes PlaceFile: the new file goes, with the folders this leaves empty.
Function UnplaceFile
  Exch $0
  Delete "$INSTDIR\$0"
  Push $0
  Call RemoveEmptyParents
  Pop $0
FunctionEnd

; Undoes SetAsideFile: the earlier file goes back.
Function PutBackFile
  Exch $0
  Push $1
  Push $2
  StrCpy $1 $SetAside
  StrCpy $2 $INSTDIR
  Push $0
  Call MoveFile
  Pop $1
  ${IfThen} $1 == "failed" ${|} StrCpy $Replacing "not put back" ${|}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Removes the folders that setting the file at the relative path on the stack aside left empty.
Function RemoveFoldersLeft
  Exch $0
  Push $0
  Call RemoveEmptyParents
  Pop $0
FunctionEnd

; Replaces the install in $INSTDIR by the one unpacked into $Staged (its files, its list and its
; uninstaller): the files the earlier list names, and those the new one will replace, are moved
; into $SetAside, then the new ones are moved in. Moving, not copying, within one folder: each
; step is a rename that either happens or not. When any step fails (a file held open or denied),
; what was moved in goes and what was set aside comes back, so the earlier install is as it was.
; Both folders are removed at the end. Leaves "ok", or "failed" (or "not put back" should a file
; set aside not go back: it is kept in $SetAside).
Function ReplaceFiles
  Push $0
  Push $1
  StrCpy $Replacing "ok"
  Delete "$PLUGINSDIR\set-aside.txt"
  Delete "$PLUGINSDIR\placed.txt"
  FileOpen $0 "$PLUGINSDIR\set-aside.txt" w
  FileWriteUTF16LE /BOM $0 ""
  FileClose $0
  FileOpen $0 "$PLUGINSDIR\placed.txt" w
  FileWriteUTF16LE /BOM $0 ""
  FileClose $0
  FileOpen $0 "$PLUGINSDIR\own-files.txt" w
  FileWriteUTF16LE /BOM $0 "${FILE_LIST}$\r$\n${UNINSTALLER}$\r$\n"
  FileClose $0
  CreateDirectory $SetAside

  GetFunctionAddress $1 SetAsideFile
  ; Without a list (an install made before there was one) the files this version installs are
  ; the earlier ones.
  Push "$INSTDIR\${FILE_LIST}"
  Push $1
  Call ForEachListed
  Push "$Staged\${FILE_LIST}"
  Push $1
  Call ForEachListed
  Push "$PLUGINSDIR\own-files.txt"
  Push $1
  Call ForEachListed

  GetFunctionAddress $1 PlaceFile
  Push "$Staged\${FILE_LIST}"
  Push $1
  Call ForEachListed
  Push "$PLUGINSDIR\own-files.txt"
  Push $1
  Call ForEachListed

  ${If} $Replacing != "ok"
    GetFunctionAddress $1 UnplaceFile
    Push "$PLUGINSDIR\placed.txt"
    Push $1
    Call ForEachListed
    GetFunctionAddress $1 PutBackFile
    Push "$PLUGINSDIR\set-aside.txt"
    Push $1
    Call ForEachListed
  ${EndIf}
  RMDir /r $Staged
  ; A file that could not be put back stays where it was set aside rather than be lost.
  ${If} $Replacing != "not put back"
    RMDir /r $SetAside
  ${EndIf}
  ${If} $Replacing == "ok"
    GetFunctionAddress $1 RemoveFoldersLeft
    Push "$PLUGINSDIR\set-aside.txt"
    Push $1
    Call ForEachListed
  ${EndIf}
  StrCpy $0 $Replacing
  Pop $1
  Exch $0
FunctionEnd
