#include "app/updater_dialog.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "engine/update_procedure.h"
#include "resources/resource_ids.h"
#include "ui/run_time_text.h"
#include "app/framework/wide_text.h"
#include "app/dialog_scale.h"
#include "app/accessible_name.h"
#include "app/log_export.h"
#include "app/logo_picture.h"
#include "app/update_confirmation.h"

namespace {

constexpr std::uint32_t NO_WORKER = 0xFFFFFFFF;

// The worker's last word, sent (not posted) so that it reaches the UI thread
// only once the handler that started the worker has finished; the handler
// does all the end-of-run work, and the worker touches nothing afterwards.
constexpr UINT WM_RUN_FINISHED = WM_USER + 101;
// The estimate's time, posted: wParam the elapsed milliseconds (the dialog
// counts its own), lParam the milliseconds left or RUN_TIME_UNKNOWN.
constexpr UINT WM_RUN_TIME = WM_USER + 102;
// A log line, sent: lParam the worker's code page 1251 text, which lives
// until the dialog has answered.
constexpr UINT WM_APPEND_LOG = WM_USER + 103;
// A question, sent like a log line; answers IDYES or IDNO.
constexpr UINT WM_ASK_YES_NO = WM_USER + 104;
// Posted once the dialog is active again: the focus goes where it was to go.
constexpr UINT WM_APPLY_FOCUS = WM_USER + 105;

// The caption's clock: often enough that a second never shows late.
constexpr UINT_PTR RUN_TIME_TIMER = 1;
constexpr UINT RUN_TIME_TICK_MS = 250;

enum LogMenuCommand : UINT { LOG_COPY = 1, LOG_SELECT_ALL, LOG_SAVE };
constexpr char LOG_COPY_TEXT[] = "Копировать";
constexpr char LOG_SELECT_ALL_TEXT[] = "Выделить все";
constexpr char LOG_SAVE_TEXT[] = "Сохранить журнал обновления…";
// From the keyboard the menu opens at the selection, this far inside it.
constexpr int LOG_MENU_INSET = 4;

constexpr COLORREF PANE_BACKGROUND = RGB(230, 230, 230);
constexpr COLORREF TITLE_BLUE = RGB(0, 82, 155);
constexpr COLORREF BLACK = RGB(0, 0, 0);
constexpr COLORREF WHITE = RGB(255, 255, 255);
constexpr COLORREF DIALOG_TEXT_GREY = RGB(127, 127, 127);
constexpr COLORREF MARKER_RED = RGB(160, 0, 0);
constexpr LONG LOG_TEXT_HEIGHT = 174;  // twips
// Far beyond any run's log, so that the verdict at its end is never cut off.
constexpr LONG LOG_TEXT_LIMIT = 16 * 1024 * 1024;

// An Escape key-down with repeat count 1 and scan code 1, nothing else set:
// the first key-down of a press.
constexpr LPARAM FIRST_ESCAPE_KEYDOWN = 0x00010001;

// Searched for in what the pane holds, UTF-16.
constexpr wchar_t ERROR_MARKER[] = L"ОШИБКА:";
constexpr LONG ERROR_MARKER_LENGTH = sizeof ERROR_MARKER / sizeof ERROR_MARKER[0] - 1;
static_assert(ERROR_MARKER_LENGTH == 7);

constexpr char INTRO_TEXT[] =
    "Программа обновления модема Lumo Tarvel для\r\n"
    "работы с интернет-центрами Velto Solvanta\r\n"
    "\r\n"
    "Вставьте модем Lumo Tarvel в компьютер. Дождитесь, пока установится\r\n"
    "программа Lumo Access (если она еще не установлена) и в ней будет\r\n"
    "обнаружен модем. После этого нажмите кнопку \"Обновить модем\".";
static_assert(sizeof INTRO_TEXT - 1 == 287);

struct IntroFormat {
  CHARRANGE range;
  DWORD mask;
  DWORD effects;
  LONG height;  // twips
  COLORREF colour;
};

// Positions count the CR and the LF of each line break.
constexpr IntroFormat INTRO_FORMATS[] = {
    {{0, 86}, CFM_BOLD | CFM_SIZE | CFM_COLOR, CFE_BOLD, 230, TITLE_BLUE},  // the two title lines
    {{86, 90}, CFM_SIZE, 0, 80, 0},                                          // the gap after them
    {{90, -1}, CFM_BOLD | CFM_SIZE | CFM_COLOR, 0, 175, BLACK},             // the instructions
};

constexpr char CONFIRM_TEXT[] =
    "Не прерывайте процесс обновления модема: не вынимайте модем из компьютера до окончания "
    "работы программы и не останавливайте работу программы. Если вы работаете на ноутбуке, "
    "убедитесь в достаточном запасе энергии батарей.\r\n\r\nГотовы начать обновление?";
constexpr char CONFIRM_CAPTION[] = "Внимание! Обновление модема Lumo Tarvel";
constexpr char CLOSE_REFUSED_TEXT[] = "Дождитесь завершения процесса обновления микропрограммы!";
constexpr char CLOSE_REFUSED_CAPTION[] = "Внимание";
constexpr char SHUTDOWN_BLOCK_REASON[] =
    "Идет обновление микропрограммы модема. Не выключайте компьютер до окончания обновления.";
constexpr char OTHER_COPY_TEXT[] =
    "Модем уже обновляется в другом окне этой программы. Дождитесь окончания обновления в том окне.";
constexpr char LOCK_FAILED_TEXT[] =
    "Не удалось проверить, не обновляется ли модем в другом окне этой программы (код ошибки Windows %lu). "
    "Обновление не начато, модем не изменен. Закройте другие окна программы и нажмите кнопку \"Обновить модем\" "
    "еще раз.";
constexpr char PROGRESS_NAME[] = "Ход обновления";
constexpr char LOG_NAME[] = "Журнал обновления";

CHARFORMATA CharFormat(DWORD mask, DWORD effects, LONG height, COLORREF colour) {
  CHARFORMATA format{};
  format.dwMask = mask;
  format.dwEffects = effects;
  format.yHeight = height;
  format.crTextColor = colour;
  return format;
}

// A position in the text read back from the pane, as the pane counts it.
// Rich Edit 1.0 keeps CR LF as two positions and the two agree; a control that
// keeps a line break as one position ends short by one per line break, and
// only then are the positions mapped.
LONG PanePosition(const std::wstring& text, std::size_t position, LONG paneEnd) {
  LONG breaks = 0;
  LONG breaksBefore = 0;
  for (std::size_t at = text.find(L"\r\n"); at != std::wstring::npos; at = text.find(L"\r\n", at + 2)) {
    ++breaks;
    if (at < position) ++breaksBefore;
  }
  const auto length = static_cast<LONG>(text.size());
  if (breaks == 0 || paneEnd != length - breaks) return static_cast<LONG>(position);
  return static_cast<LONG>(position) - breaksBefore;
}

bool SystemHighContrastOn() {
  HIGHCONTRASTW contrast{};
  contrast.cbSize = sizeof contrast;
  return SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0) &&
         (contrast.dwFlags & HCF_HIGHCONTRASTON) != 0;
}

std::wstring WindowTextOf(HWND window) {
  const int length = GetWindowTextLengthW(window);
  if (length <= 0) return std::wstring();
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), length + 1)));
  return text;
}

}  // namespace

UpdaterDialog::UpdaterDialog() : UpdaterDialog(std::make_unique<ShellTaskbarButton>()) {}

UpdaterDialog::UpdaterDialog(TaskbarButton& taskbar, SessionGuard& session)
    : DialogBase(IDD_UPDATER_DIALOG),
      m_workerThreadId(NO_WORKER),
      m_hIcon(LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_UPDATER))),
      m_panelBrush(CreateSolidBrush(PANE_BACKGROUND)),
      m_taskbar(taskbar),
      m_session(session) {}

UpdaterDialog::UpdaterDialog(std::unique_ptr<TaskbarButton> own) : UpdaterDialog(*own) {
  m_ownTaskbar = std::move(own);
}

UpdaterDialog::~UpdaterDialog() {
  if (m_hWorkerThread != INVALID_HANDLE_VALUE) CloseHandle(m_hWorkerThread);
  DeleteObject(m_panelBrush);
}

void UpdaterDialog::DoDataExchange() {
  BindControl(IDC_LOG, m_logPane);
  BindControl(IDCANCEL, m_exitButton);
  BindControl(IDC_INTRO, m_introPane);
  BindControl(IDC_UPDATE, m_updateButton);
  BindControl(IDC_PROGRESS, m_progressBar);
}

BOOL UpdaterDialog::OnInitDialog() {
  DialogBase::OnInitDialog();
  m_scale = DialogScaleAgainstDpi(Handle(), SystemDpi());
  ShowLogoForSystemDpi(Handle(), m_scale);
  m_introPane.SetText(INTRO_TEXT);
  m_highContrast = HighContrastOn();
  FormatIntro();
  m_introPane.SetSel(0, 0);
  m_logPane.LimitText(LOG_TEXT_LIMIT);
  ApplyColours();
  GiveAccessibleName(m_progressBar.Handle(), PROGRESS_NAME);
  GiveAccessibleName(m_logPane.Handle(), LOG_NAME);
  m_title = WindowTextOf(Handle());
  m_caption = m_title;
  m_taskbarButtonCreated = m_taskbar.Attach(Handle());
  // Exit first, as the only tab stop had it: Enter at once ends the program.
  // Set here, since the dialog manager would give it to the first tab stop,
  // and a rich edit pane given the focus that way selects all its text.
  SetFocus(m_exitButton.Handle());
  return FALSE;
}

BOOL UpdaterDialog::PreTranslateMessage(MSG& message) {
  const bool key = message.message == WM_KEYDOWN || message.message == WM_KEYUP;
  if (key && message.lParam == FIRST_ESCAPE_KEYDOWN && message.wParam == VK_ESCAPE) return TRUE;
  if (message.hwnd == m_logPane.Handle() && OnLogPaneKey(message)) return TRUE;
  return DialogBase::PreTranslateMessage(message);
}

bool UpdaterDialog::OnPaint() {
  if (!IsIconic(Handle())) return false;
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(Handle(), &paint);
  SendMessageW(Handle(), WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  const int iconWidth = GetSystemMetrics(SM_CXICON);
  const int iconHeight = GetSystemMetrics(SM_CYICON);
  RECT client;
  GetClientRect(Handle(), &client);
  const int x = (client.right - client.left - iconWidth + 1) / 2;
  const int y = (client.bottom - client.top - iconHeight + 1) / 2;
  DrawIcon(dc, x, y, m_hIcon);
  EndPaint(Handle(), &paint);
  return true;
}

HICON UpdaterDialog::OnQueryDragIcon() { return m_hIcon; }

// Under a high-contrast theme every colour is the system's: the panes and
// panels as windows, the dialog as a dialog.
HBRUSH UpdaterDialog::OnCtlColor(HDC dc, HWND control, UINT kind) {
  const auto white = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  if (m_highContrast && (kind == CTLCOLOR_EDIT || kind == CTLCOLOR_DLG || kind == CTLCOLOR_STATIC)) {
    const int id = kind == CTLCOLOR_STATIC ? GetDlgCtrlID(control) : 0;
    const bool pane = kind == CTLCOLOR_EDIT || id == IDC_UPPER_PANEL || id == IDC_LOWER_PANEL;
    SetTextColor(dc, GetSysColor(pane ? COLOR_WINDOWTEXT : COLOR_BTNTEXT));
    SetBkColor(dc, GetSysColor(pane ? COLOR_WINDOW : COLOR_BTNFACE));
    return GetSysColorBrush(pane ? COLOR_WINDOW : COLOR_BTNFACE);
  }
  switch (kind) {
    case CTLCOLOR_EDIT:
      SetTextColor(dc, BLACK);
      return white;
    case CTLCOLOR_DLG:
      SetTextColor(dc, DIALOG_TEXT_GREY);
      return white;
    case CTLCOLOR_STATIC: {
      const int id = GetDlgCtrlID(control);
      if (id == IDC_UPPER_PANEL || id == IDC_LOWER_PANEL) {
        SetBkColor(dc, PANE_BACKGROUND);
        return m_panelBrush;
      }
      SetTextColor(dc, TITLE_BLUE);
      SetBkColor(dc, WHITE);
      return white;
    }
    default:
      return DialogBase::OnCtlColor(dc, control, kind);
  }
}

bool UpdaterDialog::HighContrastOn() const { return SystemHighContrastOn(); }

void UpdaterDialog::OnColoursChanged() {
  const bool highContrast = HighContrastOn();
  if (highContrast == m_highContrast) return;
  m_highContrast = highContrast;
  const CHARRANGE introSelection = m_introPane.GetSel();
  FormatIntro();
  m_introPane.SetSel(introSelection.cpMin, introSelection.cpMax);
  ApplyColours();
  FormatLog();
  InvalidateRect(Handle(), nullptr, TRUE);
}

void UpdaterDialog::FormatIntro() {
  for (const IntroFormat& row : INTRO_FORMATS) {
    m_introPane.SetSel(row.range.cpMin, row.range.cpMax);
    // The pane draws twips at the DPI's size; the title lines and the
    // instructions must wrap where they do at 96 DPI.
    const COLORREF colour = m_highContrast ? GetSysColor(COLOR_WINDOWTEXT) : row.colour;
    CHARFORMATA format = CharFormat(row.mask, row.effects, ToDialogScale(row.height, m_scale), colour);
    m_introPane.SetSelectionCharFormat(format);
  }
}

void UpdaterDialog::ApplyColours() {
  const COLORREF background = m_highContrast ? GetSysColor(COLOR_WINDOW) : PANE_BACKGROUND;
  m_introPane.SetBackgroundColor(background);
  m_logPane.SetBackgroundColor(background);
}

// The whole log again in the colours of the mode now in force, the first
// marker marked; at a change of the mode only.
void UpdaterDialog::FormatLog() {
  const CHARRANGE selection = m_logPane.GetSel();
  CHARFORMATA all = CharFormat(CFM_COLOR | CFM_BOLD, 0, 0, m_highContrast ? GetSysColor(COLOR_WINDOWTEXT) : BLACK);
  m_logPane.SetSel(0, -1);
  m_logPane.SetSelectionCharFormat(all);
  const std::wstring shown = m_logPane.Text();
  const std::size_t marker = shown.find(ERROR_MARKER);
  if (marker != std::wstring::npos) {
    m_logPane.SetSel(-1, -1);
    const LONG first = PanePosition(shown, marker, m_logPane.GetSel().cpMin);
    m_logPane.SetSel(first, first + ERROR_MARKER_LENGTH);
    CHARFORMATA format = m_highContrast ? CharFormat(CFM_COLOR | CFM_BOLD, CFE_BOLD, 0, GetSysColor(COLOR_WINDOWTEXT))
                                        : CharFormat(CFM_COLOR, 0, 0, MARKER_RED);
    m_logPane.SetSelectionCharFormat(format);
  }
  m_logPane.SetSel(selection.cpMin, selection.cpMax);
}

bool UpdaterDialog::OnCommand(WORD id, WORD code, HWND control) {
  if (id == IDC_UPDATE && code == BN_CLICKED) {
    OnUpdateClicked();
    return true;
  }
  if (id == IDOK || id == IDCANCEL) {
    if (m_runState == RunState::Confirming) {
      Hold(WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(control));
      return true;
    }
    // The worker uses the dialog until it ends: no command ends the dialog
    // before that (a held Escape, say, or Enter).
    if (RunGoesOn()) return true;
  }
  return DialogBase::OnCommand(id, code, control);
}

void UpdaterDialog::OnClose() {
  if (m_runState == RunState::Confirming) {
    Hold(WM_CLOSE, 0, 0);
    return;
  }
  if (RunGoesOn()) {
    MessageBox(CLOSE_REFUSED_TEXT, CLOSE_REFUSED_CAPTION, MB_ICONINFORMATION);
    return;
  }
  Default();
  if (m_hWorkerThread != INVALID_HANDLE_VALUE) {
    CloseHandle(m_hWorkerThread);
    m_hWorkerThread = INVALID_HANDLE_VALUE;
  }
}

bool UpdaterDialog::RunGoesOn() const { return m_runState == RunState::Running || m_questionsOpen > 0; }

bool UpdaterDialog::MayEnd() const {
  return (m_runState == RunState::Idle || m_runState == RunState::Finished) && m_questionsOpen == 0;
}

// A quit during the run is dropped: the run goes on and the program with it
// until Exit.
void UpdaterDialog::OnQuitRefused(int exitCode) {
  if (m_runState == RunState::Confirming) Hold(WM_QUIT, static_cast<WPARAM>(exitCode), 0);
}

// A log-off or shutdown while the box is open would end the program under a
// "Да" that starts the flash.
bool UpdaterDialog::OnQueryEndSession() { return MayEnd(); }

bool UpdaterDialog::OnUserMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  switch (message) {
    case WM_UPDATE_PROGRESS:
      result = OnProgress(wParam, lParam);
      return true;
    case WM_APPEND_LOG:
      OnAppendLog(reinterpret_cast<const char*>(lParam));
      return true;
    case WM_ASK_YES_NO:
      result = OnAskYesNo(reinterpret_cast<const char*>(lParam)) ? IDYES : IDNO;
      return true;
    case WM_RUN_FINISHED:
      OnRunFinished();
      return true;
    case WM_RUN_TIME:
      OnRunTime(static_cast<std::int32_t>(lParam));
      return true;
    case WM_APPLY_FOCUS:
      if (m_focusOnActivate != nullptr && GetActiveWindow() == Handle()) {
        SendMessageW(Handle(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(m_focusOnActivate), TRUE);
        m_focusOnActivate = nullptr;
      }
      return true;
    default:
      break;
  }
  if (m_taskbarButtonCreated != 0 && message == m_taskbarButtonCreated) {
    m_taskbar.OnButtonCreated();
    return true;
  }
  return false;
}

LRESULT UpdaterDialog::OnProgress(WPARAM kind, LPARAM value) {
  if (kind != PROGRESS_RESET && kind != PROGRESS_SET && kind != PROGRESS_STEP) return 1;
  // Painting the bar can take a frame (14 ms under Wine): the read-back of
  // small sectors posts hundreds of steps a second, which would then queue up
  // and hold the user's input back for seconds. The bar paints once the queue
  // is empty instead.
  m_progressBar.SetRedraw(FALSE);
  const int position = static_cast<int>(value);
  switch (kind) {
    case PROGRESS_RESET:
      m_progressBar.SetRange32(0, position);
      m_progressBar.SetStep(1);
      m_progressBar.SetPos(0);
      break;
    case PROGRESS_SET:
      m_progressBar.SetPos(position);
      break;
    default:
      m_progressBar.StepIt();
      break;
  }
  m_progressBar.SetRedraw(TRUE);
  m_progressBar.Invalidate();
  // Steps posted before the run's end may come after it, when the button
  // shows the end.
  if (m_runState == RunState::Running) m_taskbar.ShowProgress(m_progressBar.GetPos(), m_progressBar.GetRangeHigh());
  return 1;
}

void UpdaterDialog::OnUpdateClicked() {
  // One box at a time and one update per program run: a click that reaches
  // the dialog in another state (posted while the box is open or during the
  // run, say) changes nothing.
  if (m_runState != RunState::Idle) return;
  m_runState = RunState::Confirming;
  if (!TakeUpdateLock()) {
    m_runState = RunState::Idle;
    ReleaseHeldRequests();
    return;
  }
  if (AskToStartUpdate(Handle(), CONFIRM_TEXT, CONFIRM_CAPTION) != IDYES || !StartWorker()) {
    m_updateLock.Release();
    m_runState = RunState::Idle;
  }
  ReleaseHeldRequests();
}

// Before anything is stopped or opened. Another copy that updates is told in
// a box of this one, then brought to the front: the user is there already.
bool UpdaterDialog::TakeUpdateLock() {
  switch (m_updateLock.Take()) {
    case LockResult::Taken:
      return true;
    case LockResult::HeldElsewhere:
      MessageBox(OTHER_COPY_TEXT, CLOSE_REFUSED_CAPTION, MB_OK | MB_ICONINFORMATION);
      BringToFront(FindOtherCopy(m_title, Handle()));
      return false;
    case LockResult::Unavailable:
      break;
  }
  char text[512];
  std::snprintf(text, sizeof text, LOCK_FAILED_TEXT, static_cast<unsigned long>(m_updateLock.Error()));
  MessageBox(text, CLOSE_REFUSED_CAPTION, MB_OK | MB_ICONWARNING);
  return false;
}

// The run's set-up comes before the worker, which may end at once (no
// modem): its last word then finds the dialog set for the run, whatever the
// set-up waited for (the shell's taskbar button answers through COM, which
// lets sent messages in meanwhile).
bool UpdaterDialog::StartWorker() {
  m_runState = RunState::Running;
  ShowRunStart();
  DWORD id = NO_WORKER;
  HANDLE thread = CreateThread(nullptr, 0, UpdateThreadMain, this, 0, &id);
  if (thread == nullptr) {
    m_workerThreadId = NO_WORKER;
    m_hWorkerThread = INVALID_HANDLE_VALUE;
    UndoRunStart();
    m_runState = RunState::Idle;
    return false;
  }
  m_workerThreadId = id;
  m_hWorkerThread = thread;
  return true;
}

void UpdaterDialog::ShowRunStart() {
  m_session.ShowShutdownBlockReason(Handle(), SHUTDOWN_BLOCK_REASON);
  m_updateButton.EnableWindow(FALSE);
  m_exitButton.EnableWindow(FALSE);
  // The log is what there is to read (and copy) during the run.
  FocusWhenActive(m_logPane.Handle());
  m_taskbar.ShowProgress(0, 1);
  // The clock runs from here; the worker's first post comes a moment later.
  m_runStartedAt = GetTickCount64();
  m_timeLeft = {RUN_TIME_UNKNOWN, m_runStartedAt};
  ShowRunTime();
  SetTimer(Handle(), RUN_TIME_TIMER, RUN_TIME_TICK_MS, nullptr);
}

// A worker that could not be made: everything as before the click.
void UpdaterDialog::UndoRunStart() {
  KillTimer(Handle(), RUN_TIME_TIMER);
  SetWindowTextW(Handle(), m_title.c_str());
  m_caption = m_title;
  m_taskbar.Clear();
  m_updateButton.EnableWindow(TRUE);
  m_exitButton.EnableWindow(TRUE);
  m_session.RemoveShutdownBlockReason(Handle());
  FocusWhenActive(m_updateButton.Handle());
}

DWORD WINAPI UpdaterDialog::UpdateThreadMain(LPVOID parameter) {
  auto* dialog = static_cast<UpdaterDialog*>(parameter);
  const HWND window = dialog->Handle();
  SessionGuard& session = dialog->m_session;
  session.KeepSystemAwake(true);
  RunUpdate();
  session.KeepSystemAwake(false);
  // Once this returns the dialog may end and its object go.
  SendMessageW(window, WM_RUN_FINISHED, 0, 0);
  return 0;
}

void UpdaterDialog::OnRunFinished() {
  m_workerThreadId = NO_WORKER;
  m_runState = RunState::Finished;
  // The run's clean-ups are done: another copy may update now.
  m_updateLock.Release();
  m_session.RemoveShutdownBlockReason(Handle());
  m_exitButton.EnableWindow(TRUE);
  FocusWhenActive(m_exitButton.Handle());
  KillTimer(Handle(), RUN_TIME_TIMER);
  SetWindowTextW(Handle(), m_title.c_str());
  m_caption = m_title;
  ShowRunEndOnTaskbar();
}

// The worker's posts; ones still queued when the run has ended change nothing.
void UpdaterDialog::OnRunTime(std::int32_t leftMs) {
  if (m_runState != RunState::Running || leftMs == RUN_TIME_ENDED) return;
  m_timeLeft = {leftMs, GetTickCount64()};
  ShowRunTime();
}

void UpdaterDialog::OnTimer(UINT_PTR id) {
  if (id == RUN_TIME_TIMER && m_runState == RunState::Running) ShowRunTime();
}

void UpdaterDialog::ShowRunTime() {
  const ULONGLONG now = GetTickCount64();
  const RunTime time{now - m_runStartedAt, TimeLeftAfter(m_timeLeft.leftMs, now - m_timeLeft.receivedAt)};
  std::wstring caption = WideFromCp1251(RunTimeCaptionPrefix(time).c_str()) + m_title;
  if (caption == m_caption) return;
  m_caption = std::move(caption);
  SetWindowTextW(Handle(), m_caption.c_str());
}

// The user may be in another program, or in a box of this one (the refusal,
// the save box), which counts as being here.
void UpdaterDialog::ShowRunEndOnTaskbar() {
  if (m_logShowsError) {
    m_taskbar.ShowError();
  } else {
    m_taskbar.Clear();
  }
  const HWND foreground = GetForegroundWindow();
  const bool here = foreground != nullptr &&
                    (foreground == Handle() || GetAncestor(foreground, GA_ROOTOWNER) == Handle());
  if (!here) m_taskbar.FlashUntilActive();
}

// While a box of the dialog's is in front (or another program), the focus
// moves once the dialog is active again; the default processing of that
// activation would put it back where it was.
void UpdaterDialog::FocusWhenActive(HWND control) {
  m_focusOnActivate = control;
  if (GetActiveWindow() == Handle()) PostMessageW(Handle(), WM_APPLY_FOCUS, 0, 0);
}

void UpdaterDialog::OnActivate(bool active) {
  if (active && m_focusOnActivate != nullptr) PostMessageW(Handle(), WM_APPLY_FOCUS, 0, 0);
}

bool UpdaterDialog::OnLogPaneKey(const MSG& message) {
  const bool down = message.message == WM_KEYDOWN || message.message == WM_SYSKEYDOWN;
  const bool up = message.message == WM_KEYUP || message.message == WM_SYSKEYUP;
  if (!down && !up) return false;
  const bool control = GetKeyState(VK_CONTROL) < 0;
  const bool shift = GetKeyState(VK_SHIFT) < 0;
  const bool alt = GetKeyState(VK_MENU) < 0;
  const WPARAM key = message.wParam;
  // The menu key, and Shift+F10: their key-ups are taken too, or the
  // platform would open the menu a second time (or the system menu).
  if (key == VK_APPS || (key == VK_F10 && shift && !control && !alt)) {
    if (down) ShowLogMenu(POINT{-1, -1});
    return true;
  }
  // Tab leaves the pane, as it leaves the buttons: the multi-line pane would
  // keep it.
  if (key == VK_TAB && !control && !alt) {
    if (message.message == WM_KEYDOWN) SendMessageW(Handle(), WM_NEXTDLGCTL, shift ? 1 : 0, FALSE);
    return true;
  }
  if (message.message != WM_KEYDOWN || !control || alt) return false;
  if (key == 'C' || key == VK_INSERT) {
    CopyLogRange(m_logPane.GetSel());
    return true;
  }
  if (key == 'A') {
    m_logPane.SetSel(0, -1);
    return true;
  }
  return false;
}

bool UpdaterDialog::OnContextMenu(HWND window, POINT at) {
  if (window != m_logPane.Handle()) return false;
  ShowLogMenu(at);
  return true;
}

// The selection is taken as the menu opens: a log line that comes while the
// menu is open moves the pane's caret to the end.
void UpdaterDialog::ShowLogMenu(POINT at) {
  const CHARRANGE selection = m_logPane.GetSel();
  const bool empty = m_logPane.Text().empty();
  if (at.x == -1 && at.y == -1) at = LogMenuPlace();
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return;
  const UINT copyState = selection.cpMin == selection.cpMax ? MF_GRAYED : MF_ENABLED;
  const UINT logState = empty ? MF_GRAYED : MF_ENABLED;
  AppendMenuW(menu, MF_STRING | copyState, LOG_COPY, WideFromCp1251(LOG_COPY_TEXT).c_str());
  AppendMenuW(menu, MF_STRING | logState, LOG_SELECT_ALL, WideFromCp1251(LOG_SELECT_ALL_TEXT).c_str());
  AppendMenuW(menu, MF_STRING | logState, LOG_SAVE, WideFromCp1251(LOG_SAVE_TEXT).c_str());
  const auto chosen = static_cast<UINT>(
      TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, 0, Handle(), nullptr));
  DestroyMenu(menu);
  switch (chosen) {
    case LOG_COPY:
      CopyLogRange(selection);
      break;
    case LOG_SELECT_ALL:
      m_logPane.SetSel(0, -1);
      break;
    case LOG_SAVE:
      SaveLogAs(Handle(), m_logPane);
      break;
    default:
      break;
  }
}

// At the selection's start where the pane shows it, else the pane's corner;
// in screen coordinates.
POINT UpdaterDialog::LogMenuPlace() const {
  RECT client{};
  GetClientRect(m_logPane.Handle(), &client);
  POINT at = m_logPane.PosFromChar(m_logPane.GetSel().cpMin);
  at.x += LOG_MENU_INSET;
  at.y += LOG_MENU_INSET;
  if (!PtInRect(&client, at)) at = POINT{LOG_MENU_INSET, LOG_MENU_INSET};
  ClientToScreen(m_logPane.Handle(), &at);
  return at;
}

void UpdaterDialog::CopyLogRange(CHARRANGE range) const {
  const std::wstring text = m_logPane.Text();
  const auto size = static_cast<LONG>(text.size());
  const LONG first = range.cpMin < 0 ? 0 : std::min(range.cpMin, size);
  const LONG last = range.cpMax < 0 ? size : std::min(range.cpMax, size);
  if (last <= first) return;
  CopyLogText(Handle(), text.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(last - first)));
}

void UpdaterDialog::Hold(UINT message, WPARAM wParam, LPARAM lParam) {
  m_heldRequests.push_back(MSG{Handle(), message, wParam, lParam, 0, {0, 0}});
}

// Posted again, they meet the state the answer left: after "Нет" they end
// the dialog, as they would have before the click; after "Да" they meet the
// run like any request during it.
void UpdaterDialog::ReleaseHeldRequests() {
  for (const MSG& request : m_heldRequests) {
    if (request.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(request.wParam));
    } else {
      PostMessageW(Handle(), request.message, request.wParam, request.lParam);
    }
  }
  m_heldRequests.clear();
}

void UpdaterDialog::AppendLogText(const char* text) {
  SendMessageW(Handle(), WM_APPEND_LOG, 0, reinterpret_cast<LPARAM>(text));
}

// On the dialog's thread, whole: no click or key of the user's comes between
// its steps, so the line goes to the end and the marker's format to the
// marker alone.
void UpdaterDialog::OnAppendLog(const char* text) {
  m_logPane.SetSel(-1, -1);
  m_logPane.ReplaceSel(text, FALSE);
  m_logPane.SetSel(-1, -1);
  const LONG paneEnd = m_logPane.GetSel().cpMin;
  const std::wstring shown = m_logPane.Text();
  const std::size_t marker = shown.find(ERROR_MARKER);
  const COLORREF ink = m_highContrast ? GetSysColor(COLOR_WINDOWTEXT) : BLACK;
  // The log's size follows the dialog's growth, as the intro's does.
  CHARFORMATA format = CharFormat(CFM_SIZE | CFM_COLOR, 0, ToDialogScale(LOG_TEXT_HEIGHT, m_scale), ink);
  if (marker != std::wstring::npos) {
    m_logShowsError = true;
    const LONG first = PanePosition(shown, marker, paneEnd);
    m_logPane.SetSel(first, first + ERROR_MARKER_LENGTH);
    if (m_highContrast) {
      // The system's colours leave the marker no colour of its own.
      format.dwMask |= CFM_BOLD;
      format.dwEffects |= CFE_BOLD;
    } else {
      format.crTextColor = MARKER_RED;
    }
  } else {
    m_logPane.SetSel(0, -1);
  }
  m_logPane.SetSelectionCharFormat(format);
  m_logPane.SetSel(-1, -1);
}

bool UpdaterDialog::AskYesNo(const char* text) {
  return SendMessageW(Handle(), WM_ASK_YES_NO, 0, reinterpret_cast<LPARAM>(text)) == IDYES;
}

// While the box is open the worker waits for it: the dialog obeys the run's
// rules then, whatever its state.
bool UpdaterDialog::OnAskYesNo(const char* text) {
  ++m_questionsOpen;
  const int answer = MessageBox(text, CONFIRM_CAPTION, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
  --m_questionsOpen;
  return answer == IDYES;
}

void UpdaterDialog::PostProgress(int kind, std::int32_t value) {
  PostMessageA(Handle(), WM_UPDATE_PROGRESS, static_cast<WPARAM>(kind), static_cast<LPARAM>(value));
}

void UpdaterDialog::PostRunTime(std::uint32_t elapsedMs, std::int32_t leftMs) {
  PostMessageW(Handle(), WM_RUN_TIME, static_cast<WPARAM>(elapsedMs), static_cast<LPARAM>(leftMs));
}
