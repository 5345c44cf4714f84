; The list of installed files, kept beside the uninstaller: one path relative to the install folder
; per line (UTF-16LE). An install unpacks its files, its list and its uninstaller into a folder of
; its own inside the install folder, sets the earlier install's listed files aside and moves the new
; ones in; when any of them cannot be moved, everything is put back as it was (see ReplaceFiles).
; The uninstaller removes what is listed and the folders this leaves empty (the helper's "remove").
; Whatever else lies in the folder (the user's files, a brand.json put there by hand) stays, also
; when the folder was chosen by hand and holds other things. Included by veltro.nsi.

!define FILE_LIST "installed-files.txt"

Var FileList ; the list's handle while the files are copied
Var Staged ; the folder inside the install folder that the new files are unpacked into
Var SetAside ; the folder inside the install folder that the earlier files are moved into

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

; Writes the relative path of the file that INSTALL_FILE with the same arguments installs to the file
; handle $0 (for ListPrograms).
!macro LIST_PROGRAM DIR SOURCE NAME
  !if "${DIR}" == ""
    FileWriteUTF16LE $0 "${NAME}$\r$\n"
  !else
    FileWriteUTF16LE $0 "${DIR}\${NAME}$\r$\n"
  !endif
!macroend

!macro FILE_LIST_FUNCTIONS un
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


!macroend

; ---- Replacing an install's files as a whole (the installer only) ----

; Replaces the install in $INSTDIR by the one unpacked into $Staged (its files, its list and its
; uninstaller), through the helper's "replace" (tray/installer/install_transaction.h): the earlier
; install's own files (the helper's "own": what its list names, its list and its uninstaller;
; nothing when the folder holds no install of ours) are moved into $SetAside, then the new ones
; moved in, each step written to a journal first. When a step fails, everything goes back as it
; was; a new file whose place is taken fails the whole: nothing of another program is replaced.
; Leaves "replaced", "kept FILE" (the earlier install is as it was) or "repair FILE" (an earlier
; file could not be put back: it stays in $SetAside, and the next start tries again).
Function ReplaceFiles
  Push $0
  Push $1
  ; Without a list (an install made before there was one) the files this version installs are
  ; the earlier ones.
  !insertmacro HELPER "" 'own "${UNINSTALLER}" "$INSTDIR" "$AppsLocation" "$PLUGINSDIR\version-files.txt" "$PLUGINSDIR\earlier-files.txt"'
  ${If} $HelperCode = 0
    ${GetFileName} $Staged $0
    ${GetFileName} $SetAside $1
    !insertmacro HELPER "" 'replace "$INSTDIR" "$0" "$1" "$PLUGINSDIR\earlier-files.txt" "$Staged\${FILE_LIST}" "${UNINSTALLER}"'
  ${EndIf}
  StrCpy $0 $HelperOut
  ${If} $HelperCode != 0
  ${OrIf} $0 == ""
    StrCpy $0 "kept"
  ${EndIf}
  Pop $1
  Exch $0
FunctionEnd
