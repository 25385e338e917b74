/*
 * Carries out the results window's extra commands on the document of the last ended run. The
 * constructor installs dialog and message box callbacks and routes the view's OnExtra to Command;
 * the destructor unhooks it. RunEnded builds current_ from the engine's state, records the drive's
 * path and handle, and saves the run to the history folder. Command dispatches to saving, copying
 * and comparing, each gated by Ready, and passes any refusal to Report. Every file written is
 * checked with Guard, which names the run's drive.
 */
#include "ui/win32/results_extras.h"

#include <commdlg.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "results/compare.h"
#include "results/history.h"
#include "ui/results_common.h"

namespace rm::ui::win32 {

namespace {

// The earlier run's colours: the run's own, faded.
constexpr COLORREF kEarlierRead = RGB(240, 150, 150);
constexpr COLORREF kEarlierWrite = RGB(140, 200, 140);

// Appends a value's raw bytes; the BMP header structs are written exactly as they lie in memory.
template <typename T>
void Put(std::string& out, const T& value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace

// Copies the client area to a memory bitmap and reads it back as a 24-bit DIB; empty on a
// zero-sized area or any failed step, with every GDI object released either way.
std::string WindowPicture(HWND hwnd) {
  RECT r;
  GetClientRect(hwnd, &r);
  const int w = r.right, h = r.bottom;
  if (w <= 0 || h <= 0) return {};
  HDC window = GetDC(hwnd);
  if (window == nullptr) return {};
  HDC mem = CreateCompatibleDC(window);
  HBITMAP bitmap = CreateCompatibleBitmap(window, w, h);
  std::string bmp;
  if (mem != nullptr && bitmap != nullptr) {
    HGDIOBJ old = SelectObject(mem, bitmap);
    const bool copied = BitBlt(mem, 0, 0, w, h, window, 0, 0, SRCCOPY) != FALSE;
    // The bitmap is selected out before GetDIBits, which needs it not to be selected into a device
    // context.
    SelectObject(mem, old);
    // 24 bits per pixel, rows from the bottom up, each padded to 4 bytes.
    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = w;
    info.biHeight = h;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    // Rows round up to a multiple of 4 bytes: a width of 101 gives 303 bytes, padded to 304.
    const size_t row = (static_cast<size_t>(w) * 3 + 3) & ~size_t{3};
    std::string pixels(row * static_cast<size_t>(h), '\0');
    // GetDIBits returns the count of rows copied; fewer than h leaves bmp empty.
    if (copied && GetDIBits(mem, bitmap, 0, static_cast<UINT>(h), pixels.data(),
                            reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS) == h) {
      BITMAPFILEHEADER file{};
      file.bfType = 0x4D42;  // "BM"
      // Pixels follow the two headers, 14 and 40 bytes.
      file.bfOffBits = sizeof file + sizeof info;
      file.bfSize = static_cast<DWORD>(file.bfOffBits + pixels.size());
      info.biSizeImage = static_cast<DWORD>(pixels.size());
      Put(bmp, file);
      Put(bmp, info);
      bmp += pixels;
    }
  }
  if (bitmap != nullptr) DeleteObject(bitmap);
  if (mem != nullptr) DeleteDC(mem);
  ReleaseDC(hwnd, window);
  return bmp;
}

ResultsExtras::ResultsExtras(ResultsWindowView& view, forms::Tfm& fm, forms::Tfg& fg,
                             const engine::Engine& engine)
    : view_(view), fm_(fm), fg_(fg), engine_(engine) {
  // The default name comes from local time; the filter literal's implicit final null completes the
  // double null the dialog needs. Cancel returns an empty path.
  AskSavePath = [this] {
    char name[MAX_PATH] = {};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_s(&local, &now);
    std::strftime(name, sizeof name, "rotamark-%Y%m%d-%H%M%S.bmp", &local);
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = view_.Handle();
    ofn.lpstrFilter = "Bitmap picture (*.bmp)\0*.bmp\0";
    ofn.lpstrFile = name;
    ofn.nMaxFile = sizeof name;
    ofn.lpstrTitle = "Save results";
    ofn.lpstrDefExt = "bmp";
    ofn.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
    return GetSaveFileNameA(&ofn) != FALSE ? std::string(name) : std::string();
  };
  AskRunFile = [this] {
    char name[MAX_PATH] = {};
    const std::string folder = history_folder.string();
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = view_.Handle();
    ofn.lpstrFilter = "Run documents (*.json)\0*.json\0";
    ofn.lpstrFile = name;
    ofn.nMaxFile = sizeof name;
    // lpstrInitialDir points into folder, which lives until the dialog returns; an empty folder
    // lets the dialog choose.
    ofn.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    ofn.lpstrTitle = "Compare with a saved run";
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
    return GetOpenFileNameA(&ofn) != FALSE ? std::string(name) : std::string();
  };
  Report = [this](const std::string& text) {
    ::MessageBoxA(view_.Handle(), text.c_str(), "Rotamark", MB_OK | MB_ICONWARNING);
  };
  // Cleared in the destructor so the view never calls into a destroyed object.
  view_.OnExtra = [this](int id) { Command(id); };
}

ResultsExtras::~ResultsExtras() {
  view_.OnExtra = nullptr;
}

platform::OutputGuard ResultsExtras::Guard() const {
  platform::OutputGuard guard;
  if (current_) guard.paths.push_back(current_->drive.path);
  if (drive_handle_ > 0) guard.handles.push_back(drive_handle_);
  return guard;
}

void ResultsExtras::RunEnded() {
  // Overlays belong to the previous run, so they are removed first.
  ClearComparison();
  disk::DiskAccess& disk = fm_.Disk();
  const int32_t k = disk.SelectedDrive;
  const std::string path = disk::DevicePath(disk, k);  // "\\.\PHYSICALDRIVE7"
  current_ =
      EndedRunDocument(engine_.State(), fm_, path.empty() ? disk.Selected().DisplayName : path);
  // The drive table is used only at indices 1 to DriveCount; otherwise no handle is guarded.
  drive_handle_ = k >= 1 && k <= disk.DriveCount
                      ? static_cast<intptr_t>(disk.DriveTable[static_cast<size_t>(k)].DeviceHandle)
                      : 0;
  // Cleared so a failed save leaves no earlier run's path to exclude from comparisons.
  saved_.clear();
  // Starts as history_problem, so an empty folder reports that reason; SaveRun may replace it.
  std::string why = history_problem;
  if (!history_folder.empty() &&
      results::SaveRun(history_folder, *current_, Guard(), &saved_, &why))
    return;
  const std::string text = "The run was not saved to the history: " + why + ".";
  std::fprintf(stderr, "rotamark: %s\n", text.c_str());
  // Only the first failure reaches the message box; later ones go to stderr alone.
  if (!history_said_ && Report) Report(text);
  history_said_ = true;
}

bool ResultsExtras::Ready(std::string* why) const {
  // A run in progress is refused before the missing-document check.
  if (Running && Running()) {
    *why = "A run is in progress: its results can be saved and compared once it is over.";
    return false;
  }
  if (!current_) {
    *why = "No run yet.";
    return false;
  }
  return true;
}

bool ResultsExtras::Save(const std::string& picture_path, std::string* why) {
  if (!Ready(why)) return false;
  const std::string json_path = JsonBeside(picture_path);
  const platform::OutputGuard guard = Guard();
  // Both are checked before either is written: nothing is left half saved by a refusal.
  for (const std::string& p : {picture_path, json_path}) {
    const std::string reason = platform::CheckOutputPath(p, guard);
    if (!reason.empty()) {
      *why = p + ": " + reason;
      return false;
    }
  }
  // The window as it is shown, drawn anew where the save dialog covered it.
  RedrawWindow(view_.Handle(), nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  const std::string picture = WindowPicture(view_.Handle());
  if (picture.empty()) {
    *why = "The picture of the window could not be made.";
    return false;
  }
  std::string reason;
  if (!platform::WriteOutputFile(picture_path, picture, guard, &reason)) {
    *why = picture_path + ": " + reason;
    return false;
  }
  if (!platform::WriteOutputFile(json_path, results::DocumentText(*current_), guard, &reason)) {
    *why = json_path + ": " + reason;
    return false;
  }
  return true;
}

std::string ResultsExtras::SummaryText() const {
  std::string text;
  for (const std::string& line : SummaryLines(fg_, current_)) text += line + "\r\n";
  return text;
}

bool ResultsExtras::CopySummary(std::string* why) {
  if (!Ready(why)) return false;
  const std::string text = SummaryText();
  // One byte more for the terminating null CF_TEXT needs.
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
  if (memory == nullptr) {
    *why = "No memory for the clipboard.";
    return false;
  }
  std::memcpy(GlobalLock(memory), text.c_str(), text.size() + 1);
  GlobalUnlock(memory);
  if (!OpenClipboard(view_.Handle())) {
    GlobalFree(memory);
    *why = "The clipboard is in use by another program.";
    return false;
  }
  EmptyClipboard();
  // Once SetClipboardData succeeds the clipboard owns the memory, so it is freed only on failure.
  const bool set = SetClipboardData(CF_TEXT, memory) != nullptr;
  CloseClipboard();
  if (!set) {
    GlobalFree(memory);  // still ours: the clipboard did not take it
    *why = "The clipboard did not take the text.";
  }
  return set;
}

bool ResultsExtras::CompareWith(const results::RunDocument& then, std::string* why) {
  if (!Ready(why)) return false;
  const std::optional<EarlierRun> found = EarlierRunFor(*current_, then, why);
  if (!found) return false;
  const EarlierRun& earlier = *found;
  std::vector<OverlaySeries> overlays;
  for (const auto& [series, colour] :
       {std::pair{&earlier.read, kEarlierRead}, std::pair{&earlier.write, kEarlierWrite}}) {
    // Only series the earlier run has become overlays.
    if (*series) overlays.push_back({(*series)->title, colour, (*series)->points});
  }
  // The model's speed axis is fitted to the earlier run's top before the view syncs, so both runs
  // are drawn on that axis.
  FitSpeedAxis(fg_.Chart1.LeftAxis, earlier.top);
  view_.Chart1->SetOverlays(std::move(overlays));
  view_.Sync();
  return true;
}

bool ResultsExtras::CompareWithLast(std::string* why) {
  if (!Ready(why)) return false;
  if (history_folder.empty()) {
    *why = "No history folder: " + history_problem + ".";
    return false;
  }
  std::vector<std::string> warnings;
  const std::optional<results::RunDocument> last =
      LastEarlierRun(history_folder, current_->drive, saved_, &warnings);
  for (const std::string& w : warnings) std::fprintf(stderr, "rotamark: history: %s\n", w.c_str());
  if (!last) {
    *why = "No earlier run of this drive in " + history_folder.string() + ".";
    return false;
  }
  return CompareWith(*last, why);
}

void ResultsExtras::ClearComparison() {
  // SetOverlays is called only when there are overlays, sparing an unneeded repaint.
  if (!view_.Chart1->Overlays().empty()) view_.Chart1->SetOverlays({});
}

void ResultsExtras::Command(int id) {
  std::string why;
  bool ok = true;
  switch (id) {
    case ResultsWindowView::kSave: {
      // Ready is checked before the dialog, so the user is not asked for a path and then refused.
      if (!Ready(&why)) {
        ok = false;
        break;
      }
      const std::string path = AskSavePath ? AskSavePath() : std::string();
      // An empty path means the dialog was cancelled: ok stays true and nothing is reported.
      if (!path.empty()) ok = Save(path, &why);
      break;
    }
    case ResultsWindowView::kCopy:
      ok = CopySummary(&why);
      break;
    case ResultsWindowView::kCompareLast:
      ok = CompareWithLast(&why);
      break;
    case ResultsWindowView::kCompareFile: {
      if (!Ready(&why)) {
        ok = false;
        break;
      }
      const std::string file = AskRunFile ? AskRunFile() : std::string();
      if (file.empty()) break;
      std::string reason;
      const auto then = results::LoadRun(file, &reason);
      // Preset with the load's reason so a failed load reports it; CompareWith replaces it when it
      // fails.
      why = file + ": " + reason;
      ok = then && CompareWith(*then, &why);
      break;
    }
    case ResultsWindowView::kClearComparison:
      ClearComparison();
      break;
    default:
      break;
  }
  if (!ok && Report) Report(why);
}

}  // namespace rm::ui::win32
