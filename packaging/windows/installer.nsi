; The Windows installer, made by scripts/package-windows.sh with Debian's makensis from the files
; it zips (so both hold the same bytes):
;   makensis -DVERSION=0.5.0 -DSTAGE=<the zip's folder> -DICON=<.ico> -DOUTFILE=<setup.exe> installer.nsi
; The plug-ins go where hosts look for them (Common Files\VST3 and \LV2, made if missing), the
; programs into Program Files. The uninstaller removes exactly what was installed, and a plug-in
; folder it made itself once that is empty again.

; Windows treats any program named like an installer as one (it asks for administrator rights,
; as this one does anyway), which is what makensis warns of.
!pragma warning disable 9000

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh
!include Sections.nsh

!define PRODUCT "TOVI DORORUV DEVOZ"
!define COMPANY "Brelm Studio"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define VST3_DIR "$COMMONFILES64\VST3"
!define LV2_DIR "$COMMONFILES64\LV2"
!define VST3_BINARY_DIR "${VST3_DIR}\${PRODUCT}.vst3\Contents\x86_64-win"
!define LV2_BUNDLE "${LV2_DIR}\${PRODUCT}.lv2"
!define MENU_DIR "$SMPROGRAMS\${PRODUCT}"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
RequestExecutionLevel admin
ManifestDPIAware true
BrandingText "${PRODUCT} ${VERSION} - ${COMPANY}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "CompanyName" "${COMPANY}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${COPYRIGHT}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_SMALLDESC
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${STAGE}/LICENSE.txt"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
    SetShellVarContext all
    SetRegView 64
FunctionEnd

Function un.onInit
    SetShellVarContext all
    SetRegView 64
FunctionEnd

; A plug-in folder this installer makes is its to remove again; one that was there stays.
!macro RememberIfMissing folder value
    ${IfNot} ${FileExists} "${folder}\*.*"
        WriteRegDWORD HKLM "${UNINSTALL_KEY}" "${value}" 1
    ${EndIf}
!macroend

Section "VST3 plug-in (required)" SectionVst3
    SectionIn RO
    !insertmacro RememberIfMissing "${VST3_DIR}" "MadeVst3Folder"
    SetOutPath "${VST3_BINARY_DIR}"
    File "${STAGE}/${PRODUCT}.vst3/Contents/x86_64-win/${PRODUCT}.vst3"

    ; The read-me, the licence and the uninstaller live with the programs.
    SetOutPath "$INSTDIR"
    File "${STAGE}/README.txt" "${STAGE}/LICENSE.txt"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateDirectory "${MENU_DIR}"
    CreateShortcut "${MENU_DIR}\Read me.lnk" "$INSTDIR\README.txt"
    CreateShortcut "${MENU_DIR}\Uninstall ${PRODUCT}.lnk" "$INSTDIR\uninstall.exe"
SectionEnd

Section "LV2 plug-in" SectionLv2
    !insertmacro RememberIfMissing "${LV2_DIR}" "MadeLv2Folder"
    SetOutPath "${LV2_BUNDLE}"
    File "${STAGE}/${PRODUCT}.lv2/lib${PRODUCT}.dll" "${STAGE}/${PRODUCT}.lv2/dsp.ttl" \
        "${STAGE}/${PRODUCT}.lv2/manifest.ttl" "${STAGE}/${PRODUCT}.lv2/ui.ttl"
SectionEnd

Section "Standalone application" SectionStandalone
    SetOutPath "$INSTDIR"
    File "${STAGE}/${PRODUCT}.exe"
    CreateShortcut "${MENU_DIR}\${PRODUCT}.lnk" "$INSTDIR\${PRODUCT}.exe"
SectionEnd

Section "tovi-render (command line)" SectionRender
    SetOutPath "$INSTDIR"
    File "${STAGE}/tovi-render.exe"
SectionEnd

!macro AddSizeIfSelected section
    ${If} ${SectionIsSelected} ${section}
        SectionGetSize ${section} $0
        IntOp $1 $1 + $0
    ${EndIf}
!macroend

; Last: the Add/Remove Programs entry, with the size of what was chosen.
Section "-Register"
    StrCpy $1 0
    !insertmacro AddSizeIfSelected ${SectionVst3}
    !insertmacro AddSizeIfSelected ${SectionLv2}
    !insertmacro AddSizeIfSelected ${SectionStandalone}
    !insertmacro AddSizeIfSelected ${SectionRender}

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\uninstall.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $1
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
    !insertmacro MUI_DESCRIPTION_TEXT ${SectionVst3} "The plug-in for VST3 hosts, in Common Files\VST3, where every VST3 host looks."
    !insertmacro MUI_DESCRIPTION_TEXT ${SectionLv2} "The same plug-in for LV2 hosts, in Common Files\LV2."
    !insertmacro MUI_DESCRIPTION_TEXT ${SectionStandalone} "The effect as an application of its own, live from an audio input to an output."
    !insertmacro MUI_DESCRIPTION_TEXT ${SectionRender} "Plays WAV and AIFF files through the plug-in from the command prompt."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Section "Uninstall"
    Delete "${VST3_BINARY_DIR}\${PRODUCT}.vst3"
    RMDir "${VST3_BINARY_DIR}"
    RMDir "${VST3_DIR}\${PRODUCT}.vst3\Contents"
    RMDir "${VST3_DIR}\${PRODUCT}.vst3"

    Delete "${LV2_BUNDLE}\lib${PRODUCT}.dll"
    Delete "${LV2_BUNDLE}\dsp.ttl"
    Delete "${LV2_BUNDLE}\manifest.ttl"
    Delete "${LV2_BUNDLE}\ui.ttl"
    RMDir "${LV2_BUNDLE}"

    ; Only when empty: a folder made here may hold other plug-ins by now.
    ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "MadeVst3Folder"
    ${If} $0 == 1
        RMDir "${VST3_DIR}"
    ${EndIf}
    ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "MadeLv2Folder"
    ${If} $0 == 1
        RMDir "${LV2_DIR}"
    ${EndIf}

    Delete "$INSTDIR\${PRODUCT}.exe"
    Delete "$INSTDIR\tovi-render.exe"
    Delete "$INSTDIR\README.txt"
    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"

    Delete "${MENU_DIR}\${PRODUCT}.lnk"
    Delete "${MENU_DIR}\Read me.lnk"
    Delete "${MENU_DIR}\Uninstall ${PRODUCT}.lnk"
    RMDir "${MENU_DIR}"

    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
