; The sample game's installer and uninstaller, Inno Setup 6.3 or later, with
; the maintenance helper's cleanup on uninstall.
;   iscc /DPayload=..\nsis\game /DHelper=velmora-maint.exe velmora.iss
;
; Not built or run here: Inno Setup is not packaged for Debian. Every
; directive, flag and constant below was checked against Inno Setup's own
; documentation (jrsoftware.org/ishelp), and only that.
;
; What it does:
; - install: the game in {app}, the helper in a folder of its own that only
;   administrators may write ({commonpf32}\Morlek\Velmora uninstall, which
;   also holds the uninstaller), and the install record in the 32-bit
;   registry view, where the helper reads it;
; - uninstall: runs the helper from there, as the first step of the
;   uninstall ([UninstallRun] entries run before any file or registry entry
;   is removed), logging every line it writes; then Inno removes the files it
;   installed (the helper's copy among them), the record, and its own
;   uninstall key.
;
; The helper runs elevated, so never from {app}: a folder outside Program
; Files, or on a drive where users may make folders, may be writable by
; others, and an exe or a DLL beside it there would run with the
; uninstaller's rights. Nor is {app} its current folder: a current folder
; inside the install folder keeps the folder from being removed.
;
; The helper's lines: one "Deleting File: <name>" per file it deletes, and one
; beginning "Could not remove" for each removal that failed (a save kept in a
; folder named velmora, a file in use, another run holding the folder's
; lock). The logoutput flag puts each in the uninstall log (/LOG, or
; UninstallLogging below); none of them fails the uninstall, and the helper's
; exit status is always 0, so it is not looked at.
;
; -delreg is not run: it removes the helper's own uninstall entry,
; Uninstall\{4E1F7A20-93C6-4B5D-8E02-6A7C1D9F3B48}, and Inno's entry is
; Uninstall\<AppId>_is1, which Inno removes itself.
;
; An update made with Inno Setup follows the rule of the NSIS update
; (examples/nsis/velmora-update.nsi): -g -rename before anything is
; replaced (the .old files of an earlier update deleted first, and every
; .old there after it), stop when any line begins "Could not remove", -g
; -revert only after a back-up that wrote none. ExecAndLogOutput with an OnLog procedure
; sees each line as it is written.

#if Ver < EncodeVer(6, 3, 0)
  #error The logoutput flag needs Inno Setup 6.3 or later
#endif
#ifndef Payload
  #define Payload "..\nsis\game"
#endif
#ifndef Helper
  #define Helper "velmora-maint.exe"
#endif
#define HelperDir "{commonpf32}\Morlek\Velmora uninstall"

[Setup]
AppId={{7D3B9E40-2C61-4A8F-B5D7-1E9A0C4F6B23}
AppName=Velmora
AppVersion=1.0
AppPublisher=Morlek
DefaultDirName={autopf}\Velmora
PrivilegesRequired=admin
ArchitecturesAllowed=x64compatible
ArchitecturesInstallIn64BitMode=x64compatible
; The uninstaller, too, lives where only administrators may write.
UninstallFilesDir={#HelperDir}
UninstallLogging=yes
OutputBaseFilename=velmora-setup

[Files]
Source: "{#Payload}\Velmora.exe"; DestDir: "{app}"
Source: "{#Payload}\Zorvent.exe"; DestDir: "{app}"
Source: "{#Payload}\Quibra.txt"; DestDir: "{app}"
Source: "{#Payload}\TandorUp.cfg"; DestDir: "{app}"
Source: "{#Payload}\Tandor.inf"; DestDir: "{app}"
Source: "{#Payload}\Velmora.cfg"; DestDir: "{app}"
Source: "{#Payload}\data\proto\units.dat"; DestDir: "{app}\data\proto"
Source: "{#Payload}\modules\velmora\core.mod"; DestDir: "{app}\modules\velmora"
Source: "{#Helper}"; DestDir: "{#HelperDir}"

[Dirs]
Name: "{app}\data\players"

[Registry]
; HKLM32: the 32-bit view, also in 64-bit install mode. The folder with its
; closing backslash: the helper appends relative names to the text as it
; stands. uninsdeletekey: the record goes with the game (after the
; [UninstallRun] entries, which need it).
Root: HKLM32; Subkey: "Software\Morlek\Velmora"; ValueType: string; ValueName: "installed_to"; \
  ValueData: "{app}\"; Flags: uninsdeletekey

[UninstallRun]
; runhidden: no console window. logoutput: each line in the uninstall log
; (it cannot be combined with nowait, so the uninstall waits for the end).
; RunOnceId: an install over an existing one appends a second copy of this
; entry to the uninstall log; the id runs it once.
Filename: "{#HelperDir}\velmora-maint.exe"; Parameters: "-g -save -mod -proto -root"; \
  WorkingDir: "{#HelperDir}"; Flags: runhidden logoutput waituntilterminated; \
  RunOnceId: "VelmoraCleanup"
