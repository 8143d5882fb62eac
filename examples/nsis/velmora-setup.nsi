; The sample game's installer and its uninstaller.
;   makensis -DHELPER=path/to/velmora-maint.exe [-DTARGET=amd64-unicode]
;            [-DOUTFILE=velmora-setup.exe] velmora-setup.nsi
; The installer lays out the game with the helper beside it, writes the
; install record and the uninstall entry. The uninstaller runs the helper's
; cleanup and -delreg, then deletes the record.

!include common.nsh

!ifndef OUTFILE
  !define OUTFILE velmora-setup.exe
!endif
OutFile "${OUTFILE}"
!if ${TARGET} == amd64-unicode
  InstallDir "$PROGRAMFILES64\Velmora"
!else
  InstallDir "$PROGRAMFILES32\Velmora"
!endif

Page directory
Page instfiles
UninstPage instfiles

!insertmacro DefineWriteDetails ""
!insertmacro DefineWriteDetails "un."

Section "Velmora"
  SetOutPath $INSTDIR
  File game\Velmora.exe
  File game\Zorvent.exe
  File game\Quibra.txt
  File game\TandorUp.cfg
  File game\Tandor.inf
  File game\Velmora.cfg
  File /oname=velmora-maint.exe "${HELPER}"
  SetOutPath $INSTDIR\data\proto
  File game\data\proto\units.dat
  CreateDirectory $INSTDIR\data\players
  SetOutPath $INSTDIR\modules\velmora
  File game\modules\velmora\core.mod
  SetOutPath $INSTDIR
  WriteUninstaller $INSTDIR\uninstall.exe

  SetRegView 32
  ; The helper appends relative names to the recorded text as it stands:
  ; the folder is recorded with its closing backslash.
  WriteRegStr HKLM "${RECORD_KEY}" "installed_to" "$INSTDIR\"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Velmora"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "1.0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Morlek"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  Call WriteDetails
SectionEnd

Section "Uninstall"
  ; AutoCloseWindow is the installer's: the uninstaller closes when done too.
  SetAutoClose true
  ; The helper removes the folder that the install record names, not this
  ; uninstaller's $INSTDIR, and the two can differ: the game installed a
  ; second time in another folder (the record names that one), or a copy of
  ; this uninstaller started from elsewhere. Then the cleanup would remove
  ; the other folder, so nothing is removed: neither files nor the record
  ; and the uninstall entry, which are the other install's.
  SetRegView 32
  ReadRegStr $0 HKLM "${RECORD_KEY}" "installed_to"
  StrCpy $1 $0 1 -1
  ${If} $1 == "\"
    StrCpy $0 $0 -1
  ${EndIf}
  ${If} $0 != ""
  ${AndIf} $0 != $INSTDIR
    DetailPrint "The install record names $0, not $INSTDIR: nothing was removed."
    Call un.WriteDetails
    Return
  ${EndIf}
  ; The helper runs from the plug-ins folder, outside the install folder that
  ; it removes, and with that folder as the current one: neither the running
  ; exe nor a current folder keeps the install folder in use. It runs
  ; elevated, so never the copy in the install folder, which other users may
  ; be able to change: the uninstaller carries its own.
  InitPluginsDir
  SetOutPath $PLUGINSDIR
  ClearErrors
  File /oname=velmora-maint.exe "${HELPER}"
  ${If} ${Errors}
    DetailPrint "The helper could not be put in $PLUGINSDIR: the game's files are left in $INSTDIR."
  ${Else}
    ; Its lines go to the details (and the log) as it writes them. A line
    ; beginning "Could not remove" is something left behind (a save in a
    ; folder named velmora, a file in use): it is logged, and the uninstall
    ; goes on; nothing the helper writes fails it.
    !insertmacro RunHelper "$PLUGINSDIR\velmora-maint.exe" "-g -save -mod -proto -root"
    !insertmacro RunHelper "$PLUGINSDIR\velmora-maint.exe" "-delreg"
    Delete "$PLUGINSDIR\velmora-maint.exe"
  ${EndIf}
  SetRegView 32
  ; Also when the helper could not run: the game is uninstalled either way,
  ; and -delreg's key is the one written above.
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "${RECORD_KEY}"
  DeleteRegKey /ifempty HKLM "Software\Morlek"
  Call un.WriteDetails
SectionEnd
