#pragma once
// Dialog and control numbers of the self-extractor, shared by its resource script and code.
#define IDD_SFX_MAIN 100
#define IDC_SFX_FOLDER 101
#define IDC_SFX_BROWSE 102
#define IDC_SFX_OVRGROUP 103
#define IDC_SFX_OVR_ALWAYS 104
#define IDC_SFX_OVR_NEVER 105
#define IDC_SFX_OVR_CONFIRM 106
#define IDC_SFX_RUN 107
#define IDC_SFX_STATUS 108
#define IDC_SFX_SHOWFILES 109
#define IDC_SFX_FILES 110
#define IDC_SFX_FILESLABEL 111
#define IDD_SFX_PASSWORD 200
#define IDC_SFX_PWNAME 201
#define IDC_SFX_PASSWORD 202
