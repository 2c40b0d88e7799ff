// Ids of the program's resources, shared by the resource script, the
// program and its test driver.
#pragma once

// Static texts that no code addresses.
#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

// Group icon of the window and the About box.
#define IDR_MAINFRAME 128
// The Updater dialog, and the About box.
#define IDD_UPDATER_DIALOG 103
#define IDD_ABOUTBOX 100
// The embedded firmware package, resource type "BIN" (the resources
// library's own script carries it).
#define IDR_FIRMWARE_PACKAGE 144

// Controls of the Updater dialog (Execute and Exit are IDOK and IDCANCEL).
#define IDC_MIDI_IN_LIST 1000
#define IDC_MIDI_OUT_LIST 1001
#define IDC_PROGRESS_BAR 1002
#define IDC_STATUS_TEXT 1003
#define IDC_RESCAN_BUTTON 1004
#define IDC_STATUS_PICTURE 1005
#define IDC_STEP_COUNTER_TEXT 1006

// Controls of the About box: the instance title shares the status line's id.
#define IDC_ABOUT_TITLE 1003
#define IDC_ABOUT_PROGRAM_VERSION 1010
#define IDC_ABOUT_PACKAGE_VERSION 1011
#define IDC_ABOUT_ICON 1012

// The system menu's entry for the About box (a multiple of 16).
#define IDM_ABOUTBOX 0x0010

// Texts of the string table.
#define IDS_ABOUTBOX 101
#define IDS_TIME_OUT_ERROR_1 102
#define IDS_TIME_OUT_ERROR_2 103
#define IDS_TIME_OUT_ERROR_3 104
#define IDS_ILLEGAL_DEVICE 105
#define IDS_READY_FOR_UPDATE 106
#define IDS_TRANSFER_ERROR 107
#define IDS_UPDATE_COMPLETED 108
#define IDS_IN_PROGRESS 109
#define IDS_CANNOT_OPEN_MIDI_IN 110
#define IDS_ERROR_CAPTION 111
#define IDS_CANNOT_OPEN_MIDI_OUT 113
#define IDS_ERASING_FLASH 114
#define IDS_DATA_TRANSMIT 115
#define IDS_VERSION_REFUSED 117
#define IDS_LOW_BATTERY 118
