; The sample game's update: backs up the five release files with the helper,
; replaces them, and puts the old ones back when a replacement fails.
;   makensis -DHELPER=path/to/velmora-maint.exe [-DTARGET=amd64-unicode]
;            [-DPAYLOAD=update] [-DVERSION=2.0] [-DOUTFILE=velmora-update.exe]
;            velmora-update.nsi
; PAYLOAD is the folder holding the new release files.
;
; The one promise: the game never ends up with release files of two versions.
; Either all five are the new ones, or all five are the ones it had, or (only
; when putting them back fails too, twice) the update says so with status 4.
;
; Exit status:
;   0  updated: all five release files are the new ones
;   2  not updated: all five release files are the ones the game had; the
;      details say why (another update is running, the back-up was not
;      whole, a file is in use, the helper did not run, a file could not be
;      written and was put back)
;   3  the game is not installed
;   4  a file could not be written and putting the old ones back failed too:
;      the game may hold files of two versions. The .old files left beside
;      them are the only whole copies of the old version; the next run of
;      any update puts them back first (see "update_unfinished" below), or
;      the helper's -g -revert does, once the obstacle is gone.
;
; An update that was killed while it replaced files (power cut, task
; manager) cannot roll back. So before it replaces anything it writes the
; value "update_unfinished" (the version the game had) beside the install
; record, and deletes it once the game holds one version again. The next
; update that finds the value puts the .old files back first, before its
; own back-up could replace them with files of two versions, and goes on
; only when they all went back.
;
; How the helper is read. Its exit status is always 0 and says nothing; the
; lines it writes are the result. -g -rename writes only lines beginning
; "Could not remove", one for each back-up it could not make (and one for the
; install folder when another run holds it), so one such line means the
; back-up is not whole, and this update stops before it replaces anything. A
; roll-back with -g -revert is run only after a back-up that wrote no such
; line; its lines are shown, and whether each file is back is read from the
; files themselves: a restore deletes a file's .old only after the whole copy
; is back in place, so a .old still there is a file not put back.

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

Var Helper      ; the helper's copy in $PLUGINSDIR, or "" when it could not be made
Var Status      ; the last helper run's exit status: 0, "error", "timeout", or "missing"
Var Complaint   ; 1 when the last helper run wrote a line beginning "Could not remove"
Var Touched     ; how many release files, in list order, this update has begun to write
Var Failed      ; the first release file that could not be written, or ""
Var Settled     ; 1 once the outcome is known and reported (for .onInstFailed)

Function .onInit
  ; One update at a time on this machine. The helper's own lock lasts one
  ; helper run only, while an update's back-up, replacement and roll-back
  ; belong together: a second update started meanwhile would back up the
  ; first one's half-written files over its .old copies, or take its
  ; update_unfinished value for a dead update's and put files back under
  ; it. The mutex goes with the process, so an update that was killed
  ; blocks nothing. Give every installer of yours that writes the release
  ; files (a repair, a patch) the same name.
  System::Call 'kernel32::CreateMutexW(p 0, i 0, w "Global\VelmoraReleaseFiles") p .r1 ?e'
  Pop $0
  ${If} $1 == 0
  ${OrIf} $0 == 183 ; ERROR_ALREADY_EXISTS
    MessageBox MB_ICONSTOP "Another Velmora update is running; nothing was changed." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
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
  StrCpy $Touched 0
  StrCpy $Failed ""
  StrCpy $Settled 0
FunctionEnd

; Puts the helper this update carries into the plug-ins folder. It runs
; elevated: never the copy in the install folder, which other users may be
; able to change. Made anew before each run, so that a copy that a scanner
; took away in between is there again.
Function MakeHelper
  SetOutPath $PLUGINSDIR
  ClearErrors
  File /oname=velmora-maint.exe "${HELPER}"
  ${If} ${Errors}
  ${OrIfNot} ${FileExists} "$PLUGINSDIR\velmora-maint.exe"
    StrCpy $Helper ""
    DetailPrint "The helper could not be put in $PLUGINSDIR."
  ${Else}
    StrCpy $Helper "$PLUGINSDIR\velmora-maint.exe"
  ${EndIf}
  SetOutPath $INSTDIR
FunctionEnd

; Shows each line of the text in $R0 in the details and sets $Complaint when
; one begins "Could not remove" (compared case-sensitively, as written; the
; text after it is the system's and is never compared). ExecToStack keeps the
; first ${NSIS_MAX_STRLEN} characters: enough for any judgement here, since
; the first line of a back-up run is already a complaint.
Function ShowLines
  Push $R1
  Push $R2
  Push $R3
  StrCpy $R1 ""
  StrCpy $R3 0
  ${Do}
    StrCpy $R2 $R0 1 $R3
    IntOp $R3 $R3 + 1
    ${If} $R2 == "$\n"
    ${OrIf} $R2 == ""
      StrCpy $R2 $R1 1 -1
      ${If} $R2 == "$\r"
        StrCpy $R1 $R1 -1
      ${EndIf}
      ${If} $R1 != ""
        DetailPrint $R1
        StrCpy $R2 $R1 16
        ${If} $R2 S== "Could not remove"
          StrCpy $Complaint 1
        ${EndIf}
      ${EndIf}
      StrCpy $R2 $R0 1 $R3
      ${IfThen} $R2 == "" ${|} ${ExitDo} ${|}
      StrCpy $R1 ""
    ${Else}
      StrCpy $R1 "$R1$R2"
    ${EndIf}
  ${Loop}
  Pop $R3
  Pop $R2
  Pop $R1
FunctionEnd

; Runs the helper with SWITCHES, keeps its exit status in $Status and its
; complaint in $Complaint, and shows its lines between two lines that name
; the run (a log reader finds them there).
!macro RunHelperRead SWITCHES
  Call MakeHelper
  StrCpy $Complaint 0
  DetailPrint "velmora-maint ${SWITCHES}"
  ${If} $Helper == ""
    StrCpy $Status missing
  ${Else}
    ; Bounded: nsExec gives up after 5 minutes without a line ("timeout"),
    ; which counts as a run that did not complete. The back-up and restore
    ; of five files take seconds, and a copy given up midway leaves the file
    ; it was replacing whole.
    nsExec::ExecToStack /TIMEOUT=300000 '"$Helper" ${SWITCHES}'
    Pop $Status
    Pop $R0
    Call ShowLines
  ${EndIf}
  DetailPrint "velmora-maint ${SWITCHES}: done ($Status)"
  ${If} $Helper != ""
    Delete $Helper
  ${EndIf}
!macroend

; Stops the update before anything is replaced: the game keeps the files it
; had (the back-up's .old files, whole or not, are only copies).
!macro GiveUp WHY
  DetailPrint "${WHY}"
  DetailPrint "The update to ${VERSION} was not made; the game is as it was."
  StrCpy $Settled 1
  SetErrorLevel 2
!macroend

; A release file is there and may be written now: not in use by the game, not
; marked read-only, not a folder. Opened for appending, which changes nothing
; in it. A file found missing is a game that is not whole: it has no back-up to
; go back to, so the update does not start.
!macro CheckWritable FILE
  ${If} $0 == ""
    ${IfNot} ${FileExists} "$INSTDIR\${FILE}"
      StrCpy $0 "${FILE} is missing from $INSTDIR: reinstall the game."
    ${Else}
      ClearErrors
      FileOpen $1 "$INSTDIR\${FILE}" a
      ${If} ${Errors}
        StrCpy $0 "${FILE} cannot be written (is the game running?)."
      ${Else}
        FileClose $1
      ${EndIf}
    ${EndIf}
  ${EndIf}
!macroend

; Deletes a back-up that an earlier update left, read-only or not. One
; still there afterwards (a folder at its name, a
; file held open) stops the update: after the back-up it would be taken for
; this run's own copy, and a roll-back would put an older version back.
!macro RemoveStale BASE
  ${If} $0 == ""
    ${IfNot} ${FileExists} "$INSTDIR\${BASE}.old\*.*" ; not a folder
      SetFileAttributes "$INSTDIR\${BASE}.old" NORMAL
      Delete "$INSTDIR\${BASE}.old"
    ${EndIf}
    ${If} ${FileExists} "$INSTDIR\${BASE}.old"
      StrCpy $0 "$INSTDIR\${BASE}.old, left by an earlier update, cannot be removed."
    ${EndIf}
  ${EndIf}
!macroend

; A back-up the helper left out although it wrote no line: not whole either.
; (A run that found no install folder, a record of the expandable type for
; instance, writes nothing and makes nothing.) Every .old is this run's own,
; since none was left before it.
!macro CheckBackedUp BASE
  ${IfNot} ${FileExists} "$INSTDIR\${BASE}.old"
    StrCpy $Complaint 1
  ${EndIf}
!macroend

; Writes one release file, unless an earlier one failed: the update goes no
; further than the first file it could not write.
!macro Replace FILE
  ${If} $Failed == ""
    IntOp $Touched $Touched + 1
    ClearErrors
    File "${PAYLOAD}\${FILE}"
    ${If} ${Errors}
      StrCpy $Failed "${FILE}"
    ${EndIf}
  ${EndIf}
!macroend

; Sets $0 to 1 when a release file that this update began to write (row INDEX
; of the list, counted in $Touched) still has its .old: that file was not put
; back.
!macro CheckPutBack INDEX BASE
  ${If} $Touched >= ${INDEX}
  ${AndIf} ${FileExists} "$INSTDIR\${BASE}.old"
    DetailPrint "${BASE}: not put back; $INSTDIR\${BASE}.old is kept."
    StrCpy $0 1
  ${EndIf}
!macroend
Function CheckAllPutBack
  StrCpy $0 0
  !insertmacro CheckPutBack 1 Velmora
  !insertmacro CheckPutBack 2 Zorvent
  !insertmacro CheckPutBack 3 Quibra
  !insertmacro CheckPutBack 4 TandorUp
  !insertmacro CheckPutBack 5 Tandor
  ${If} $Status != 0
    StrCpy $0 1
  ${EndIf}
FunctionEnd

; Puts back the release files that the back-up saved, after a file could not
; be written: from the section when File reports it, from .onInstFailed when
; the write failed midway (a full disk), where NSIS aborts the section.
; Tried twice: a file that a scanner held for a moment goes back the second
; time (a restore that went through leaves no .old, so the second run only
; reports those rows as missing, which changes nothing).
Function PutBack
  DetailPrint "Putting the old release files back."
  !insertmacro RunHelperRead "-g -revert"
  Call CheckAllPutBack
  ${If} $0 == 1
    DetailPrint "Trying once more."
    !insertmacro RunHelperRead "-g -revert"
    Call CheckAllPutBack
  ${EndIf}
FunctionEnd

!macro NotAllBack WHAT
  DetailPrint "${WHAT} and the old release files could not all be put back:"
  DetailPrint "the game may hold files of two versions. Keep the .old files in $INSTDIR: the next"
  DetailPrint "update puts them back first, as velmora-maint -g -revert does, once nothing holds them."
  SetErrorLevel 4
!macroend

; Deletes release file row INDEX when an update began to write it (row
; INDEX of the list, counted in $Touched) and its .old is there: that .old
; is whole (only a back-up that wrote no line is ever relied on), and the
; copy back makes the file anew. A row whose .old went back already keeps
; its file.
!macro DeleteTouched INDEX BASE FILE
  ${If} $Touched >= ${INDEX}
  ${AndIf} ${FileExists} "$INSTDIR\${BASE}.old"
    Delete "$INSTDIR\${FILE}"
  ${EndIf}
!macroend
; The files an update wrote, and the one whose writing failed (cut short,
; or, where it could not even be opened, as it was), go before they are put
; back: on a full disk, a copy back needs room for the old file beside the
; new one, and only deleting the new ones gives it.
Function DeleteTouchedFiles
  !insertmacro DeleteTouched 1 Velmora Velmora.exe
  !insertmacro DeleteTouched 2 Zorvent Zorvent.exe
  !insertmacro DeleteTouched 3 Quibra Quibra.txt
  !insertmacro DeleteTouched 4 TandorUp TandorUp.cfg
  !insertmacro DeleteTouched 5 Tandor Tandor.inf
FunctionEnd

Function RollBack
  Call DeleteTouchedFiles
  Call PutBack
  StrCpy $Settled 1
  ${If} $0 == 1
    !insertmacro NotAllBack "The update to ${VERSION} failed"
  ${Else}
    SetRegView 32
    DeleteRegValue HKLM "${RECORD_KEY}" "update_unfinished"
    DetailPrint "The update to ${VERSION} failed; the old release files are back: the game is as it was."
    SetErrorLevel 2
  ${EndIf}
FunctionEnd

Function .onInstFailed
  ${If} $Settled == 0
  ${AndIf} $Touched > 0
    Call RollBack
  ${EndIf}
  Call WriteDetails
FunctionEnd

Section "Update"
  InitPluginsDir
  SetOutPath $INSTDIR

  ; 0. An earlier update that did not finish: its .old files first.
  SetRegView 32
  ClearErrors
  ReadRegStr $2 HKLM "${RECORD_KEY}" "update_unfinished"
  ${IfNot} ${Errors}
    DetailPrint "An earlier update did not finish."
    StrCpy $Touched 5
    Call DeleteTouchedFiles
    Call PutBack
    StrCpy $Touched 0
    ${If} $0 == 1
      StrCpy $Settled 1
      !insertmacro NotAllBack "An earlier update did not finish"
      Goto done
    ${EndIf}
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" $2
    DeleteRegValue HKLM "${RECORD_KEY}" "update_unfinished"
    DetailPrint "The release files of $2 are back."
  ${EndIf}

  ; 1. Every release file there and writable now, before the back-up.
  StrCpy $0 ""
  !insertmacro CheckWritable Velmora.exe
  !insertmacro CheckWritable Zorvent.exe
  !insertmacro CheckWritable Quibra.txt
  !insertmacro CheckWritable TandorUp.cfg
  !insertmacro CheckWritable Tandor.inf
  ${If} $0 != ""
    !insertmacro GiveUp $0
    Goto done
  ${EndIf}

  ; 2. No back-up of an earlier update left: every .old found after the
  ; back-up is then this run's copy. (Step 0 put back any that an update
  ; that did not finish still needed.)
  !insertmacro RemoveStale Velmora
  !insertmacro RemoveStale Zorvent
  !insertmacro RemoveStale Quibra
  !insertmacro RemoveStale TandorUp
  !insertmacro RemoveStale Tandor
  ${If} $0 != ""
    !insertmacro GiveUp $0
    Goto done
  ${EndIf}

  ; 3. The back-up, whole or not at all.
  !insertmacro RunHelperRead "-g -rename"
  ${If} $Status != 0
    !insertmacro GiveUp "The helper did not run ($Status): no back-up was made."
    Goto done
  ${EndIf}
  !insertmacro CheckBackedUp Velmora
  !insertmacro CheckBackedUp Zorvent
  !insertmacro CheckBackedUp Quibra
  !insertmacro CheckBackedUp TandorUp
  !insertmacro CheckBackedUp Tandor
  ${If} $Complaint == 1
    ; A held lock (another run on the folder) gives such a line too: then
    ; running the update again later succeeds.
    !insertmacro GiveUp "The back-up of the release files is not whole (see the lines above); nothing was replaced."
    Goto done
  ${EndIf}

  ; 4. The new files, once the value says an update is under way. A file
  ; that cannot be opened is skipped with the error flag set, rather than
  ; asking the user what to do; one whose writing fails midway aborts the
  ; section, and .onInstFailed rolls back.
  SetRegView 32
  ReadRegStr $2 HKLM "${UNINSTALL_KEY}" "DisplayVersion"
  WriteRegStr HKLM "${RECORD_KEY}" "update_unfinished" $2
  SetOverwrite try
  !insertmacro Replace Velmora.exe
  !insertmacro Replace Zorvent.exe
  !insertmacro Replace Quibra.txt
  !insertmacro Replace TandorUp.cfg
  !insertmacro Replace Tandor.inf
  SetOverwrite on

  ${If} $Failed != ""
    DetailPrint "$Failed could not be written."
    ; Not Abort: an aborted run keeps its window open until someone closes
    ; it, and an unattended update must end by itself.
    Call RollBack
  ${Else}
    SetRegView 32
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    DeleteRegValue HKLM "${RECORD_KEY}" "update_unfinished"
    StrCpy $Settled 1
    DetailPrint "Updated to ${VERSION}."
  ${EndIf}
done:
  ; The helper's copy goes with the plug-ins folder; deleted here already,
  ; so that no copy of it is left whatever becomes of that folder.
  Delete "$PLUGINSDIR\velmora-maint.exe"
  Call WriteDetails
SectionEnd
