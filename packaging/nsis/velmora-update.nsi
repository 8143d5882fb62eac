; The sample game's update: replaces the release files, and puts the old ones
; back when that fails.
;   makensis -DHELPER=path/to/velmora-maint.exe [-DTARGET=amd64-unicode]
;            [-DPAYLOAD=update] [-DVERSION=2.0] [-DOUTFILE=velmora-update.exe]
;            velmora-update.nsi
; PAYLOAD is the folder holding the new release files. Exit status 0 when the
; update is in place, 2 when it failed and the old release files are back.

!include common.nsh

!ifndef PAYLOAD
  !define PAYLOAD update
!endif
!ifndef VERSION
  !define VERSION 2.0
!endif
!ifndef OUTFILE
  !define OUTFILE velmora-update.exe
!endif
OutFile "${OUTFILE}"
Caption "Velmora ${VERSION} update"

Page instfiles

!insertmacro DefineWriteDetails ""

Function .onInit
  SetRegView 32
  ReadRegStr $0 HKLM "${RECORD_KEY}" "installed_to"
  ${If} $0 == ""
    MessageBox MB_ICONSTOP "Velmora is not installed." /SD IDOK
    SetErrorLevel 3
    Quit
  ${EndIf}
  ; The record ends with a backslash; $INSTDIR does not.
  StrCpy $1 $0 1 -1
  ${If} $1 == "\"
    StrCpy $0 $0 -1
  ${EndIf}
  StrCpy $INSTDIR $0
FunctionEnd

Section "Update"
  ; The helper runs elevated: a copy of its own in the plug-ins folder, not
  ; the one in the install folder, which other users may be able to change.
  InitPluginsDir
  SetOutPath $PLUGINSDIR
  File /oname=velmora-maint.exe "${HELPER}"
  SetOutPath $INSTDIR
  !insertmacro RunHelper "$PLUGINSDIR\velmora-maint.exe" "-g -rename"
  ; A file that cannot be written (in use, say) is skipped and sets the error
  ; flag, rather than asking the user what to do.
  SetOverwrite try
  ClearErrors
  File "${PAYLOAD}\Velmora.exe"
  File "${PAYLOAD}\Zorvent.exe"
  File "${PAYLOAD}\Quibra.txt"
  File "${PAYLOAD}\TandorUp.cfg"
  File "${PAYLOAD}\Tandor.inf"
  ${If} ${Errors}
    DetailPrint "A release file could not be replaced; putting the old ones back."
    !insertmacro RunHelper "$PLUGINSDIR\velmora-maint.exe" "-g -revert"
    DetailPrint "The update to ${VERSION} failed; the game is as it was."
    ; Not Abort: an aborted run keeps its window open until someone closes
    ; it, and an unattended update must end by itself.
    SetErrorLevel 2
  ${Else}
    SetRegView 32
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    DetailPrint "Updated to ${VERSION}."
  ${EndIf}
  Call WriteDetails
SectionEnd
