/*
 * Carries the rich edit's text and positions in structures whose addresses go with the message;
 * SendMessageA returns only once the control has handled it, so locals will do.
 */
#include "app/framework/controls.h"

#include "app/framework/wide_text.h"

namespace {

constexpr UINT CP_UTF16 = 1200;

}  // namespace

void RichEdit::SetTextEx(DWORD flags, const char* text) const {
  const std::wstring wide = WideFromCp1251(text);
  SETTEXTEX how{flags, CP_UTF16};
  SendA(EM_SETTEXTEX, reinterpret_cast<WPARAM>(&how), reinterpret_cast<LPARAM>(wide.c_str()));
}

std::wstring RichEdit::Text() const {
  GETTEXTLENGTHEX measure{GTL_NUMCHARS | GTL_PRECISE, CP_UTF16};
  const LRESULT length = SendA(EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&measure), 0);
  if (length <= 0) return std::wstring();
  // One more character than measured, for the terminator the control writes. Neither the measuring
  // nor the copying asks for line breaks to be translated, so the two counts agree.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  GETTEXTEX how{};
  how.cb = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  how.flags = GT_DEFAULT;
  how.codepage = CP_UTF16;
  const LRESULT copied = SendA(EM_GETTEXTEX, reinterpret_cast<WPARAM>(&how), reinterpret_cast<LPARAM>(text.data()));
  // The count returned leaves out the terminator, so this drops it.
  text.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
  return text;
}

void RichEdit::SetSel(LONG first, LONG last) const {
  CHARRANGE range{first, last};
  SendA(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
}

CHARRANGE RichEdit::GetSel() const {
  CHARRANGE range{0, 0};
  SendA(EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&range));
  return range;
}

POINT RichEdit::PosFromChar(LONG position) const {
  POINTL point{0, 0};
  SendA(EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&point), position);
  return POINT{point.x, point.y};
}
