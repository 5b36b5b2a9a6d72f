/*
 * Makes a control answer accessibility clients with a name chosen by the program, while its other
 * accessible properties still come from the system. GiveAccessibleName keeps the name and the
 * control's former window procedure in window properties and puts NamedControl in that procedure's
 * place. When a client asks for the control's client object, NamedControl has AnswerWithName wrap
 * the system's standard object in a NamedAccessible and return that. Other messages go on to the
 * former procedure, as does the request itself when no wrapper can be made. The properties and the
 * name live until WM_NCDESTROY, where NamedControl undoes the set-up.
 */
#include "app/accessible_name.h"

#include <oleacc.h>

#include <new>
#include <string>

#include "app/system_library.h"
#include "app/framework/wide_text.h"

namespace {

using CreateStdAccessibleEntry = HRESULT(WINAPI*)(HWND, LONG, REFIID, void**);
using LresultFromObjectEntry = LRESULT(WINAPI*)(REFIID, WPARAM, LPUNKNOWN);

// IAccessible's interface id, here so that no import library is needed.
constexpr IID ACCESSIBLE_ID = {0x618736e0, 0x3c3d, 0x11cf, {0x81, 0x0c, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
// Holds a heap std::wstring that the control owns until WM_NCDESTROY. Its presence also marks the
// control as already set up.
constexpr wchar_t NAME_PROPERTY[] = L"LumoTarvelUpdate.AccessibleName";
constexpr wchar_t PROCEDURE_PROPERTY[] = L"LumoTarvelUpdate.AccessibleProcedure";
// Present on ANSI windows only. The value stored is 1 because GetPropW returns null for a missing
// property, so a stored 0 would look absent.
constexpr wchar_t ANSI_PROPERTY[] = L"LumoTarvelUpdate.AccessibleAnsi";

// An entry stays null if the library or the export can't be found; AnswerWithName checks both
// before it calls either.
struct Accessibility {
  CreateStdAccessibleEntry createStandard = nullptr;
  LresultFromObjectEntry resultFromObject = nullptr;
};

// The lookup runs once, on the first request, and a failed one is remembered too, not tried again.
// The module isn't freed here, since the entries point into it.
const Accessibility& Library() {
  static const Accessibility library = [] {
    Accessibility found;
    if (HMODULE module = LoadSystemLibrary(L"oleacc.dll")) {
      found.createStandard = EntryAs<CreateStdAccessibleEntry>(GetProcAddress(module, "CreateStdAccessibleObject"));
      found.resultFromObject = EntryAs<LresultFromObjectEntry>(GetProcAddress(module, "LresultFromObject"));
    }
    return found;
  }();
  return library;
}

// CHILDID_SELF means the control itself; other ids name the elements inside it.
bool IsSelf(const VARIANT& child) { return child.vt == VT_I4 && child.lVal == CHILDID_SELF; }

// The system's object for the control, with another name. A COM object,
// deleted by its last Release: the interface has no virtual destructor.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class NamedAccessible final : public IAccessible {
 public:
  // Takes over the caller's reference to standard, hence no AddRef here and one Release in the
  // destructor. standard must not be null.
  NamedAccessible(IAccessible* standard, std::wstring name) : m_standard(standard), m_name(std::move(name)) {}
  ~NamedAccessible() { m_standard->Release(); }
  NamedAccessible(const NamedAccessible&) = delete;
  NamedAccessible& operator=(const NamedAccessible&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
    // IAccessible derives from IDispatch and that from IUnknown, so one pointer serves all three.
    // Other interfaces are refused, not passed on to m_standard: its pointer would belong to a
    // different COM object, through which a client would get past the name given here.
    if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_IDispatch) || IsEqualIID(id, ACCESSIBLE_ID)) {
      *object = static_cast<IAccessible*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_references)); }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because the object, m_references included, is gone after the
    // delete.
    const LONG left = InterlockedDecrement(&m_references);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
    // Only the control itself is renamed; its inner elements keep the system's names. By COM's
    // rule the caller frees the returned string, so each call allocates a new one.
    if (!IsSelf(child)) return m_standard->get_accName(child, name);
    *name = SysAllocString(m_name.c_str());
    return *name != nullptr ? S_OK : E_OUTOFMEMORY;
  }

  // The rest is the system's.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override { return m_standard->GetTypeInfoCount(count); }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override {
    return m_standard->GetTypeInfo(index, locale, info);
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID id, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) override {
    return m_standard->GetIDsOfNames(id, names, count, locale, ids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID id, LCID locale, WORD flags, DISPPARAMS* parameters,
                                   VARIANT* result, EXCEPINFO* exception, UINT* argument) override {
    return m_standard->Invoke(member, id, locale, flags, parameters, result, exception, argument);
  }
  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override { return m_standard->get_accParent(parent); }
  HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override { return m_standard->get_accChildCount(count); }
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** object) override {
    return m_standard->get_accChild(child, object);
  }
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
    return m_standard->get_accValue(child, value);
  }
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* text) override {
    return m_standard->get_accDescription(child, text);
  }
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
    return m_standard->get_accRole(child, role);
  }
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
    return m_standard->get_accState(child, state);
  }
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) override { return m_standard->get_accHelp(child, help); }
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, long* topic) override {
    return m_standard->get_accHelpTopic(file, child, topic);
  }
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* shortcut) override {
    return m_standard->get_accKeyboardShortcut(child, shortcut);
  }
  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* child) override { return m_standard->get_accFocus(child); }
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* children) override {
    return m_standard->get_accSelection(children);
  }
  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
    return m_standard->get_accDefaultAction(child, action);
  }
  HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override { return m_standard->accSelect(flags, child); }
  HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height, VARIANT child) override {
    return m_standard->accLocation(left, top, width, height, child);
  }
  HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override {
    return m_standard->accNavigate(direction, start, end);
  }
  HRESULT STDMETHODCALLTYPE accHitTest(long x, long y, VARIANT* child) override {
    return m_standard->accHitTest(x, y, child);
  }
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override { return m_standard->accDoDefaultAction(child); }
  // The new name goes to the system's object; m_name doesn't change, so get_accName still answers
  // the control's own name from it.
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR name) override { return m_standard->put_accName(child, name); }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override {
    return m_standard->put_accValue(child, value);
  }

 private:
  IAccessible* m_standard;
  std::wstring m_name;
  // Starts at 1 for the creator, which must call Release once when it is done.
  LONG m_references = 1;
};
#pragma GCC diagnostic pop

// Returns 0 when an entry, the standard object or the wrapper can't be had, which NamedControl
// takes as "no answer" and lets the former procedure handle the message.
LRESULT AnswerWithName(HWND control, WPARAM flags, const wchar_t* name) {
  const Accessibility& library = Library();
  if (library.createStandard == nullptr || library.resultFromObject == nullptr) return 0;
  IAccessible* standard = nullptr;
  if (FAILED(library.createStandard(control, OBJID_CLIENT, ACCESSIBLE_ID, reinterpret_cast<void**>(&standard))) ||
      standard == nullptr)
    return 0;
  auto* named = new (std::nothrow) NamedAccessible(standard, name);
  if (named == nullptr) {
    // No wrapper exists to own the standard object, so its reference has to be given back here.
    standard->Release();
    return 0;
  }
  // LresultFromObject takes the references it needs, so the creator's is dropped only afterwards.
  // Released earlier, the count would fall from 1 to 0 and the object would be deleted before the
  // call.
  const LRESULT result = library.resultFromObject(ACCESSIBLE_ID, flags, static_cast<IAccessible*>(named));
  named->Release();
  return result;
}

LRESULT CALLBACK NamedControl(HWND control, UINT message, WPARAM wParam, LPARAM lParam) {
  // Read before anything else, because WM_NCDESTROY removes the property below while the call at
  // the end still needs the procedure.
  const auto procedure = reinterpret_cast<WNDPROC>(GetPropW(control, PROCEDURE_PROPERTY));
  auto* name = static_cast<std::wstring*>(GetPropW(control, NAME_PROPERTY));
  // Object ids are 32-bit and OBJID_CLIENT is negative (-4). In a 64-bit process lParam may arrive
  // as 0x00000000FFFFFFFC, which equals -4 only after the cast to LONG.
  if (message == WM_GETOBJECT && static_cast<LONG>(lParam) == OBJID_CLIENT && name != nullptr) {
    if (const LRESULT answer = AnswerWithName(control, wParam, name->c_str())) return answer;
  }
  // A Rich Edit 1.0 pane is an ANSI window, and stays one: its procedure
  // gets its messages as they came.
  const bool ansi = GetPropW(control, ANSI_PROPERTY) != nullptr;
  // The last message a window gets, so the set-up is undone here. The procedure is put back with
  // the call of the window's own kind, A or W, and the name is deleted once no property points to
  // it. The message itself still goes on to the former procedure below.
  if (message == WM_NCDESTROY) {
    if (ansi) {
      SetWindowLongPtrA(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(procedure));
    } else {
      SetWindowLongPtrW(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(procedure));
    }
    RemovePropW(control, PROCEDURE_PROPERTY);
    RemovePropW(control, NAME_PROPERTY);
    RemovePropW(control, ANSI_PROPERTY);
    delete name;
  }
  // What SetWindowLongPtr returned may be a handle and not a plain address when the window and the
  // procedure differ in character set, so it has to be called through CallWindowProc.
  return ansi ? CallWindowProcA(procedure, control, message, wParam, lParam)
              : CallWindowProcW(procedure, control, message, wParam, lParam);
}

}  // namespace

void GiveAccessibleName(HWND control, const char* name) {
  // A control keeps the first name it is given. Setting one up twice would also store NamedControl
  // as its own former procedure, and it would then call itself without end.
  if (control == nullptr || GetPropW(control, NAME_PROPERTY) != nullptr) return;
  auto* wide = new (std::nothrow) std::wstring(WideFromCp1251(name));
  if (wide == nullptr) return;
  SetPropW(control, NAME_PROPERTY, wide);
  // Asked before the procedure is replaced, because the kind of SetWindowLongPtr call used decides
  // whether the window counts as Unicode afterwards. The ANSI mark is also set by then, ready for
  // NamedControl's first message.
  const bool ansi = IsWindowUnicode(control) == FALSE;
  if (ansi) SetPropW(control, ANSI_PROPERTY, reinterpret_cast<HANDLE>(1));
  const auto self = reinterpret_cast<LONG_PTR>(NamedControl);
  const LONG_PTR procedure =
      ansi ? SetWindowLongPtrA(control, GWLP_WNDPROC, self) : SetWindowLongPtrW(control, GWLP_WNDPROC, self);
  SetPropW(control, PROCEDURE_PROPERTY, reinterpret_cast<HANDLE>(procedure));
}
