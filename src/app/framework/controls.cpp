#include "app/framework/controls.h"

std::string RichEdit::GetWindowText() const {
  const int length = GetWindowTextLengthA(m_hWnd);
  if (length <= 0) return std::string();
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  const int copied = GetWindowTextA(m_hWnd, text.data(), length + 1);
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
