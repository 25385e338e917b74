// The two windows as a user meets them: drive list, write-test confirmations, options, Run Test,
// the results window's button, the link labels and the chart marks.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QGraphicsLineItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QtCharts/QChart>
#include <QtCharts/QLegend>
#include <QtCharts/QValueAxis>

#include "forms/forms.h"
#include "tests/ui/ui_test_util.h"
#include "ui/chart_binding.h"
#include "ui/chart_view.h"
#include "ui/main_window.h"
#include "ui/mouse_over_label.h"
#include "ui/qt_host.h"
#include "ui/results_window.h"

namespace rm::ui {
namespace {

using test::BottomRange;
using test::BoxAnswerer;
using test::Drag;
using test::Drive;
using test::WaitFor;

// The three message texts are compared with what the boxes show character for character, double
// spaces included. This one is expected for the lettered removable drive at combo index 2.
const char* kRemovableQuestion =
    "This is a removable drive.  Write tests will destroy data written on this disk. Continue?";
// Expected for the blank fixed drive at combo index 0; its box offers Yes and No like the
// removable one.
const char* kFixedQuestion =
    "Write tests will only be performed on non-partitioned hard drives.  If you have a drive that "
    "is fully partitioned with NTFS, Unix, Linux, or any other non-DOS operating system the data "
    "will be destroyed.  Continue?";
// Expected for the partitioned drive at combo index 1, with only an OK button.
// WriteTestIsRefusedOrConfirmed tells it apart from the other two by comparing pointers, so its
// cases must hold this very pointer.
const char* kRefusal = "Write test is only available on non-partitioned (blank) drives!";

// Both windows over a drive table: blank fixed, partitioned, lettered removable, no medium.
class Windows : public ::testing::Test {
 protected:
  // The table's order fixes the combo indices the tests use: 0 blank fixed, 1 partitioned, 2
  // removable E:, 3 A: with zero sectors. Drive gives that last one zero bytes per sector too, and
  // Run Test treats it as a drive without medium.
  Windows() {
    disk_ = std::make_unique<disk::DiskAccess>(
        std::make_unique<test::ListPlatform>(std::vector<disk::DriveEntry>{
            Drive("loop0 0.1gb", 200'000), Drive("PhysicalDrive1 8.4gb", 16'406'250, "Partitioned"),
            Drive("E: 2.0gb", 4'000'000, "E", true), Drive("A:", 0, "A", true)}));
    disk_->EnumerateDrives(true, "02A");
    // The model form is created and its FormCreate run before MainWindow is built over it.
    fm_ = std::make_unique<forms::Tfm>(*disk_, host_);
    fm_->FormCreate();
    fm_view_ = std::make_unique<MainWindow>(*fm_);
    fg_view_ = std::make_unique<ResultsWindow>(fg_);
    // Refreshes both windows from their forms. It is installed on the host and as each view's
    // AfterHandler, so a change made through the host or by either window's handlers shows in both
    // windows.
    const auto sync = [this] {
      fg_view_->Sync();
      fm_view_->Sync();
    };
    host_.SetSync(sync);
    fm_view_->AfterHandler = sync;
    fg_view_->AfterHandler = sync;
    // The main window is shown through its form and a host sync, then activated and awaited so
    // that key clicks sent by the tests reach it.
    fm_->Visible = true;
    host_.Sync();
    fm_view_->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(fm_view_.get()));
  }

  // Moves the combo with the Down key as a user would, so its user signals fire instead of only
  // the index changing. It only moves forward, and index must be below the item count or the loop
  // never ends.
  void SelectDrive(int index) {
    fm_view_->cbdrive->setFocus();
    while (fm_view_->cbdrive->currentIndex() < index)
      QTest::keyClick(fm_view_->cbdrive, Qt::Key_Down);
  }

  // Members are destroyed in reverse order: each view goes before the form it wraps, and fm_
  // before the host and disk access it was given.
  std::unique_ptr<disk::DiskAccess> disk_;
  QtHost host_;
  std::unique_ptr<forms::Tfm> fm_;
  std::unique_ptr<MainWindow> fm_view_;
  forms::Tfg fg_;
  std::unique_ptr<ResultsWindow> fg_view_;
};

// Each entry carries its access in brackets; the partitioned drive is the one marked Read Only and
// prefixed with Partitioned, while A:, which has no medium, still reads Read/Write. The window is
// fixed at 365 by 191 with only a close button.
TEST_F(Windows, DriveListShowsEveryKindOfDrive) {
  QStringList items;
  for (int i = 0; i < fm_view_->cbdrive->count(); ++i) items << fm_view_->cbdrive->itemText(i);
  EXPECT_EQ(items, (QStringList{"(Read/Write) loop0 0.1gb",
                                "(Read Only) Partitioned: PhysicalDrive1 8.4gb",
                                "(Read/Write) E: 2.0gb", "(Read/Write) A:"}));
  EXPECT_EQ(fm_view_->cbdrive->currentIndex(), 0);
  EXPECT_FALSE(fm_view_->cbdrive->isEditable());
  EXPECT_EQ(fm_view_->windowTitle(), "Rotamark version 2.70");
  EXPECT_EQ(fm_view_->size(), QSize(365, 191));
  EXPECT_FALSE(fm_view_->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(fm_view_->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(fm_view_->windowFlags() & Qt::WindowCloseButtonHint);
}

TEST_F(Windows, ComponentsSitAtTheirPlacesWithTheirTextsAndTabOrder) {
  const struct {
    QWidget* widget;
    QRect place;  // labels: only the top-left corner counts
    QString text;
  } components[] = {
      {fm_view_->cbdrive, {8, 23, 264, 21}, {}},
      {fm_view_->Button2, {285, 20, 75, 25}, "Run Test"},
      {fm_view_->cbwrite, {8, 51, 260, 17}, "Enable write test"},
      {fm_view_->cbSizeCheck, {140, 215, 125, 17}, "&Advanced size check"},
      {fm_view_->cbOsc, {8, 215, 125, 17}, "&Oscilloscope"},
      {fm_view_->Label2, {10, 5, 0, 0}, "Select Drive"},
      {fm_view_->Label3, {10, 73, 0, 0}, {}},
      {fm_view_->MouseOverLabel1, {109, 141, 146, 13}, {}},
      {fm_view_->MouseOverLabel2,
       {91, 157, 182, 13},
       "Click here to sign up for our mailing list!"},
      {fg_view_->Chart1->View(), {1, 1, 631, 175}, {}},
      {fg_view_->Chart2->View(), {1, 178, 630, 53}, {}},
      {fg_view_->Chart3->View(), {1, 233, 630, 58}, {}},
      {fg_view_->Label3, {10, 299, 0, 0}, "Average read speed:"},
      {fg_view_->Label4, {10, 318, 0, 0}, "Average write speed:"},
      {fg_view_->Label5, {206, 337, 0, 0}, "CPU utilization:"},
      {fg_view_->Button1, {538, 305, 75, 25}, "Cancel"},
      {fg_view_->MouseOverLabel1, {14, 341, 146, 13}, {}},
  };
  // Three kinds of check: a check box must sit at its place and be at least its designed size; any
  // other widget with a width but a label must match its place exactly; labels and zero-width
  // places compare only the top-left corner.
  for (const auto& c : components) {
    SCOPED_TRACE(c.widget->metaObject()->className());
    if (qobject_cast<QCheckBox*>(c.widget) != nullptr) {
      // A check box grows right and down only as far as its text needs in the system's font.
      EXPECT_EQ(c.widget->pos(), c.place.topLeft());
      EXPECT_GE(c.widget->width(), c.place.width());
      EXPECT_GE(c.widget->height(), c.place.height());
    } else if (c.place.width() > 0 && qobject_cast<QLabel*>(c.widget) == nullptr) {
      EXPECT_EQ(c.widget->geometry(), c.place);
    } else {
      EXPECT_EQ(c.widget->pos(), c.place.topLeft());
    }
    // An empty expected text means the text is not checked.
    if (c.text.isEmpty()) continue;
    if (auto* button = qobject_cast<QAbstractButton*>(c.widget)) {
      EXPECT_EQ(button->text(), c.text);
    } else if (auto* label = qobject_cast<QLabel*>(c.widget)) {
      EXPECT_EQ(label->text(), c.text);
    }
  }
  // Tab runs through the focusable components in their order and comes round again.
  fm_view_->cbdrive->setFocus();
  // Each Tab goes to whatever has focus, and the list ends on cbdrive again, so the order wraps
  // round after cbOsc.
  for (QWidget* next :
       std::initializer_list<QWidget*>{fm_view_->Button2, fm_view_->cbwrite, fm_view_->cbSizeCheck,
                                       fm_view_->cbOsc, fm_view_->cbdrive}) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), next);
  }
  // The designed faces: the system's sans-serif at 8 points; the status line a red monospace of
  // 16 pixels.
  EXPECT_EQ(fm_view_->font().pointSize(), 8);
  EXPECT_TRUE(QFontInfo(fm_view_->Label3->font()).fixedPitch());
  EXPECT_EQ(fm_view_->Label3->font().pixelSize(), 16);
  EXPECT_EQ(fm_view_->Label3->palette().color(QPalette::WindowText), QColor(Qt::red));
  // Centred on the screen.
  const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
  // A tolerance of 2 pixels of Manhattan distance absorbs rounding when the frame's centre falls
  // between pixels.
  EXPECT_LE((fm_view_->frameGeometry().center() - centre).manhattanLength(), 2);
}

// Each case pairs a drive with the answer given to the box that ticking the write test opens, the
// text expected in that box, and whether the write test is ticked afterwards in both the view and
// the form.
TEST_F(Windows, WriteTestIsRefusedOrConfirmed) {
  struct Case {
    int drive;
    BoxAnswerer::Answer answer;
    const char* text;
    bool checked;
  } cases[] = {
      {1, test::Key(Qt::Key_Return), kRefusal, false},
      {2, test::Key(Qt::Key_Return), kRemovableQuestion, true},  // Enter: Yes, the default
      {2, test::Click("&No"), kRemovableQuestion, false},
      {0, test::Key(Qt::Key_Escape), kFixedQuestion, false},
      {0, test::Click("&Yes"), kFixedQuestion, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Start unchecked on drive 0, then move to the case's drive.
    fm_view_->cbdrive->setCurrentIndex(0);
    // setCurrentIndex alone emits no activated signal, so it is emitted here to let the form
    // handle the change to drive 0 as if the user had picked it.
    emit fm_view_->cbdrive->activated(0);
    SelectDrive(c.drive);
    // The answerer must exist before the click: the box is modal, so mouseClick returns only after
    // the answerer's timer, still firing inside the box's event loop, has answered it.
    BoxAnswerer answerer({c.answer});
    QTest::mouseClick(fm_view_->cbwrite, Qt::LeftButton, {}, QPoint(6, 8));
    ASSERT_EQ(answerer.seen.size(), 1u);
    const auto& box = answerer.seen[0];
    EXPECT_EQ(box.title, "Information");
    EXPECT_EQ(box.icon, QMessageBox::Information);
    EXPECT_EQ(box.text.toStdString(), c.text);
    if (c.text == kRefusal) {
      EXPECT_EQ(box.buttons, QStringList{"OK"});
    } else {
      // Describe sorts the button texts, so No comes first. Yes is the default for Enter and No
      // takes Escape, which is why Escape leaves the fixed drive unticked.
      EXPECT_EQ(box.buttons, (QStringList{"&No", "&Yes"}));
      EXPECT_EQ(box.default_button, "&Yes");
      EXPECT_EQ(box.escape_button, "&No");
    }
    EXPECT_EQ(fm_view_->cbwrite->isChecked(), c.checked);
    EXPECT_EQ(fm_->cbwrite.Checked, c.checked);
  }
}

// The inner scope destroys the first answerer, so its timer stops before the drive changes and
// only none watches for boxes afterwards.
TEST_F(Windows, ChangingTheDriveUnchecksTheWriteTestSilently) {
  {
    BoxAnswerer yes({test::Key(Qt::Key_Return)});
    QTest::mouseClick(fm_view_->cbwrite, Qt::LeftButton, {}, QPoint(6, 8));
    ASSERT_TRUE(fm_view_->cbwrite->isChecked());
  }
  // With no answers, any box that appeared would be recorded and sent Escape; the test needs none
  // recorded.
  BoxAnswerer none({});
  SelectDrive(2);
  // Thirty milliseconds give the 5 ms poll several turns to catch a box before the check.
  QTest::qWait(30);
  EXPECT_TRUE(none.seen.empty());
  EXPECT_FALSE(fm_view_->cbwrite->isChecked());
  // Combo index 2 shows up as SelectedDrive 3 in the disk access.
  EXPECT_EQ(disk_->SelectedDrive, 3);
}

// The run handler only counts its calls, so a refused run leaves runs at 0, and Run Test must be
// enabled again after the refusal.
TEST_F(Windows, RunTestRefusesADriveWithoutMedium) {
  int runs = 0;
  fm_->RunHandler = [&] {
    ++runs;
    return forms::RunOutcome::Completed;
  };
  SelectDrive(3);
  BoxAnswerer ok({test::Key(Qt::Key_Return)});
  QTest::mouseClick(fm_view_->Button2, Qt::LeftButton);
  ASSERT_EQ(ok.seen.size(), 1u);
  EXPECT_EQ(ok.seen[0].text, "No media in drive, load media, quit Rotamark, and start again.");
  EXPECT_EQ(ok.seen[0].buttons, QStringList{"OK"});
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(fm_view_->Button2->isEnabled());
}

TEST_F(Windows, HiddenOptionsTakeTheKeyboardAndGrowTheWindowOnce) {
  // Both options lie below the visible area yet are reachable by Tab and access letters.
  fm_view_->cbwrite->setFocus();
  QTest::keyClick(fm_view_.get(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), fm_view_->cbSizeCheck);
  QTest::keyClick(fm_view_.get(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), fm_view_->cbOsc);
  // The option's top lies below the window's height, so it is out of sight yet still takes focus.
  EXPECT_GT(fm_view_->cbOsc->y(), fm_view_->height());

  // Alt+O uses the access letter of &Oscilloscope. WaitFor lets the toggle and the resize arrive
  // through the event queue.
  QTest::keyClick(fm_view_.get(), Qt::Key_O, Qt::AltModifier);
  ASSERT_TRUE(WaitFor([&] { return fm_->cbOsc.Checked; }));
  // Ticking the oscilloscope grows the frame to 272 pixels high; unticking it and ticking the size
  // check both leave that height, so the window grows only once.
  EXPECT_TRUE(WaitFor([&] { return fm_view_->frameGeometry().height() == 272; }));
  QTest::keyClick(fm_view_.get(), Qt::Key_O, Qt::AltModifier);
  ASSERT_TRUE(WaitFor([&] { return !fm_->cbOsc.Checked; }));
  EXPECT_EQ(fm_view_->frameGeometry().height(), 272);
  QTest::keyClick(fm_view_.get(), Qt::Key_A, Qt::AltModifier);
  ASSERT_TRUE(WaitFor([&] { return fm_->cbSizeCheck.Checked; }));
  EXPECT_EQ(fm_view_->frameGeometry().height(), 272);
  EXPECT_FALSE(fm_view_->cbOsc->isChecked());
}

// Return on the combo and Enter on the check box each start a run, two in all. Inside the handler
// Pump lets the host sync the views, so the disabled controls can be seen during the run, and they
// must be enabled again once it returns.
TEST_F(Windows, EnterPressesRunTestAndTheRunLocksTheDriveAndOptions) {
  int runs = 0;
  bool locked = false;
  fm_->RunHandler = [&] {
    ++runs;
    host_.Pump();
    locked = !fm_view_->Button2->isEnabled() && !fm_view_->cbdrive->isEnabled() &&
             !fm_view_->cbwrite->isEnabled() && !fm_view_->cbSizeCheck->isEnabled() &&
             !fm_view_->cbOsc->isEnabled();
    return forms::RunOutcome::Completed;
  };
  fm_view_->cbdrive->setFocus();
  QTest::keyClick(fm_view_->cbdrive, Qt::Key_Return);
  fm_view_->cbwrite->setFocus();
  QTest::keyClick(fm_view_->cbwrite, Qt::Key_Enter);
  EXPECT_EQ(runs, 2);
  EXPECT_TRUE(locked);
  EXPECT_TRUE(fm_view_->Button2->isEnabled());
  EXPECT_TRUE(fm_view_->cbdrive->isEnabled());
}

TEST_F(Windows, ResultsButtonIgnoresEnterAndEscapeAndTheWindowStaysOpen) {
  fg_.Visible = true;
  host_.Sync();
  // The results window is 632 by 362 and has no title-bar buttons at all.
  EXPECT_EQ(fg_view_->size(), QSize(632, 362));
  EXPECT_FALSE(fg_view_->windowFlags() &
               (Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint |
                Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
  fg_view_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(fg_view_.get()));
  fg_view_->Button1->setFocus();
  // None of these three keys may set CancelRequested; only the mouse click below does.
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape})
    QTest::keyClick(fg_view_->Button1, key);
  EXPECT_FALSE(fg_.CancelRequested);
  // Closing is refused: the window is still visible after close().
  fg_view_->close();
  EXPECT_TRUE(fg_view_->isVisible());
  QTest::mouseClick(fg_view_->Button1, Qt::LeftButton);
  EXPECT_TRUE(fg_.CancelRequested);
  EXPECT_EQ(fg_view_->Button1->text(), "Cancel");
}

TEST_F(Windows, OkReturnsToTheMainWindow) {
  fm_->Visible = false;
  fg_.Visible = true;
  fg_.Button1.Caption = "&Ok";
  // With the caption &Ok and a ReturnForm set, the button hides the results window and shows the
  // form it returns to.
  fg_.ReturnForm = fm_.get();
  host_.Sync();
  ASSERT_TRUE(fg_view_->isVisible());
  ASSERT_FALSE(fm_view_->isVisible());
  QTest::mouseClick(fg_view_->Button1, Qt::LeftButton);
  EXPECT_TRUE(fm_view_->isVisible());
  EXPECT_FALSE(fg_view_->isVisible());
}

TEST_F(Windows, LinkLabelsReactToThePointer) {
  TMouseOverLabel* one = fm_view_->MouseOverLabel1;
  TMouseOverLabel* two = fm_view_->MouseOverLabel2;
  // The pointer is first put on a spot of the window away from the links, so the move onto the
  // label counts as an entry.
  QTest::mouseMove(fm_view_.get(), QPoint(2, 2));
  QTest::mouseMove(one, one->rect().center());
  // Enter and leave reach the label through the event queue, so the test waits for the underline
  // instead of checking at once.
  ASSERT_TRUE(WaitFor([&] { return one->font().underline(); }));
  EXPECT_EQ(one->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(one->palette().color(QPalette::WindowText), QColor(Qt::blue));
  QTest::mouseMove(two, two->rect().center());
  ASSERT_TRUE(WaitFor([&] { return two->font().underline(); }));
  // Moving onto the second label leaves the first, which loses both its underline and its
  // pointing-hand cursor.
  EXPECT_FALSE(one->font().underline());
  EXPECT_EQ(one->cursor().shape(), Qt::ArrowCursor);

  // The results window's label turns blue only while the pointer is on it; the cursor stays.
  fg_.Visible = true;
  host_.Sync();
  TMouseOverLabel* link = fg_view_->MouseOverLabel1;
  const QColor text = link->palette().color(QPalette::WindowText);
  EXPECT_NE(text, QColor(Qt::blue));
  // (300, 300) lies above the label, whose place starts at (14, 341) and is 13 pixels high, so
  // this move keeps the pointer off it.
  QTest::mouseMove(fg_view_.get(), QPoint(300, 300));
  QTest::mouseMove(link, link->rect().center());
  ASSERT_TRUE(WaitFor([&] { return link->font().underline(); }));
  EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(Qt::blue));
  // Unlike the main window's labels, this one keeps the arrow cursor while the pointer is on it.
  EXPECT_EQ(link->cursor().shape(), Qt::ArrowCursor);
  QTest::mouseMove(fg_view_.get(), QPoint(300, 300));
  ASSERT_TRUE(WaitFor([&] { return !link->font().underline(); }));
  EXPECT_EQ(link->palette().color(QPalette::WindowText), text);
}

// Stands in for the desktop's browser: records the addresses the program asks it to open.
class Browser : public QObject {
  Q_OBJECT

 public:
  // QDesktopServices calls the handler's method by its name, so Open must stay Q_INVOKABLE and
  // take a QUrl. Both web schemes are taken so that no click in the test reaches the desktop's
  // browser.
  Browser() {
    for (const char* scheme : {"http", "https"})
      QDesktopServices::setUrlHandler(scheme, this, "Open");
  }
  // The handlers are removed in the destructor so that none is left pointing at this object once
  // it is gone.
  ~Browser() override {
    for (const char* scheme : {"http", "https"}) QDesktopServices::unsetUrlHandler(scheme);
  }
  Q_INVOKABLE void Open(const QUrl& url) { opened << url.toString(); }
  QStringList opened;
};

TEST_F(Windows, LinkLabelsOpenTheirPagesWhenClicked) {
  Browser browser;
  QTest::mouseMove(fm_view_->MouseOverLabel1, fm_view_->MouseOverLabel1->rect().center());
  QTest::mouseMove(fm_view_->MouseOverLabel2, fm_view_->MouseOverLabel2->rect().center());
  EXPECT_TRUE(browser.opened.isEmpty());  // the pointer alone opens nothing
  QTest::mouseClick(fm_view_->MouseOverLabel1, Qt::LeftButton);
  QTest::mouseClick(fm_view_->MouseOverLabel2, Qt::LeftButton);
  fg_.Visible = true;
  host_.Sync();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(fg_view_.get()));
  QTest::mouseClick(fg_view_->MouseOverLabel1, Qt::LeftButton);
  const QString site = ROTAMARK_HOME_PAGE;
  // The main window's two links carry request, source and version in their query, the second on
  // the mailing-list page; the results window's link opens the bare home page. The order follows
  // the clicks.
  EXPECT_EQ(browser.opened, (QStringList{site + "?request=home&src=rotamark&ver=2.70",
                                         QString(ROTAMARK_MAILLIST_PAGE) +
                                             "?request=MailListSubscribe&src=rotamark&ver=2.70",
                                         site}));
}

TEST(MouseOverLabel, LeaveComesBeforeEnterAndClicksStayPlain) {
  QWidget parent;
  parent.resize(200, 40);
  // Two labels with handlers side by side and a plain one below them. Each handler checks that the
  // sender is its own label and logs a question mark otherwise.
  TMouseOverLabel a(&parent), b(&parent), plain(&parent);
  a.setGeometry(0, 0, 100, 20);
  b.setGeometry(100, 0, 100, 20);
  plain.setGeometry(0, 20, 100, 20);
  QStringList events;
  a.OnEnter = [&](QObject* s) { events << (s == &a ? "enter a" : "?"); };
  a.OnLeave = [&](QObject* s) { events << (s == &a ? "leave a" : "?"); };
  b.OnEnter = [&](QObject* s) { events << (s == &b ? "enter b" : "?"); };
  b.OnLeave = [&](QObject* s) { events << (s == &b ? "leave b" : "?"); };
  int clicks = 0;
  QObject::connect(&a, &TMouseOverLabel::clicked, [&] { ++clicks; });
  parent.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
  QTest::mouseMove(&plain, QPoint(5, 5));  // no handlers: nothing happens
  QTest::qWait(20);
  events.clear();  // whatever showing the window under the pointer reported
  QTest::mouseMove(&a, QPoint(50, 10));
  QTest::mouseMove(&b, QPoint(50, 10));
  QTest::mouseMove(&plain, QPoint(5, 5));
  // Moving across a, b and then plain gives one enter and one leave for each, with a's leave
  // before b's enter.
  ASSERT_TRUE(WaitFor([&] { return events.size() >= 4; }));
  EXPECT_EQ(events, (QStringList{"enter a", "leave a", "enter b", "leave b"}));
  QTest::mouseClick(&a, Qt::LeftButton, {}, QPoint(50, 10));
  EXPECT_EQ(clicks, 1);
}

TEST_F(Windows, ChartMarksAndZoneLabelsComeFromTheModel) {
  // An English locale makes the decimal point a full stop in the marks; the system's locale is set
  // back at the end.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  // With an empty label the mark shows the formatted value, 12.34 as 12.3ms. Series3's mark keeps
  // the label it was given, and the speed chart shows no marks.
  fg_.Series2.Add(12.34, 12.34, "");
  fg_.Series3.Add(65.0, 1.0, "65.0 MB/s");
  fg_.Chart1.BottomAxis.Automatic = false;
  fg_.Chart1.BottomAxis.Minimum = 0;
  fg_.Chart1.BottomAxis.Maximum = 7 * 32;
  // Eight zones 32 apart, x from 0 to 224, which the fixed axis maximum of 7 * 32 puts at the
  // right edge; their labels run from 0.0MB to 56.0MB.
  for (int z = 0; z < 8; ++z) fg_.Series1.Add(z * 32.0, 40.0 + z, std::to_string(z * 8) + ".0MB");
  fg_.Visible = true;
  host_.Sync();
  EXPECT_EQ(fg_view_->Chart2->MarkTexts(), QStringList{"12.3ms"});
  EXPECT_EQ(fg_view_->Chart3->MarkTexts(), QStringList{"65.0 MB/s"});
  EXPECT_TRUE(fg_view_->Chart1->MarkTexts().isEmpty());
  // A burst beyond the axis' end: its mark stays inside the chart and nothing crosses its text.
  fg_.Series3.Clear();
  // 1036.1 lies far past the axis maximum of 200, the case where the mark must still be kept
  // inside the chart.
  fg_.Series3.Add(1036.1, 1.0, "1036.1 MB/s");
  fg_.Chart3.BottomAxis.Maximum = 200;
  host_.Sync();
  QGraphicsSimpleTextItem* mark = nullptr;
  // The mark is found by its text among all of the scene's items.
  for (QGraphicsItem* item : fg_view_->Chart3->Chart()->scene()->items())
    if (auto* t = dynamic_cast<QGraphicsSimpleTextItem*>(item); t && t->text() == "1036.1 MB/s")
      mark = t;
  ASSERT_NE(mark, nullptr);
  const QRectF text = mark->mapRectToScene(mark->boundingRect());
  EXPECT_LE(text.right(), fg_view_->Chart3->Chart()->size().width());
  // Visible line items beside the mark are taken as its arrow. 101 points along each are tested
  // against the text rectangle shrunk by a pixel per side, so touching its edge still passes.
  for (QGraphicsItem* sibling : mark->parentItem()->childItems())
    if (auto* arrow = dynamic_cast<QGraphicsLineItem*>(sibling); arrow && arrow->isVisible()) {
      const QLineF line(arrow->mapToScene(arrow->line().p1()),
                        arrow->mapToScene(arrow->line().p2()));
      for (int step = 0; step <= 100; ++step)
        ASSERT_FALSE(text.adjusted(1, 1, -1, -1).contains(line.pointAt(step / 100.0)))
            << "the arrow crosses the mark";
    }
  // The speed chart's bottom labels come from the series' labels, so they end in MB and start at
  // the first zone's 0.0MB.
  const QStringList labels = fg_view_->Chart1->BottomLabels();
  ASSERT_FALSE(labels.isEmpty());
  EXPECT_EQ(labels.front(), "0.0MB");
  for (const QString& label : labels) EXPECT_TRUE(label.endsWith("MB")) << label.toStdString();
  QLocale::setDefault(QLocale::system());
}

TEST_F(Windows, SpeedLegendSitsBesideThePlotAreaAndHoldsItsEntries) {
  fg_.Visible = true;
  host_.Sync();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(fg_view_.get()));
  QTest::qWait(20);
  const QChart* chart = fg_view_->Chart1->Chart();
  const QLegend* legend = chart->legend();
  ASSERT_TRUE(legend->isVisible());
  // Two entries, Read and Write, while no earlier run is drawn beside them.
  EXPECT_EQ(legend->markers().size(), 2);
  const QRectF box = legend->geometry();
  // Eight percent of the chart's 175-pixel height puts the legend's top at 14, within a pixel.
  EXPECT_NEAR(box.top(), 175 * 0.08, 1);  // 8 percent below the chart's top
  EXPECT_GT(box.left(), chart->plotArea().right());
  // One percent of the 631-pixel width rounds to 6, so the right edge may reach 626, one pixel of
  // tolerance included.
  EXPECT_LE(box.right(), 631 - 6 + 1);  // inside the 1 percent right margin
  // Both entries ("Read", "Write") lie inside the box.
  for (const QGraphicsItem* group : legend->childItems())
    for (const QGraphicsItem* entry : group->childItems()) {
      const QRectF r = entry->mapRectToItem(legend, entry->boundingRect());
      EXPECT_TRUE(legend->rect().contains(r))
          << r.y() << "+" << r.height() << " in " << box.height();
    }
  // Only the speed chart shows a legend.
  EXPECT_FALSE(fg_view_->Chart2->Chart()->legend()->isVisible());
  EXPECT_FALSE(fg_view_->Chart3->Chart()->legend()->isVisible());
}

TEST_F(Windows, OnlyTheBarChartsZoomAndPanWithTheMouse) {
  fg_.Series1.Add(0, 40, "0.0MB");
  fg_.Series1.Add(32, 42, "67.1MB");
  fg_.Series2.Add(12.34, 12.34, "");
  fg_.Series3.Add(30.0, 1.0, "30.0 MB/s");
  fg_.Visible = true;
  host_.Sync();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(fg_view_.get()));

  // Only the access-time and burst charts zoom and pan; each is checked against its own designed
  // range.
  for (ChartBinding* chart : {fg_view_->Chart2, fg_view_->Chart3}) {
    const auto designed = BottomRange(*chart);
    const double width = designed.second - designed.first;
    // Drag down and right over the second quarter: that quarter fills the chart.
    Drag(*chart->View(), Qt::LeftButton, {0.25, 0.0}, {0.5, 1.0});
    auto zoomed = BottomRange(*chart);
    // For a designed range of 0 to 100, the drag from 0.25 to 0.5 of the plot gives 25 to 50, with
    // a tolerance of 2 units.
    EXPECT_NEAR(zoomed.first, designed.first + width / 4, width / 50);
    EXPECT_NEAR(zoomed.second, designed.first + width / 2, width / 50);
    // The right button drags the contents: moving right shows what lies to the left.
    Drag(*chart->View(), Qt::RightButton, {0.5, 0.5}, {0.7, 0.5});
    const auto panned = BottomRange(*chart);
    // Continuing that example, a move of 0.2 of a plot showing 25 units shifts the range by 5, to
    // about 20 to 45: the start drops by more than 1 and the width stays the same.
    EXPECT_LT(panned.first, zoomed.first - width / 100);
    EXPECT_NEAR(panned.second - panned.first, zoomed.second - zoomed.first, width / 100);
    // A sync with nothing new keeps where the user put the axis.
    host_.Sync();
    EXPECT_EQ(BottomRange(*chart), panned);
    // Up and left undoes every zoom.
    Drag(*chart->View(), Qt::LeftButton, {0.6, 0.8}, {0.3, 0.2});
    EXPECT_EQ(BottomRange(*chart), designed);
  }

  // The speed chart's range is the same after both drags, so it neither zooms nor pans.
  const auto speed = BottomRange(*fg_view_->Chart1);
  Drag(*fg_view_->Chart1->View(), Qt::LeftButton, {0.25, 0.0}, {0.5, 1.0});
  Drag(*fg_view_->Chart1->View(), Qt::RightButton, {0.5, 0.5}, {0.7, 0.5});
  EXPECT_EQ(BottomRange(*fg_view_->Chart1), speed);
}

}  // namespace
}  // namespace rm::ui

#include "views_test.moc"
