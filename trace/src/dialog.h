// The Critical Error dialog (dialog 2001): the failure of a checked call shown
// to the user of a PM process, who ends the program (Abort) or goes on (Ignore).
#pragma once

#include "velt_viewer.h"
#include "veltplat.h"

namespace velt {

constexpr ULONG kCriticalErrorDialogId = 2001;

// Control ids of dialog 2001.
enum : ULONG {
    kIdModuleLabel = 2002,
    kIdFunctionLabel = 2003,
    kIdSourceBox = 2004,
    kIdKernelBox = 2005,
    kIdPmBox = 2006,
    kIdCrtBox = 2007,
    kIdHelp = 2008, // also the "Error Log:" label, which sends no commands
    kIdModuleLine = 2012,
    kIdFunctionRc = 2013,
    kIdSource = 2014,
    kIdKernelText = 2015,
    kIdPmText = 2016,
    kIdCrtText = 2017,
    kIdLogFile = 2018,
    kIdAbort = 2019,
    kIdIgnore = 2020,
};

// What ShowCriticalErrorDialog gives back.
enum : ULONG { kDialogIgnore = 1, kDialogAbort = 2, kDialogOther = 3 };

// The template, as the platform's dialog service draws it.
extern const DLGTEMPLATE kCriticalErrorDialog;

#pragma pack(push, 1)
// Handed to the dialog as its creation data; fields without gaps.
struct CriticalErrorDialogData {
    char szTitle[64];       // "Critical Error in program [Pid:n,Tid:n]"
    char szFunctionRc[121]; // "function [RC=n(0x........)]"
    char szModuleLine[260]; // "file [Line No:n]"
    char szSource[268];     // the checked expression
    char szKernelText[128]; // copies of the error info block's texts
    char szPmText[128];
    char szCrtText[128];
    HWND hwndDlg;        // the dialog's window, once it has started
    char szLogFile[260]; // the log file of this report
};
#pragma pack(pop)
static_assert(sizeof(CriticalErrorDialogData) == 1361);

// Fills the data block from the error info block.
void FillCriticalErrorDialogData(CriticalErrorDialogData &data, const VELT_ERROR_INFO &info, const char *pszLogFile,
                                 const char *pszProgram);

// The dialog procedure of dialog 2001.
MRESULT CriticalErrorDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// Sounds the three tones and runs the dialog modally with hmod as its
// resource module. Returns kDialogIgnore, kDialogAbort, or kDialogOther when
// the dialog could not be shown.
ULONG RunCriticalErrorDialog(const VELT_ERROR_INFO &info, const char *pszLogFile, const char *pszProgram, HMODULE hmod);

// RunCriticalErrorDialog for this process: its program name and the
// library's module handle.
ULONG ShowCriticalErrorDialog(const VELT_ERROR_INFO &info, const char *pszLogFile);

} // namespace velt
