// The log pane's text taken out of the program at the user's request: copied
// to the clipboard, or saved as a file to send to whoever helps. The pane is
// only read.
#pragma once

#include <windows.h>

#include <string>

#include "app/framework/controls.h"

// The text with every line break as CR LF: a pane may keep a line break as a
// lone CR (the later rich edit versions do) or LF.
std::wstring WithCrLf(const std::wstring& text);

// Puts the text on the clipboard as Unicode text, CR LF line breaks; true
// when it is there. A clipboard another program holds open is tried again for
// about half a second.
bool CopyToClipboard(HWND owner, const std::wstring& text);

// CopyToClipboard, and a failure told in a box owned by owner.
void CopyLogText(HWND owner, const std::wstring& text);

// The file name offered for a log saved at that local time:
// "LumoTarvelUpdate-2026-12-18-1530.txt".
std::wstring DefaultLogFileName(const SYSTEMTIME& time);

// The bytes of the saved file: a UTF-8 byte order mark (so that every Notepad,
// the older ones too, reads it as UTF-8), then the text in UTF-8 with CR LF
// line breaks.
std::string LogFileBytes(const std::wstring& text);

// Writes the text as LogFileBytes to path, replacing a file there. Returns 0,
// or the system's error code.
DWORD WriteLogFile(const std::wstring& path, const std::wstring& text);

// Asks in the system's save box where to save the pane's text, then saves
// what the pane holds by then. A failure is told in a box owned by owner;
// nothing goes to the log.
void SaveLogAs(HWND owner, const RichEdit& pane);
