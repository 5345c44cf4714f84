; An install of this product in another folder than the one chosen now (the Apps entry names it):
; after an update there is one install, so its programs are ended before and its files removed
; once the new install is in place; the user's files in that folder, and the user's data, stay.
; The folders are compared by identity (the helper's "same"): the chosen folder reached through
; another drive letter, a mapped drive, a junction or a short name is the same install, not
; another. Included by veltro.nsi.

Var OtherInstall ; the other install's folder, or ""

; Sets $AppsLocation, and $OtherInstall: the folder the Apps entry names when it is not $INSTDIR
; and holds an install of ours.
Function FindOtherInstall
  StrCpy $OtherInstall ""
  ReadRegStr $AppsLocation HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $AppsLocation != ""
    !insertmacro HELPER "" 'same "$AppsLocation" "$INSTDIR"'
    ${If} $HelperOut == "different"
      !insertmacro HELPER "" 'kind "${UNINSTALLER}" "$AppsLocation" "$AppsLocation"'
      ${If} $HelperOut == "current"
      ${OrIf} $HelperOut == "earlier"
        StrCpy $OtherInstall $AppsLocation
      ${EndIf}
    ${EndIf}
  ${EndIf}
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

; Removes the other install (the helper's "remove": its listed files, or without a list those this
; version installs, its list and its uninstaller, and its folder when nothing else is left in it),
; never a file inside the folder just installed into.
Function RemoveOtherInstall
  !insertmacro HELPER "" 'remove "${UNINSTALLER}" "$OtherInstall" "$AppsLocation" "$INSTDIR" "$PLUGINSDIR\version-files.txt"'
FunctionEnd
