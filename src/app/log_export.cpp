#include "app/log_export.h"

#include <commdlg.h>

#include <cstring>
#include <cwchar>
#include <utility>

#include "app/framework/wide_text.h"
#include "app/system_library.h"

namespace {

constexpr char SAVE_TITLE[] = "Сохранить журнал обновления";
constexpr char TEXT_FILES[] = "Текстовые файлы (*.txt)";
constexpr char ALL_FILES[] = "Все файлы (*.*)";
constexpr char SAVE_FAILED_TEXT[] = "Не удалось сохранить журнал в файл";
constexpr char SAVE_BOX_FAILED_TEXT[] = "Не удалось открыть окно сохранения файла.";
constexpr char SAVE_FAILED_CAPTION[] = "Сохранение журнала";
constexpr char ERROR_CODE_TEXT[] = "Код ошибки: ";
constexpr char COPY_FAILED_TEXT[] =
    "Не удалось скопировать текст журнала: буфер обмена занят другой программой. Повторите копирование чуть позже.";
constexpr char COPY_FAILED_CAPTION[] = "Копирование журнала";
constexpr char UTF8_BOM[] = "\xEF\xBB\xBF";

// A clipboard viewer or a remote desktop client holds the clipboard open for
// a moment after every change: tried this often, this far apart.
constexpr int CLIPBOARD_TRIES = 10;
constexpr DWORD CLIPBOARD_RETRY_MS = 50;

using GetSaveFileNameEntry = BOOL(WINAPI*)(LPOPENFILENAMEW);
using CommDlgExtendedErrorEntry = DWORD(WINAPI*)();

// The save box's library, loaded when first asked for: imported, it would be
// loaded as the program starts, and with it the libraries it imports (the
// common controls among them), before the program has narrowed the search.
HMODULE CommonDialogs() {
  static const HMODULE library = LoadSystemLibrary(L"comdlg32.dll");
  return library;
}

// Long paths too: the box fills at most this many characters.
constexpr DWORD PATH_CAPACITY = 32768;

// The system allocates the text, so it is copied and then released with LocalFree. System messages
// end in a line break, which is trimmed because ErrorDescription adds its own before the code. An
// error without a message gives an empty string.
std::wstring SystemMessage(DWORD error) {
  wchar_t* text = nullptr;
  // IGNORE_INSERTS leaves placeholders such as %1 as they are; without it the call would look for
  // arguments, and none are passed.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
      reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = length > 0 && text != nullptr ? std::wstring(text, length) : std::wstring();
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
    message.pop_back();
  return message;
}

// The number is shown even when the system has no message for it, so error 5 ends in a line with 5
// either way.
std::wstring ErrorDescription(DWORD error) {
  const std::wstring message = SystemMessage(error);
  const std::wstring code = WideFromCp1251(ERROR_CODE_TEXT) + std::to_wstring(error);
  return message.empty() ? code : message + L"\r\n" + code;
}

void TellFailure(HWND owner, const std::wstring& text) {
  MessageBoxW(owner, text.c_str(), WideFromCp1251(SAVE_FAILED_CAPTION).c_str(), MB_OK | MB_ICONERROR);
}

// "Name\0pattern\0...\0\0", as the save box takes its filters.
std::wstring Filters() {
  std::wstring filters;
  for (const auto& [name, pattern] : {std::pair{TEXT_FILES, L"*.txt"}, std::pair{ALL_FILES, L"*.*"}}) {
    // The conversion drops the terminating zero, so each name and each pattern gets its zero
    // appended by hand as a separate character.
    filters += WideFromCp1251(name);
    filters += L'\0';
    filters += pattern;
    filters += L'\0';
  }
  // The string ends in the last pattern's zero, and c_str() supplies one more behind it: that pair
  // is what ends the filter list.
  return filters;
}

}  // namespace

std::wstring WithCrLf(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c == L'\r') {
      out += L"\r\n";
      // A CR LF pair is one break, so its LF is skipped. "a\r\nb" comes out unchanged, "a\r\rb"
      // gets two breaks, and text already in CR LF form can pass through again without growing.
      if (i + 1 < text.size() && text[i + 1] == L'\n') ++i;
    } else if (c == L'\n') {
      out += L"\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

bool CopyToClipboard(HWND owner, const std::wstring& text) {
  const std::wstring copied = WithCrLf(text);
  const std::size_t bytes = (copied.size() + 1) * sizeof(wchar_t);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (block == nullptr) return false;
  void* data = GlobalLock(block);
  if (data == nullptr) {
    GlobalFree(block);
    return false;
  }
  std::memcpy(data, copied.c_str(), bytes);
  GlobalUnlock(block);
  bool open = OpenClipboard(owner) != FALSE;
  for (int retry = 1; !open && retry < CLIPBOARD_TRIES; ++retry) {
    Sleep(CLIPBOARD_RETRY_MS);
    open = OpenClipboard(owner) != FALSE;
  }
  if (!open) {
    GlobalFree(block);
    return false;
  }
  EmptyClipboard();
  // The clipboard owns the block once it took it.
  const bool taken = SetClipboardData(CF_UNICODETEXT, block) != nullptr;
  CloseClipboard();
  if (!taken) GlobalFree(block);
  return taken;
}

void CopyLogText(HWND owner, const std::wstring& text) {
  if (CopyToClipboard(owner, text)) return;
  MessageBoxW(owner, WideFromCp1251(COPY_FAILED_TEXT).c_str(), WideFromCp1251(COPY_FAILED_CAPTION).c_str(),
              MB_OK | MB_ICONWARNING);
}

// Zero-padded fields, largest unit first, make the names sort by time. Two saves within one minute
// are offered the same name. The result has 36 characters with a four-digit year, well within the
// buffer.
std::wstring DefaultLogFileName(const SYSTEMTIME& time) {
  wchar_t name[64];
  std::swprintf(name, sizeof name / sizeof name[0], L"LumoTarvelUpdate-%04u-%02u-%02u-%02u%02u.txt",
                static_cast<unsigned>(time.wYear), static_cast<unsigned>(time.wMonth),
                static_cast<unsigned>(time.wDay), static_cast<unsigned>(time.wHour),
                static_cast<unsigned>(time.wMinute));
  return name;
}

std::string LogFileBytes(const std::wstring& text) {
  const std::wstring lines = WithCrLf(text);
  std::string bytes = UTF8_BOM;
  // A length of 0 is an error to WideCharToMultiByte, so an empty text stops here and its file
  // holds just the 3 bytes of the mark.
  if (lines.empty()) return bytes;
  const int length = static_cast<int>(lines.size());
  const int needed = WideCharToMultiByte(CP_UTF8, 0, lines.c_str(), length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return bytes;
  // The length passed leaves out the terminating zero, so none is written to the file. The
  // converted text goes in behind the mark, from byte 3 on.
  const std::size_t start = bytes.size();
  bytes.resize(start + static_cast<std::size_t>(needed));
  WideCharToMultiByte(CP_UTF8, 0, lines.c_str(), length, bytes.data() + start, needed, nullptr, nullptr);
  return bytes;
}

DWORD WriteLogFile(const std::wstring& path, const std::wstring& text) {
  // The bytes are ready before the file is opened, because opening it with CREATE_ALWAYS empties a
  // file already there.
  const std::string bytes = LogFileBytes(text);
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD error = 0;
  DWORD written = 0;
  if (!WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
    error = GetLastError();
  } else if (written != bytes.size()) {
    // A short write that reports success leaves no error code to read, so this one stands for it.
    error = ERROR_WRITE_FAULT;
  }
  // Closing can fail as well and is reported, but only if no earlier error would be overwritten.
  if (!CloseHandle(file) && error == 0) error = GetLastError();
  return error;
}

void SaveLogAs(HWND owner, const RichEdit& pane) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  std::wstring path = DefaultLogFileName(now);
  path.resize(PATH_CAPACITY, L'\0');
  const std::wstring filters = Filters();
  const std::wstring title = WideFromCp1251(SAVE_TITLE);
  OPENFILENAMEW box{};
  box.lStructSize = sizeof box;
  box.hwndOwner = owner;
  box.lpstrFilter = filters.c_str();
  box.nFilterIndex = 1;
  box.lpstrFile = path.data();
  box.nMaxFile = PATH_CAPACITY;
  box.lpstrTitle = title.c_str();
  box.lpstrDefExt = L"txt";
  box.Flags = OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR |
              OFN_NOREADONLYRETURN;
  const HMODULE dialogs = CommonDialogs();
  const auto getSaveFileName =
      EntryAs<GetSaveFileNameEntry>(dialogs != nullptr ? GetProcAddress(dialogs, "GetSaveFileNameW") : nullptr);
  const auto extendedError =
      EntryAs<CommDlgExtendedErrorEntry>(dialogs != nullptr ? GetProcAddress(dialogs, "CommDlgExtendedError") : nullptr);
  if (getSaveFileName == nullptr || extendedError == nullptr) {
    TellFailure(owner, WideFromCp1251(SAVE_BOX_FAILED_TEXT));
    return;
  }
  if (!getSaveFileName(&box)) {
    const DWORD error = extendedError();
    if (error != 0) {
      TellFailure(owner, WideFromCp1251(SAVE_BOX_FAILED_TEXT) + L"\r\n" + WideFromCp1251(ERROR_CODE_TEXT) +
                             std::to_wstring(error));
    }
    return;
  }
  path.resize(std::wcslen(path.c_str()));
  const DWORD error = WriteLogFile(path, pane.Text());
  if (error != 0) TellFailure(owner, WideFromCp1251(SAVE_FAILED_TEXT) + L"\r\n" + path + L"\r\n\r\n" + ErrorDescription(error));
}
