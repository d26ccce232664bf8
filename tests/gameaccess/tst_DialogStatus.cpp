// The status row of both game-account dialogs shows every fixed text whole
// (the row grows), cuts only what would outgrow it, and never reads a server
// text as markup.
#include "gameaccess/AccountDialog.h"
#include "gameaccess/GateDialog.h"

#include "DialogProbe.h"
#include "support/TestEnv.h"
#include "support/LauncherLook.h"

#include <QFrame>
#include <QStackedWidget>
#include <QStyle>
#include <QTest>
#include <QTextLayout>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

std::unique_ptr<QDialog> makeDialog(const QString& which)
{
    if (which == u"gate"_s)
        return std::make_unique<GateDialog>();
    return std::make_unique<AccountDialog>(u"demo"_s);
}

// What setStatus does, on the dialog's own label.
void showStatus(QWidget* dialog, const QString& text, bool error)
{
    QLabel* label = probe::status(dialog);
    FramelessDialog::setStatusText(label, text);
    label->setProperty("err", error);
    label->style()->unpolish(label);
    label->style()->polish(label);
    // Let the row grow and the text settle at its real width.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
}

// Lines the label's text takes at its width, its own line ends counted.
int linesOf(const QLabel* label)
{
    int lines = 0;
    const QStringList paragraphs = label->text().split(QLatin1Char('\n'));
    for (const QString& paragraph : paragraphs) {
        QTextLayout layout(paragraph, label->font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(label->contentsRect().width());
            ++lines;
        }
        layout.endLayout();
    }
    return lines;
}

QRect inDialog(QWidget* w, QWidget* dialog)
{
    return QRect(w->mapTo(dialog, QPoint(0, 0)), w->size());
}

// The label has room for all its lines, and the row sits inside the panel
// below the pages without covering them, the panel inside the window.
void checkFits(QWidget* dialog)
{
    QLabel* label = probe::status(dialog);
    QVERIFY(label->isVisible());
    QVERIFY2(label->height() >= label->heightForWidth(label->width()),
        qPrintable(u"%1 px for %2 px of text"_s.arg(label->height()).arg(label->heightForWidth(label->width()))));
    auto* panel = dialog->findChild<QFrame*>(u"panel"_s);
    auto* pages = dialog->findChild<QStackedWidget*>();
    const QRect row = inDialog(label->parentWidget(), dialog);
    QVERIFY(QRect(QPoint(0, 0), dialog->size()).contains(inDialog(panel, dialog)));
    QVERIFY(inDialog(panel, dialog).contains(row));
    QVERIFY2(row.top() >= inDialog(pages, dialog).bottom(), "the status row covers the pages");
    QVERIFY(row.contains(inDialog(label, dialog)));
}

} // namespace

class tst_DialogStatus : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init() { probe::store().clear(); }
    void fixedTextsShowWhole_data();
    void fixedTextsShowWhole();
    void longServerTextIsCutWithTooltip_data();
    void longServerTextIsCutWithTooltip();
};

void tst_DialogStatus::initTestCase()
{
    testenv::isolateUserFolders();
    // Nothing here may reach a server; a dead port makes sure of it.
    probe::pointGameSiteAt(u"127.0.0.1:%1"_s.arg(probe::deadPort()));
    QVERIFY(testui::applyLook());
}

void tst_DialogStatus::fixedTextsShowWhole_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("error");

    // The longest texts each dialog shows by itself, the automatic login's
    // failure with the longest client message in it.
    const QString gate[] = { u"自动登录失败：连接服务器失败，请检查网络（请手动登录）"_s,
        u"自动登录失败：服务器返回了异常数据，请稍后再试（请手动登录）"_s, u"密码暂不能安全保存，本次不启用自动登录"_s,
        u"验证码已发送，请到QQ邮箱查收（含垃圾箱）"_s, u"注册成功！密码已填好，直接点登录"_s };
    for (const QString& text : gate)
        QTest::addRow("gate: %s", qPrintable(text)) << u"gate"_s << text << text.startsWith(u"自动"_s);
    const QString account[] = { u"请完整填写（账号3-16位，两次密码一致，QQ邮箱+验证码）"_s,
        u"验证码已发送，请到QQ邮箱查收（含垃圾箱）"_s, u"请填QQ邮箱、验证码和至少6位新密码"_s,
        u"注册成功！可在退出登录后用新账号登录"_s, u"服务器返回了异常数据，请稍后再试"_s };
    for (const QString& text : account)
        QTest::addRow("account: %s", qPrintable(text)) << u"account"_s << text << text.startsWith(u"请"_s);
}

void tst_DialogStatus::fixedTextsShowWhole()
{
    QFETCH(QString, dialog);
    QFETCH(QString, text);
    QFETCH(bool, error);
    auto d = makeDialog(dialog);
    d->show();
    QVERIFY(QTest::qWaitForWindowExposed(d.get()));
    showStatus(d.get(), text, error);

    QLabel* label = probe::status(d.get());
    QCOMPARE(label->text(), text);
    QVERIFY(label->toolTip().isEmpty());
    checkFits(d.get());
}

void tst_DialogStatus::longServerTextIsCutWithTooltip_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::newRow("gate") << u"gate"_s;
    QTest::newRow("account") << u"account"_s;
}

void tst_DialogStatus::longServerTextIsCutWithTooltip()
{
    QFETCH(QString, dialog);
    auto d = makeDialog(dialog);
    d->show();
    QVERIFY(QTest::qWaitForWindowExposed(d.get()));
    // A refusal's "detail" of any length, markup included.
    QString detail;
    for (int i = 1; i <= 12; ++i)
        detail += u"第%1项：<b>账号</b>状态异常，请联系客服处理。"_s.arg(i);
    showStatus(d.get(), detail, true);

    QLabel* label = probe::status(d.get());
    QCOMPARE(testui::shownToolTip(label->toolTip()), detail);
    QVERIFY(label->text().endsWith(u"…"_s));
    QVERIFY(label->text().startsWith(u"第1项：<b>账号</b>"_s));
    QVERIFY(linesOf(label) <= FramelessDialog::kStatusMaxLines);
    QCOMPARE(label->textFormat(), Qt::PlainText);
    checkFits(d.get());
    probe::shoot(d.get(), u"status_long_%1"_s.arg(dialog));

    // A short text afterwards shows whole again, without the tool tip.
    showStatus(d.get(), u"正在提交…"_s, false);
    QCOMPARE(label->text(), u"正在提交…"_s);
    QVERIFY(label->toolTip().isEmpty());
}

QTEST_MAIN(tst_DialogStatus)
#include "tst_DialogStatus.moc"
