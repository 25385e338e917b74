// The main window, the results window and the host of the Win32 views.
#include <algorithm>

#include "ui/win32/win32_views.h"

namespace rm::ui::win32 {

namespace {

// The class name is registered in RegisterWindowClasses and passed to CreateWindowExA in the
// MainWindowView constructor, so both uses must agree or window creation fails.
constexpr const char* kMainClass = "Tfm";
constexpr const char* kResultsClass = "Tfg";

// Control ids. Run Test is IDOK, so Enter anywhere in the main window presses it (the window's
// default button); the results window's button is neither IDOK nor IDCANCEL.
constexpr int kIdDrive = 100;
// These ids come back in the low word of WM_COMMAND's wParam. MainWindowView::Command switches on
// them, and the results window's handler tests kIdButton1.
constexpr int kIdWrite = 101;
constexpr int kIdSizeCheck = 102;
constexpr int kIdOsc = 103;
constexpr int kIdButton1 = 110;

// The outer size of a window whose client area is w x h with this style.
SIZE OuterSize(DWORD style, int w, int h) {
  // The rectangle starts at the origin, so after AdjustWindowRect grows it by the caption and
  // borders, left and top are negative and right minus left is the full outer width.
  RECT r{0, 0, w, h};
  AdjustWindowRect(&r, style, FALSE);
  return {r.right - r.left, r.bottom - r.top};
}

// Creates a visible child control whose id travels in the HMENU slot. A positive height overrides
// the designed one, which the drive combo box uses because its window height includes the
// dropped-down list.
HWND Control(HWND parent, const char* cls, const std::string& text, DWORD style,
             const forms::Rect& b, int id, int height = 0) {
  HWND w = CreateWindowExA(0, cls, text.c_str(), WS_CHILD | WS_VISIBLE | style, b.Left, b.Top,
                           b.Width, height > 0 ? height : b.Height, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                           GetModuleHandleA(nullptr), nullptr);
  // Every control gets the shared default font. FALSE skips a redraw because the control has just
  // been created.
  SendMessageA(w, WM_SETFONT, reinterpret_cast<WPARAM>(SharedFonts().Get(forms::Font{})), FALSE);
  return w;
}

void SyncText(HWND w, const std::string& text) {
  // GetWindowTextA truncates to 255 characters, so a longer model text never compares equal and is
  // set again on every call.
  char shown[256];
  GetWindowTextA(w, shown, sizeof shown);
  // Sync runs after every event, so the text is written only when it differs. This avoids a
  // WM_SETTEXT and a repaint each time.
  if (text != shown) SetWindowTextA(w, text.c_str());
}

void SyncEnabled(HWND w, bool enabled) {
  // IsWindowEnabled returns a BOOL, so it is reduced to true or false before the comparison.
  if ((IsWindowEnabled(w) != FALSE) != enabled) EnableWindow(w, enabled ? TRUE : FALSE);
}

void SyncVisible(HWND w, bool visible) {
  // SW_SHOWNA shows the control without activating anything, so a Sync never moves the activation.
  // IsWindowVisible is also false while the parent is hidden.
  if ((IsWindowVisible(w) != FALSE) != visible) ShowWindow(w, visible ? SW_SHOWNA : SW_HIDE);
}

void SyncCheck(HWND w, const forms::CheckBox& m) {
  SyncText(w, m.Caption);
  const WPARAM state = m.Checked ? BST_CHECKED : BST_UNCHECKED;
  // The check message goes only when the button's state differs from the model.
  if (SendMessageA(w, BM_GETCHECK, 0, 0) != static_cast<LRESULT>(state))
    SendMessageA(w, BM_SETCHECK, state, 0);
  SyncEnabled(w, m.Enabled);
  SyncVisible(w, m.Visible);
}

template <typename View>
View* ViewOf(HWND hwnd, UINT msg, LPARAM lp) {
  // WM_NCCREATE carries the `this` given to CreateWindowExA. Returning nullptr here sends this
  // message, and any earlier one that finds no stored pointer, to DefWindowProcA, whose
  // WM_NCCREATE processing creation needs.
  if (msg == WM_NCCREATE) {
    auto* self = static_cast<View*>(reinterpret_cast<CREATESTRUCTA*>(lp)->lpCreateParams);
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    return nullptr;  // the view's handle is set once creation returns
  }
  // Every later message reads the pointer back. It stays null for a window that was never given
  // one.
  return reinterpret_cast<View*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
}

// Esc in a Yes/No box answers No, as in the model's information dialogs (a plain MessageBoxA
// without a Cancel button ignores Esc).
HHOOK g_escape_hook = nullptr;
// The WH_MSGFILTER hook sees the messages of the message box's modal loop. MSGF_DIALOGBOX marks
// them as dialog messages.
LRESULT CALLBACK EscapeAnswersNo(int code, WPARAM wp, LPARAM lp) {
  auto* msg = reinterpret_cast<MSG*>(lp);
  if (code == MSGF_DIALOGBOX && msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE) {
    // The key message targets whichever button has focus, so the root ancestor is the box itself.
    HWND box = GetAncestor(msg->hwnd, GA_ROOT);
    // Only a box with a No button answers No. An OK-only box falls through to its usual handling.
    if (GetDlgItem(box, IDNO) != nullptr) {
      PostMessageA(box, WM_COMMAND, IDNO, 0);
      // A nonzero return tells the system the message was handled, so the box never processes this
      // Esc itself.
      return 1;
    }
  }
  return CallNextHookEx(g_escape_hook, code, wp, lp);
}

}  // namespace

// ---- Main window --------------------------------------------------------------------------

MainWindowView::MainWindowView(forms::Tfm& fm, Win32Host& host) : fm_(fm), host_(host) {
  // A fixed single-line border, a system menu and a close button, no minimise or maximise.
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
  // The window is sized from the model's client size, so the designed layout fits inside the
  // frame.
  const SIZE outer = OuterSize(style, fm.ClientWidth, fm.ClientHeight);
  // `this` rides in lpCreateParams for ViewOf. WS_EX_CONTROLPARENT lets IsDialogMessageA tab into
  // the children.
  hwnd_ = CreateWindowExA(WS_EX_CONTROLPARENT, kMainClass, fm.Caption.c_str(), style, CW_USEDEFAULT,
                          CW_USEDEFAULT, outer.cx, outer.cy, nullptr, nullptr,
                          GetModuleHandleA(nullptr), this);
  // Tab order: the drive list, Run Test, the three check boxes.
  cbdrive = Control(hwnd_, "COMBOBOX", "", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP,
                    fm.cbdrive.Bounds, kIdDrive, 200);
  // IDOK as the id makes Enter in Win32Host::PreTranslate's IsDialogMessageA call arrive at
  // Command as this button.
  Button2 = Control(hwnd_, "BUTTON", fm.Button2.Caption, BS_DEFPUSHBUTTON | WS_TABSTOP,
                    fm.Button2.Bounds, IDOK);
  cbwrite = Control(hwnd_, "BUTTON", fm.cbwrite.Caption, BS_AUTOCHECKBOX | WS_TABSTOP,
                    fm.cbwrite.Bounds, kIdWrite);
  cbSizeCheck = Control(hwnd_, "BUTTON", fm.cbSizeCheck.Caption, BS_AUTOCHECKBOX | WS_TABSTOP,
                        fm.cbSizeCheck.Bounds, kIdSizeCheck);
  cbOsc = Control(hwnd_, "BUTTON", fm.cbOsc.Caption, BS_AUTOCHECKBOX | WS_TABSTOP, fm.cbOsc.Bounds,
                  kIdOsc);
  // The views live in labels_ as unique_ptrs, so the raw pointers returned stay valid when the
  // vector grows.
  const auto label = [this](const forms::Rect& b) {
    labels_.push_back(std::make_unique<LabelView>(hwnd_, b));
    return labels_.back().get();
  };
  Label2 = label(fm.Label2.Bounds);
  Label3 = label(fm.Label3.Bounds);
  Label1 = label(fm.Label1.Bounds);
  MouseOverLabel1 = label(fm.MouseOverLabel1.Bounds);
  MouseOverLabel2 = label(fm.MouseOverLabel2.Bounds);
  // Both link labels share one set of handlers. Each lambda captures its own model, which it
  // passes to the same form methods.
  for (auto [view, model] : {std::pair{MouseOverLabel1, &fm.MouseOverLabel1},
                             std::pair{MouseOverLabel2, &fm.MouseOverLabel2}}) {
    forms::LinkLabel* m = model;
    // After the model reacts to the hover, host_.Sync pushes the change to both windows.
    view->OnEnter = [this, m] {
      fm_.MouseOverLabel1Enter(*m);
      host_.Sync();
    };
    view->OnLeave = [this, m] {
      fm_.MouseOverLabel1Leave(*m);
      host_.Sync();
    };
    view->OnClick = [m] { OpenPage(m->Url); };
  }
  // The first Sync fills the list and the control states. The window stays hidden until the
  // model's Visible is set.
  Sync();
}

MainWindowView::~MainWindowView() {
  // The label views are released before DestroyWindow destroys the window that parents them.
  labels_.clear();
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
}

void MainWindowView::Centre() {
  RECT r;
  GetWindowRect(hwnd_, &r);
  RECT work;
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
  const int w = r.right - r.left, h = r.bottom - r.top;
  // Centres the outer rectangle in the work area. For example, a 1920-wide work area and an
  // 800-wide window give x = 560.
  SetWindowPos(hwnd_, nullptr, work.left + (work.right - work.left - w) / 2,
               work.top + (work.bottom - work.top - h) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void MainWindowView::Sync() {
  SyncText(hwnd_, fm_.Caption);
  // The designed client size holds until the program sets an outer height.
  if (fm_.Height > 0 && fm_.Height != height_set_) {
    height_set_ = fm_.Height;
    RECT r;
    GetWindowRect(hwnd_, &r);
    SetWindowPos(hwnd_, nullptr, 0, 0, r.right - r.left, fm_.Height,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // The list is rebuilt only when the model's items change, because CB_RESETCONTENT also drops the
  // selection that the next step restores.
  if (items_ != fm_.cbdrive.Items) {
    items_ = fm_.cbdrive.Items;
    SendMessageA(cbdrive, CB_RESETCONTENT, 0, 0);
    for (const auto& item : items_)
      SendMessageA(cbdrive, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
  }
  // CB_GETCURSEL gives -1 when nothing is selected, so an ItemIndex of -1 matches it. Otherwise -1
  // passed to CB_SETCURSEL clears the selection.
  if (SendMessageA(cbdrive, CB_GETCURSEL, 0, 0) != fm_.cbdrive.ItemIndex)
    SendMessageA(cbdrive, CB_SETCURSEL, static_cast<WPARAM>(fm_.cbdrive.ItemIndex), 0);
  SyncEnabled(cbdrive, fm_.cbdrive.Enabled);
  SyncText(Button2, fm_.Button2.Caption);
  SyncEnabled(Button2, fm_.Button2.Enabled);
  SyncVisible(Button2, fm_.Button2.Visible);
  SyncCheck(cbwrite, fm_.cbwrite);
  SyncCheck(cbSizeCheck, fm_.cbSizeCheck);
  SyncCheck(cbOsc, fm_.cbOsc);
  Label2->Sync(fm_.Label2.Caption, fm_.Label2.LabelFont, fm_.Label2.Visible);
  Label3->Sync(fm_.Label3.Caption, fm_.Label3.LabelFont, fm_.Label3.Visible);
  Label1->Sync(fm_.Label1.Caption, fm_.Label1.LabelFont, fm_.Label1.Visible);
  MouseOverLabel1->Sync(fm_.MouseOverLabel1.Caption, fm_.MouseOverLabel1.LabelFont,
                        fm_.MouseOverLabel1.Visible, fm_.MouseOverLabel1.MouseCursor);
  MouseOverLabel2->Sync(fm_.MouseOverLabel2.Caption, fm_.MouseOverLabel2.LabelFont,
                        fm_.MouseOverLabel2.Visible, fm_.MouseOverLabel2.MouseCursor);

  // Visibility comes last, so the window first appears with its content already synced.
  const bool visible = IsWindowVisible(hwnd_) != FALSE;
  if (fm_.Visible && !visible) {
    // Centred on the screen, frame included, the first time it is shown.
    if (!shown_once_) Centre();
    shown_once_ = true;
    ShowWindow(hwnd_, SW_SHOW);
    SetForegroundWindow(hwnd_);
  } else if (!fm_.Visible && visible) {
    ShowWindow(hwnd_, SW_HIDE);
  }
}

void MainWindowView::Command(int id, int code) {
  const auto checked = [](HWND w) { return SendMessageA(w, BM_GETCHECK, 0, 0) == BST_CHECKED; };
  switch (id) {
    case kIdDrive:
      if (code == CBN_SELCHANGE) {
        // The combo box's own selection is the source here, and the model follows it.
        const auto index = static_cast<int>(SendMessageA(cbdrive, CB_GETCURSEL, 0, 0));
        // CB_ERR (-1) and a reselection of the current item are ignored, so cbdriveChange fires
        // only on a real change.
        if (index >= 0 && index != fm_.cbdrive.ItemIndex) {
          fm_.cbdrive.ItemIndex = index;
          fm_.cbdriveChange();
        }
      }
      break;
    case IDOK: {
      // Run Test, from the button or Enter.
      if (running_ || !fm_.Button2.Enabled) return;
      // running_ stays true while Button2Click runs. If messages are dispatched meanwhile through
      // Pump, a second IDOK and a WM_CLOSE see it and are ignored.
      running_ = true;
      const forms::RunOutcome outcome = fm_.Button2Click();
      running_ = false;
      // The windows are synced before OnRunOutcome, so they already show the run's final state.
      host_.Sync();
      if (OnRunOutcome) OnRunOutcome(outcome);
      return;
    }
    case kIdWrite:
      // Auto check boxes toggle themselves before BN_CLICKED arrives, so the new state is read
      // back into the model before its click handler runs.
      if (code != BN_CLICKED) return;
      fm_.cbwrite.Checked = checked(cbwrite);
      fm_.cbwriteClick();
      break;
    case kIdSizeCheck:
      if (code != BN_CLICKED) return;
      fm_.cbSizeCheck.Checked = checked(cbSizeCheck);
      fm_.cbSizeCheckClick();
      break;
    case kIdOsc:
      if (code != BN_CLICKED) return;
      fm_.cbOsc.Checked = checked(cbOsc);
      fm_.cbOscClick();
      break;
    // Unknown ids return without a Sync, and so does the IDOK case after its own Sync. Every other
    // handled case reaches host_.Sync below.
    default:
      return;
  }
  host_.Sync();
}

LRESULT CALLBACK MainWindowView::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = ViewOf<MainWindowView>(hwnd, msg, lp);
  if (self == nullptr) return DefWindowProcA(hwnd, msg, wp, lp);
  // hwnd_ is filled on the first message after WM_NCCREATE, before CreateWindowExA returns, so
  // Handle can use it during creation.
  if (self->hwnd_ == nullptr) self->hwnd_ = hwnd;
  return self->Handle(msg, wp, lp);
}

LRESULT MainWindowView::Handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_ACTIVATE:
      // The keyboard focus comes back to the control that had it, the drive list at first.
      if (LOWORD(wp) == WA_INACTIVE) {
        HWND focus = GetFocus();
        // Only a focus inside this window is remembered, so focus in the results window or a
        // message box is not restored here.
        if (focus != nullptr && IsChild(hwnd_, focus)) focus_ = focus;
      } else {
        SetFocus(focus_ != nullptr ? focus_ : cbdrive);
      }
      return 0;
    case WM_COMMAND:
      Command(LOWORD(wp), HIWORD(wp));
      return 0;
    case WM_CLOSE:
      // A run in progress holds the drive and the test buffer; the window closes once it is over.
      if (running_) return 0;
      // The model is marked hidden first, so a later Sync does not show the window again.
      fm_.Visible = false;
      ShowWindow(hwnd_, SW_HIDE);
      // The quit message ends the message loop that Pump leaves to its caller.
      PostQuitMessage(0);
      return 0;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      // Static and button controls paint on the same COLOR_BTNFACE brush that the class registers
      // as its background.
      SetBkColor(reinterpret_cast<HDC>(wp), GetSysColor(COLOR_BTNFACE));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    default:
      return DefWindowProcA(hwnd_, msg, wp, lp);
  }
}

// ---- Results window -----------------------------------------------------------------------

ResultsWindowView::ResultsWindowView(forms::Tfg& fg, Win32Host& host) : fg_(fg), host_(host) {
  // A title bar without any button: the window's own button is the only way out.
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_CLIPCHILDREN;
  // The results window has no system menu, so its outer size comes from the caption and border
  // alone.
  const SIZE outer = OuterSize(style, fg.ClientWidth, fg.ClientHeight);
  hwnd_ = CreateWindowExA(WS_EX_CONTROLPARENT, kResultsClass, fg.Caption.c_str(), style,
                          CW_USEDEFAULT, CW_USEDEFAULT, outer.cx, outer.cy, nullptr, nullptr,
                          GetModuleHandleA(nullptr), this);
  // Each ChartView gets its model, and its Sync takes no arguments.
  Chart1 = std::make_unique<ChartView>(hwnd_, fg.Chart1);
  Chart2 = std::make_unique<ChartView>(hwnd_, fg.Chart2);
  Chart3 = std::make_unique<ChartView>(hwnd_, fg.Chart3);
  Label3 = std::make_unique<LabelView>(hwnd_, fg.Label3.Bounds);
  Label4 = std::make_unique<LabelView>(hwnd_, fg.Label4.Bounds);
  Label5 = std::make_unique<LabelView>(hwnd_, fg.Label5.Bounds);
  Label1 = std::make_unique<LabelView>(hwnd_, fg.Label1.Bounds);
  MouseOverLabel1 = std::make_unique<LabelView>(hwnd_, fg.MouseOverLabel1.Bounds);
  // A plain push button, not the default button, so Enter gives it no default-button handling.
  Button1 = Control(hwnd_, "BUTTON", fg.Button1.Caption, BS_PUSHBUTTON | WS_TABSTOP,
                    fg.Button1.Bounds, kIdButton1);
  MouseOverLabel1->OnEnter = [this] {
    fg_.MouseOverLabel1Enter(fg_.MouseOverLabel1);
    host_.Sync();
  };
  MouseOverLabel1->OnLeave = [this] {
    fg_.MouseOverLabel1Leave(fg_.MouseOverLabel1);
    host_.Sync();
  };
  MouseOverLabel1->OnClick = [this] { OpenPage(fg_.MouseOverLabel1.Url); };
  Sync();
}

ResultsWindowView::~ResultsWindowView() {
  Chart1.reset();
  Chart2.reset();
  Chart3.reset();
  Label3.reset();
  Label4.reset();
  Label5.reset();
  Label1.reset();
  MouseOverLabel1.reset();
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
}

void ResultsWindowView::Sync() {
  SyncText(hwnd_, fg_.Caption);
  Chart1->Sync();
  Chart2->Sync();
  Chart3->Sync();
  Label3->Sync(fg_.Label3.Caption, fg_.Label3.LabelFont, fg_.Label3.Visible);
  Label4->Sync(fg_.Label4.Caption, fg_.Label4.LabelFont, fg_.Label4.Visible);
  Label5->Sync(fg_.Label5.Caption, fg_.Label5.LabelFont, fg_.Label5.Visible);
  Label1->Sync(fg_.Label1.Caption, fg_.Label1.LabelFont, fg_.Label1.Visible);
  MouseOverLabel1->Sync(fg_.MouseOverLabel1.Caption, fg_.MouseOverLabel1.LabelFont,
                        fg_.MouseOverLabel1.Visible, fg_.MouseOverLabel1.MouseCursor);
  SyncText(Button1, fg_.Button1.Caption);
  SyncEnabled(Button1, fg_.Button1.Enabled);
  SyncVisible(Button1, fg_.Button1.Visible);
  const bool visible = IsWindowVisible(hwnd_) != FALSE;
  if (fg_.Visible && !visible) {
    ShowWindow(hwnd_, SW_SHOW);
    SetForegroundWindow(hwnd_);
    // Each time the window is shown, the keyboard focus starts on its only button.
    SetFocus(Button1);
  } else if (!fg_.Visible && visible) {
    ShowWindow(hwnd_, SW_HIDE);
  }
}

LRESULT CALLBACK ResultsWindowView::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = ViewOf<ResultsWindowView>(hwnd, msg, lp);
  if (self == nullptr) return DefWindowProcA(hwnd, msg, wp, lp);
  if (self->hwnd_ == nullptr) self->hwnd_ = hwnd;
  return self->Handle(msg, wp, lp);
}

LRESULT ResultsWindowView::Handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_ACTIVATE:
      // On every activation the focus goes to Button1. Nothing else in this window takes the
      // keyboard.
      if (LOWORD(wp) != WA_INACTIVE) SetFocus(Button1);
      return 0;
    case WM_COMMAND:
      if (LOWORD(wp) == kIdButton1 && HIWORD(wp) == BN_CLICKED) {
        fg_.Button1Click();
        host_.Sync();
      } else if (LOWORD(wp) >= kSave && LOWORD(wp) <= kClearComparison && OnExtra) {
        OnExtra(LOWORD(wp));
        host_.Sync();
      }
      return 0;  // IDOK and IDCANCEL (Enter, Esc) do nothing here
    case WM_CONTEXTMENU: {
      // The menu is built on each request and destroyed after TrackPopupMenu returns. The chosen
      // id comes back as WM_COMMAND to hwnd_.
      HMENU menu = CreatePopupMenu();
      AppendMenuA(menu, MF_STRING, kSave, "&Save picture and results...\tCtrl+S");
      AppendMenuA(menu, MF_STRING, kCopy, "&Copy results\tCtrl+C");
      AppendMenuA(menu, MF_STRING, kCompareLast,
                  "Compare with the &last run of this drive\tCtrl+R");
      AppendMenuA(menu, MF_STRING, kCompareFile, "Compare with a saved &run...\tCtrl+Shift+R");
      AppendMenuA(menu, MF_STRING, kClearComparison, "Re&move the comparison");
      // The coordinates are read as signed shorts because screen positions on other monitors can
      // be negative. (-1, -1) means the menu came from the keyboard.
      POINT at{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
      if (at.x == -1 && at.y == -1) {  // from the keyboard: at the window's top left corner
        // (8, 8) is in client coordinates and is converted to screen coordinates for
        // TrackPopupMenu.
        at = {8, 8};
        ClientToScreen(hwnd_, &at);
      }
      TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON, at.x, at.y, 0, hwnd_,
                     nullptr);
      DestroyMenu(menu);
      return 0;
    }
    case WM_CLOSE:
      // Ignoring WM_CLOSE also makes Alt+F4 do nothing.
      return 0;  // the window has no way to close itself
    case WM_CTLCOLORBTN:
      SetBkColor(reinterpret_cast<HDC>(wp), GetSysColor(COLOR_BTNFACE));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    default:
      return DefWindowProcA(hwnd_, msg, wp, lp);
  }
}

// ---- Host ---------------------------------------------------------------------------------

void Win32Host::Sync() {
  // The results window syncs before the main window. Either one may not exist yet.
  if (fg_ != nullptr) fg_->Sync();
  if (fm_ != nullptr) fm_->Sync();
}

bool Win32Host::PreTranslate(MSG& msg) {
  // The test covers the results window and all its child controls.
  if (fg_ != nullptr && fg_->Handle() != nullptr &&
      (msg.hwnd == fg_->Handle() || IsChild(fg_->Handle(), msg.hwnd))) {
    // Enter and Esc never press the results window's button; Tab, Space and Alt+O do.
    if ((msg.message == WM_KEYDOWN || msg.message == WM_CHAR) &&
        (msg.wParam == VK_RETURN || msg.wParam == VK_ESCAPE))
      return true;
    // Ctrl+S, Ctrl+C, Ctrl+R and Ctrl+Shift+R: the commands of the context menu.
    if (msg.message == WM_KEYDOWN && GetKeyState(VK_CONTROL) < 0 && GetKeyState(VK_MENU) >= 0) {
      const bool shift = GetKeyState(VK_SHIFT) < 0;
      // For example, Ctrl+Shift+R gives kCompareFile, while Ctrl+Shift+S gives 0 and goes on to
      // IsDialogMessageA.
      const int command = shift ? (msg.wParam == 'R' ? ResultsWindowView::kCompareFile : 0)
                          : msg.wParam == 'S' ? ResultsWindowView::kSave
                          : msg.wParam == 'C' ? ResultsWindowView::kCopy
                          : msg.wParam == 'R' ? ResultsWindowView::kCompareLast
                                              : 0;
      if (command != 0) {
        // The command is posted, not sent, so the window handles it in queue order through its
        // WM_COMMAND case.
        PostMessageA(fg_->Handle(), WM_COMMAND, static_cast<WPARAM>(command), 0);
        return true;
      }
    }
    // IsDialogMessageA provides Tab, Space and mnemonics for the results window's controls.
    return IsDialogMessageA(fg_->Handle(), &msg) != FALSE;
  }
  if (fm_ != nullptr && fm_->Handle() != nullptr &&
      (msg.hwnd == fm_->Handle() || IsChild(fm_->Handle(), msg.hwnd))) {
    // An open drop-down list takes its own Enter and Esc.
    if (msg.message == WM_KEYDOWN && (msg.wParam == VK_RETURN || msg.wParam == VK_ESCAPE) &&
        SendMessageA(fm_->cbdrive, CB_GETDROPPEDSTATE, 0, 0) != 0)
      return false;
    return IsDialogMessageA(fm_->Handle(), &msg) != FALSE;
  }
  // Messages for any other window, such as a menu, are translated and dispatched normally.
  return false;
}

void Win32Host::Pump() {
  // Model changes made since the last call are shown before the queue is drained.
  Sync();
  MSG msg;
  // PeekMessageA does not wait. Pump handles only what is already queued and returns.
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // The loop around the run ends the program once the run is over.
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (PreTranslate(msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

forms::DialogResult Win32Host::MessageBox(std::string_view text, forms::DialogType type,
                                          forms::DialogButtons buttons) {
  Sync();
  const bool information = type == forms::DialogType::Information;
  UINT style = information ? MB_ICONINFORMATION : MB_ICONERROR;
  // MB_DEFBUTTON1 makes Yes the default answer in a Yes/No box.
  style |= buttons == forms::DialogButtons::YesNo ? (MB_YESNO | MB_DEFBUTTON1) : MB_OK;
  // The box is owned by the active window when there is one, and it may have no owner.
  HWND owner = GetActiveWindow();
  const std::string message(text);
  // The hook is local to this thread and exists only for the lifetime of this one box. It is
  // cleared afterwards so the hook procedure never sees a stale handle.
  g_escape_hook = SetWindowsHookExA(WH_MSGFILTER, &EscapeAnswersNo, nullptr, GetCurrentThreadId());
  const int answer =
      ::MessageBoxA(owner, message.c_str(), information ? "Information" : "Error", style);
  if (g_escape_hook != nullptr) UnhookWindowsHookEx(g_escape_hook);
  g_escape_hook = nullptr;
  // Any answer but IDYES maps to No, including the IDNO that the Esc hook posts.
  if (buttons == forms::DialogButtons::YesNo)
    return answer == IDYES ? forms::DialogResult::Yes : forms::DialogResult::No;
  return forms::DialogResult::Ok;
}

// Window classes of the two windows (the labels and charts register in controls.cpp).
void RegisterWindowClasses(HINSTANCE instance) {
  // The other window classes are registered before the two top-level windows.
  RegisterClasses(instance);
  WNDCLASSA main{};
  main.lpfnWndProc = &MainWindowView::Proc;
  main.hInstance = instance;
  main.hCursor = LoadCursor(nullptr, IDC_ARROW);
  main.hIcon = LoadIcon(nullptr, IDI_APPLICATION);
  main.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  main.lpszClassName = kMainClass;
  RegisterClassA(&main);
  // The results class copies every field of the main class except the window procedure and the
  // class name.
  WNDCLASSA results = main;
  results.lpfnWndProc = &ResultsWindowView::Proc;
  results.lpszClassName = kResultsClass;
  RegisterClassA(&results);
}

}  // namespace rm::ui::win32
