; What the sample game's installer, update and uninstaller share: the product's
; registry keys, running the maintenance helper, and saving the details list.
;
; Defines given on the makensis command line:
;   HELPER  the helper exe to ship (the 32-bit one for an x86 installer)
;   TARGET  x86-unicode (default) or amd64-unicode

!ifndef TARGET
  !define TARGET x86-unicode
!endif
Unicode true
Target ${TARGET}

!ifndef HELPER
  !error "give the helper exe: makensis -DHELPER=path\velmora-maint.exe"
!endif

!include LogicLib.nsh
!include FileFunc.nsh

; The helper reads the record from the 32-bit registry view, whichever build
; it is; the uninstall entry it removes lies there too.
!define RECORD_KEY "Software\Morlek\Velmora"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\{4E1F7A20-93C6-4B5D-8E02-6A7C1D9F3B48}"

Name "Velmora"
RequestExecutionLevel admin
ShowInstDetails show
ShowUninstDetails show
AutoCloseWindow true

; Runs the helper with SWITCHES through nsExec::ExecToLog: its lines go to
; the details list as it writes them, so a long cleanup never fills a pipe.
; Its exit status is always 0; the lines are its result.
!macro RunHelper HELPER_EXE SWITCHES
  DetailPrint "velmora-maint ${SWITCHES}"
  nsExec::ExecToLog '"${HELPER_EXE}" ${SWITCHES}'
  Pop $0
  DetailPrint "velmora-maint ${SWITCHES}: done ($0)"
!macroend

; With /LOG=file on the command line, writes the details list to that file,
; one line each. The list exists only in a run that shows its window: a run
; with /S has no details to save.
!macro DefineWriteDetails UN
Function ${UN}WriteDetails
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  ${${UN}GetParameters} $0
  ClearErrors
  ${${UN}GetOptions} $0 "/LOG=" $1
  ${If} ${Errors}
  ${OrIf} $1 == ""
    Goto done
  ${EndIf}
  FindWindow $2 "#32770" "" $HWNDPARENT
  GetDlgItem $2 $2 1016
  ${If} $2 == 0
    Goto done
  ${EndIf}
  ClearErrors
  FileOpen $3 $1 w
  ${If} ${Errors}
    Goto done
  ${EndIf}
  ; LVM_GETITEMCOUNT, then LVM_GETITEMTEXTW into one buffer per item.
  SendMessage $2 0x1004 0 0 $4
  System::Call '*(&t${NSIS_MAX_STRLEN})p.r5'
  ; LVITEMW: five 32-bit fields, then the text pointer, aligned to its size.
  !if ${NSIS_PTR_SIZE} > 4
    System::Call '*(i 0, i 0, i 0, i 0, i 0, i 0, p r5, i ${NSIS_MAX_STRLEN}, i 0, p 0, i 0, i 0, i 0)p.r6'
  !else
    System::Call '*(i 0, i 0, i 0, i 0, i 0, p r5, i ${NSIS_MAX_STRLEN}, i 0, p 0, i 0, i 0, i 0)p.r6'
  !endif
  StrCpy $0 0
  ${While} $0 < $4
    System::Call 'user32::SendMessage(p r2, i 0x1073, p r0, p r6)'
    System::Call '*$5(&t${NSIS_MAX_STRLEN} .r1)'
    FileWrite $3 "$1$\r$\n"
    IntOp $0 $0 + 1
  ${EndWhile}
  FileClose $3
  System::Free $6
  System::Free $5
done:
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
