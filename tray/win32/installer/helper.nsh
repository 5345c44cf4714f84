; The installer's decisions are made by its helper, setup-helper.exe (tray/installer, tested there):
; which folder holds our install, whether two paths are one folder, what may be replaced or
; removed. The installer and the uninstaller each carry it and unpack it into their plug-ins
; folder; the script runs it and reads its answer. Included by veltro.nsi.

Var HelperCode ; the helper's exit code ("error" when it could not be run)
Var HelperOut ; what it printed

; Runs the helper with ARGS (each quoted); sets $HelperCode and $HelperOut.
!macro HELPER un ARGS
  Call ${un}UnpackHelper
  Push "-helper-"
  nsExec::ExecToStack '"$PLUGINSDIR\setup-helper.exe" ${ARGS}'
  Pop $HelperCode
  Pop $HelperOut
  ${If} $HelperOut == "-helper-"
    StrCpy $HelperOut ""
  ${Else}
    Exch $HelperOut ; the marker off the stack, the output back
    Pop $HelperOut
  ${EndIf}
!macroend

!macro HELPER_FUNCTIONS un
Function ${un}UnpackHelper
  InitPluginsDir
  ${IfNot} ${FileExists} "$PLUGINSDIR\setup-helper.exe"
    File "/oname=$PLUGINSDIR\setup-helper.exe" "${SETUP_HELPER}"
  ${EndIf}
FunctionEnd

; Writes $PLUGINSDIR\version-files.txt: the relative path of every file this version installs, one
; a line (what an install without a list holds).
Function ${un}WriteVersionFiles
  Push $0
  InitPluginsDir
  FileOpen $0 "$PLUGINSDIR\version-files.txt" w
  FileWriteUTF16LE /BOM $0 ""
  !insertmacro PROGRAM_FILES LIST_PROGRAM
  FileClose $0
  Pop $0
FunctionEnd

; Rolls back (or finishes) an interrupted update of the folder on the stack, after its journal. One
; that cannot put an earlier file back stops the run: the install needs repair (exit code 7).
Function ${un}RecoverFolder
  Exch $0
  !insertmacro HELPER "${un}" 'recover "$0"'
  ${If} $HelperOut == "repair"
    StrCpy $Failed "repair"
    MessageBox MB_OK|MB_ICONSTOP "$(NeedsRepair)" /SD IDOK
    SetErrorLevel ${EXIT_NEEDS_REPAIR}
    Abort
  ${EndIf}
  Pop $0
FunctionEnd
!macroend
