// The exit question, the About box with its credits, and the help pages opened through the URL
// opener, offscreen.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QPixmap>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include "DLGAbout.h"
#include "DLGClose.h"
#include "ScreenshotTour.h"
#include "ScriptedPrompt.h"
#include "UNTHelp.h"
#include "UNTLanguage.h"
#include "UNTOptions.h"
#include "UNTRegistry.h"

namespace {

using Kind = UserPrompt::Kind;

// Drives the exit question, the About box and the help pages through their widgets, with modal
// dialogs answered by handlers queued beforehand. The exit and help tests share a fixture that
// wipes the current user's SOFTWARE tree before and after a test, so a stored answer cannot leak
// into the next one. The About tests build the dialog directly and read its public widgets,
// picture name and credit labels. The help test swaps the global URL opener for a recorder and
// puts the old one back at its end.
class Registry : public ::testing::Test {
protected:
    void SetUp() override { orvwin::RegDeleteTreeW(orvwin::HKEY_CURRENT_USER, u"SOFTWARE"); }
    void TearDown() override { orvwin::RegDeleteTreeW(orvwin::HKEY_CURRENT_USER, u"SOFTWARE"); }
};

using CloseQuestion = Registry;

TEST_F(CloseQuestion, NoKeepsTheManagerAndAnUntickedBoxAsksNoMore) {
    // Queued before ConfirmExit is called, because the question is modal and the call returns only
    // once the handler has answered it.
    orvtest::Prompts().expectDialog("TCloseDLG", [](QDialog& shown) {
        auto& dialog = static_cast<TQuestionDLG&>(shown);
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("ORV Manager"));
        EXPECT_EQ(dialog.GetQuestion(), GetLanguageString(2003));
        EXPECT_EQ(dialog.CheckBoxSaveQuestion->text(), GetLanguageString(2004));
        QTest::mouseClick(dialog.ButtonNo, Qt::LeftButton);
    });
    EXPECT_FALSE(ConfirmExit(nullptr));
    // The box was not touched and the registry is empty, so this also pins the default: ask on
    // exit.
    EXPECT_TRUE(LoadOptions().AskOnExit);
    orvtest::Prompts().expectDialog("TCloseDLG", [](QDialog& shown) {
        auto& dialog = static_cast<TQuestionDLG&>(shown);
        // The box comes before the button, since Yes closes the dialog and the state of the box is
        // stored with that answer.
        QTest::mouseClick(dialog.CheckBoxSaveQuestion, Qt::LeftButton);
        QTest::mouseClick(dialog.ButtonYes, Qt::LeftButton);
    });
    EXPECT_TRUE(ConfirmExit(nullptr));
    EXPECT_FALSE(LoadOptions().AskOnExit);
    EXPECT_TRUE(ConfirmExit(nullptr));  // asks nothing
}

// The picture shown is the resource of that name, at the screen's ratio.
bool ShowsResource(const TAboutDLG& about, const QString& name) {
    const QPixmap shown = about.LogoImage->pixmap();
    const QString twin = about.devicePixelRatioF() > 1.0 ? QStringLiteral("@2x") : QString();
    const QImage resource(QStringLiteral(":/about/") + name + twin + QStringLiteral(".png"));
    // The null check comes first so that a missing resource cannot match an empty label. Both
    // images go to one format because QImage treats different formats as unequal.
    return !resource.isNull() && shown.devicePixelRatio() == about.devicePixelRatioF() &&
           shown.toImage().convertToFormat(QImage::Format_ARGB32) == resource.convertToFormat(QImage::Format_ARGB32);
}

TEST(AboutBox, ShowsTheProgramsFileVersion) {
    TAboutDLG about(nullptr, QStringLiteral(ORV_MANAGER_PROGRAM));
    ASSERT_TRUE(orvtest::ShowAndWaitForPaint(about));
    EXPECT_EQ(about.size(), QSize(559, 401));
    EXPECT_EQ(about.windowTitle(), QStringLiteral("About ORV Manager"));
    // The box has no close button in its title bar.
    EXPECT_FALSE(about.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(about.MemoVersion->toPlainText(),
              QStringLiteral("iVorn Flowline Junctura ") + QStringLiteral(ORV_MANAGER_FILE_VERSION));
    EXPECT_EQ(about.PictureName(), QStringLiteral("SPLASH"));
    EXPECT_TRUE(ShowsResource(about, QStringLiteral("SPLASH")));
    EXPECT_TRUE(about.MemoVersion->isVisible());
    QTest::mouseClick(about.ButtonOk, Qt::LeftButton);
    EXPECT_EQ(about.result(), QDialog::Accepted);
}

TEST(AboutBox, ALargerFontWidensTheBoxSoThatTheVersionLineAndOkStayWhole) {
    TAboutDLG about(nullptr, QStringLiteral(ORV_MANAGER_PROGRAM));
    QFont large = about.font();
    // QFontInfo gives the size in points even for a font that was set in pixels, where the font's
    // own pointSizeF is -1. The font is set before the box is shown, so the layout has to take it
    // into account by the first paint.
    large.setPointSizeF(QFontInfo(large).pointSizeF() * 3);
    about.setFont(large);
    ASSERT_TRUE(orvtest::ShowAndWaitForPaint(about));
    EXPECT_GT(about.width(), 559);
    EXPECT_GE(about.height(), 401);
    const QFontMetrics metrics(about.MemoVersion->font());
    // The document keeps this margin on both sides of the text. A viewport 300 wide with a margin
    // of 4 leaves 292 for the version line, and a longer line would wrap.
    const int margin = static_cast<int>(about.MemoVersion->document()->documentMargin());
    EXPECT_LE(metrics.horizontalAdvance(about.MemoVersion->toPlainText()),
              about.MemoVersion->viewport()->width() - 2 * margin);
    EXPECT_GE(about.MemoVersion->viewport()->height(), metrics.height());
    const QRect memo = about.MemoVersion->geometry(), ok = about.ButtonOk->geometry();
    EXPECT_TRUE(about.rect().contains(memo));
    EXPECT_TRUE(about.rect().contains(ok));
    EXPECT_FALSE(memo.intersects(ok));
    // A button narrower than its size hint would cut off its caption.
    EXPECT_GE(ok.width(), about.ButtonOk->sizeHint().width());
    EXPECT_EQ(about.LogoImage->size(), about.size());
    // The splash stands whole in the middle, not stretched; its field's colour fills the edges.
    const QImage shown = about.LogoImage->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage splash = QImage(QStringLiteral(":/about/SPLASH.png")).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(shown.size(), about.size());
    // The space left over is split evenly: a box 759 wide with a splash 559 wide gives 100 on the
    // left. The splash starts at the top edge, so the copy below is taken from y 0.
    const int left = (about.width() - splash.width()) / 2;
    EXPECT_EQ(shown.copy(QRect(QPoint(left, 0), splash.size())), splash);
    // One pixel on the far left and one on the far right stand for the filled edges; each must
    // have the colour of the splash's own border in the same row.
    EXPECT_EQ(shown.pixel(0, 10), splash.pixel(0, 10));
    EXPECT_EQ(shown.pixel(about.width() - 1, 10), splash.pixel(splash.width() - 1, 10));
}

// Press and release are sent to the dialog itself with the given keys held, at a point inside the
// box.
void PressWith(TAboutDLG& about, Qt::KeyboardModifiers modifiers) {
    QTest::mousePress(&about, Qt::LeftButton, modifiers, QPoint(200, 200));
    QTest::mouseRelease(&about, Qt::LeftButton, modifiers, QPoint(200, 200));
}

TEST(AboutBox, CtrlShiftAndAPressRollTheCreditsWhichMoveShrinkAndEndOnTheTeam) {
    TAboutDLG about(nullptr, QStringLiteral(ORV_MANAGER_PROGRAM));
    // Two short lines are enough to see a second label follow the first and then the roll come to
    // its end.
    about.SetCreditLines({QStringLiteral("first"), QStringLiteral("second")});
    ASSERT_TRUE(orvtest::ShowAndWaitForPaint(about));
    PressWith(about, Qt::ShiftModifier);  // one of the two keys is not enough
    EXPECT_FALSE(about.CreditsMode());
    PressWith(about, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(about.CreditsMode());
    EXPECT_NEAR(about.windowOpacity(), 200.0 / 255.0, 0.01);
    EXPECT_TRUE(about.CreditsTimer->isActive());
    EXPECT_EQ(about.CreditsTimer->interval(), 30);
    // Asserted rather than expected, as the next line indexes the list.
    ASSERT_EQ(about.CreditLabels().size(), 1u);
    // This pointer is read again while the second label is present, so the first label must
    // outlive the moment the second is added. It is not used after the list has emptied.
    QLabel* first = about.CreditLabels()[0];
    EXPECT_EQ(first->geometry(), QRect(0, 68, 371, 25));
    EXPECT_EQ(first->font().pointSize(), 16);
    EXPECT_EQ(first->text(), QStringLiteral("first"));

    // The timer steps by itself; then the test steps on its own.
    QTRY_VERIFY_WITH_TIMEOUT(first->y() < 68, 5000);
    // With the timer stopped, only the calls below move the label and the step count is exact.
    about.CreditsTimer->stop();
    const int top = first->y();
    const int points = first->font().pointSize();
    int steps = 0;
    // The cap ends the loop if a second label never comes; the size assertion after it then
    // reports the failure.
    while (about.CreditLabels().size() == 1 && steps < 200) {
        about.CreditsStep();
        ++steps;
    }
    ASSERT_EQ(about.CreditLabels().size(), 2u);
    // The second label enters at 68 when the first has risen to 44, which keeps their tops 24
    // pixels apart.
    EXPECT_EQ(first->y(), 44);
    EXPECT_LT(first->font().pointSize(), points);
    EXPECT_LT(first->height(), 25);
    EXPECT_GT(steps, top - 44);  // a tenth of the steps shrank instead of moving
    EXPECT_EQ(about.CreditLabels()[1]->geometry().topLeft(), QPoint(0, 68));
    // The count goes on from the first loop, so 1000 bounds both loops together.
    while (!about.CreditLabels().empty() && steps < 1000) {
        about.CreditsStep();
        ++steps;
    }
    EXPECT_TRUE(about.CreditLabels().empty());
    EXPECT_EQ(about.PictureName(), QStringLiteral("ORVTEAM"));
    EXPECT_TRUE(ShowsResource(about, QStringLiteral("ORVTEAM")));
    EXPECT_FALSE(about.MemoVersion->isVisible());
    // The translucency of the roll ends with it, and the team picture is shown fully opaque.
    EXPECT_DOUBLE_EQ(about.windowOpacity(), 1.0);
    // A press after the end: the version and the splash again, the mode off.
    PressWith(about, {});
    EXPECT_FALSE(about.CreditsMode());
    EXPECT_EQ(about.PictureName(), QStringLiteral("SPLASH"));
    EXPECT_TRUE(about.MemoVersion->isVisible());

    // A press while the credits roll removes them all at once.
    PressWith(about, Qt::ControlModifier | Qt::ShiftModifier);
    // One step puts the roll under way before the press interrupts it.
    about.CreditsStep();
    PressWith(about, {});
    EXPECT_TRUE(about.CreditLabels().empty());
    EXPECT_FALSE(about.CreditsTimer->isActive());
    EXPECT_EQ(about.PictureName(), QStringLiteral("ORVTEAM"));
    PressWith(about, Qt::ControlModifier | Qt::ShiftModifier);
    // Leaving through OK must leave neither the mode nor the timer on.
    QTest::mouseClick(about.ButtonOk, Qt::LeftButton);
    EXPECT_FALSE(about.CreditsMode());
    EXPECT_FALSE(about.CreditsTimer->isActive());
}

using Help = Registry;

TEST_F(Help, F1HandsTheOpenerTheIndexThatTheBuildPutBesideTheProgramAndAMissingOneIsTold) {
    std::vector<QUrl> opened;
    // The recorder holds a reference to the local list, so the previous opener is kept and
    // restored before the list goes out of scope.
    const UrlOpener previous = SetUrlOpener([&](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    const QString index = HelpIndexFile();
    EXPECT_TRUE(index.endsWith(QStringLiteral("/Documentation/ORV_Help/index.html")));
    ASSERT_TRUE(QFile::exists(index)) << index.toStdString();
    ShowHelpTopics();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(index));
    EXPECT_TRUE(opened[0].isLocalFile());
    // Every page the index links is there.
    QFile file(index);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(file.readAll());
    // Group 1 is the text between the quotes: href="start.html" yields start.html, which is then
    // resolved against the folder of the index.
    QRegularExpression link(QStringLiteral("href=\"([^\"]+)\""));
    int links = 0;
    for (const QRegularExpressionMatch& match : link.globalMatch(html)) {
        ++links;
        EXPECT_TRUE(QFile::exists(QFileInfo(index).dir().filePath(match.captured(1)))) << match.captured(1).toStdString();
    }
    // Without a lower bound the loop would also pass on a page in which no link was found.
    EXPECT_GE(links, 5);

    // The install folder names another place, without pages.
    const QString elsewhere = QDir::tempPath() + QStringLiteral("/orv-manager-no-help");
    {
        // The inner scope ends the registry object before the path is looked up again.
        TLocalMachineRegistry machine;
        ASSERT_TRUE(machine.OpenKey(QString::fromUtf16(kORVInstallKey), true));
        machine.WriteString(QStringLiteral("Path"), elsewhere);
    }
    const QString missing = elsewhere + QStringLiteral("/Documentation/ORV_Help/index.html");
    // The installed path wins even though no page exists there; the lookup does not fall back to
    // the program's folder.
    EXPECT_EQ(HelpIndexFile(), missing);
    orvtest::Prompts().expect(Kind::Warning, GetLanguageString(2185) + QStringLiteral("\n\r") + missing);
    ShowHelpTopics();
    // Still the one URL from before: a missing page is reported and not handed to the opener.
    EXPECT_EQ(opened.size(), 1u);
    // The fixture clears the current user's tree only. Left in place, this machine-wide path would
    // send later lookups to the folder without pages.
    orvwin::RegDeleteTreeW(orvwin::HKEY_LOCAL_MACHINE, u"SOFTWARE");
    SetUrlOpener(previous);
}

}  // namespace
