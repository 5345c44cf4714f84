; The list of installed files, kept beside the uninstaller: one path relative to the install folder
; per line (UTF-16LE). An install first removes what the earlier install listed, then copies and
; lists its own files; the uninstaller removes what is listed and the folders this leaves empty.
; Whatever else lies in the folder (the user's files, a brand.json put there by hand) stays, also
; when the folder was chosen by hand and holds other things. Included by veltro.nsi.

!define FILE_LIST "installed-files.txt"

Var FileList ; the list's handle while the files are copied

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

!macro FILE_LIST_FUNCTIONS un
; Removes the file at the relative path on the stack and then each of its folders that this leaves
; empty, up to the install folder. A path that could lead outside the install folder (a drive, a
; leading "\", "..") is left alone.
Function ${un}RemoveInstalledFile
  Exch $0
  Push $1
  Push $2
  StrCpy $1 $0 1
  ${If} $0 == ""
  ${OrIf} $1 == "\"
    Goto done
  ${EndIf}
  StrLen $2 $0
  ${DoWhile} $2 > 0
    IntOp $2 $2 - 1
    StrCpy $1 $0 1 $2
    ${IfThen} $1 == ":" ${|} Goto done ${|}
    StrCpy $1 $0 2 $2
    ${IfThen} $1 == ".." ${|} Goto done ${|}
  ${Loop}
  Delete "$INSTDIR\$0"
  ; At most one folder per level of the path: a path of odd form cannot loop here.
  StrLen $2 $0
  ${DoWhile} $2 > 0
    ${GetParent} $0 $0
    ${IfThen} $0 == "" ${|} ${ExitDo} ${|}
    RMDir "$INSTDIR\$0" ; only when empty
    IntOp $2 $2 - 1
  ${Loop}
done:
  Pop $2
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
