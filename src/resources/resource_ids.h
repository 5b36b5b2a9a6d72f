// Identifiers of the program's resources and of the main dialog's controls,
// shared by the resource script and the code.
#pragma once

#define IDD_UPDATER_DIALOG 102
#define IDS_SOCKETS_INIT_FAILED 103
#define IDI_UPDATER 128
#define IDB_LOGO 138
#define IDR_FIRMWARE_IMAGE 140
// The logo drawn larger, for displays at 125, 150, 175 and 200 %.
#define IDB_LOGO_125 141
#define IDB_LOGO_150 142
#define IDB_LOGO_175 143
#define IDB_LOGO_200 144

#define IDC_PROGRESS 1000
#define IDC_UPDATE 1001
#define IDC_LOG 1003
#define IDC_INTRO 1009
#define IDC_UPPER_PANEL 1011
#define IDC_LOWER_PANEL 1012
