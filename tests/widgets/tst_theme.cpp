#include "support/LauncherLook.h"
#include "widgets/Theme.h"
#include "widgets/ThemeHome.h"
#include "widgets/ThemeRoom.h"

#include <QtTest>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStyleOptionButton>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <vector>

using namespace Qt::StringLiterals;

namespace {

QStringList g_messages;

void captureMessage(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    // The offscreen platform's own notice says nothing about the sheet.
    if (type != QtDebugMsg && type != QtInfoMsg && !text.contains(u"propagateSizeHints"_s))
        g_messages << text;
}

// Collects the warnings logged while it lives.
class MessageCapture {
public:
    MessageCapture()
    {
        g_messages.clear();
        m_previous = qInstallMessageHandler(captureMessage);
    }
    ~MessageCapture() { qInstallMessageHandler(m_previous); }
    QStringList messages() const { return g_messages; }

private:
    QtMessageHandler m_previous;
};

QString fullSheet()
{
    return Theme::qss() + ThemeRoom::qss() + ThemeHome::qss();
}

const QString kFontUiValue = u"\"Vantor WenKai\",\"Microsoft YaHei\",sans-serif"_s;

// How far `c` lies from `target`, channel by channel.
int distance(QColor c, QColor target)
{
    return std::max(
        { std::abs(c.red() - target.red()), std::abs(c.green() - target.green()), std::abs(c.blue() - target.blue()) });
}

const QColor kGold(0xd9, 0xa9, 0x4a);
const QColor kField(0x0e, 0x10, 0x17);

} // namespace

class TestTheme : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { Theme::g_uiFontFamilyOverride.clear(); }
    void realTableBuildsClean();
    void longerNamesWin();
    void fontOverride();
    void duplicateTokenWarnsOrder();
    void brokenFragment_data();
    void brokenFragment();
    void renderSample();
    void questionBoxIsThemed();
    void checkedBoxShowsATick();
    void plainWidgetsAreDark();
};

void TestTheme::realTableBuildsClean()
{
    MessageCapture capture;
    const QString base = Theme::qss();
    const QString room = ThemeRoom::qss();
    const QString home = ThemeHome::qss();
    QVERIFY2(capture.messages().isEmpty(), qPrintable(capture.messages().join(u'\n')));

    // Every name a template uses is in the table.
    static const QRegularExpression leftover(u"@[A-Za-z_]+"_s);
    for (const QString& sheet : { base, room, home }) {
        const auto m = leftover.match(sheet);
        QVERIFY2(!m.hasMatch(), qPrintable(m.captured(0)));
        QVERIFY(!sheet.isEmpty());
    }

    // Qt itself accepts the sheet: a parse failure is only a warning at polish time.
    const auto polishWarnings = [](const QString& sheet) {
        MessageCapture polish;
        qApp->setStyleSheet(sheet);
        QWidget w;
        auto* l = new QVBoxLayout(&w);
        l->addWidget(new QLabel(u"x"_s));
        l->addWidget(new QPushButton(u"x"_s));
        w.show();
        QCoreApplication::processEvents();
        qApp->setStyleSheet(QString());
        return polish.messages();
    };
    QVERIFY(!polishWarnings(u"QLabel { color: #fff; } QPushButton { color: "_s).isEmpty()); // the probe works
    const QStringList warnings = polishWarnings(fullSheet());
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
}

void TestTheme::longerNamesWin()
{
    const QString sheet = fullSheet();
    // Every gold variant ends up as its own colour, never gold glued to a suffix.
    QVERIFY(sheet.contains(u"#f4cf7a"_s)); // bright
    QVERIFY(sheet.contains(u"#e9bd5e"_s)); // accent
    QVERIFY(sheet.contains(u"rgba(217, 169, 74, 0.18)"_s)); // mist_press
    QVERIFY(sheet.contains(u"#ff6b6b"_s)); // red_text
    QVERIFY(sheet.contains(u"#454c63"_s)); // line_lit
    static const QRegularExpression glued(u"(#[0-9a-fA-F]{3,8}|\\))_[0-9a-zA-Z]"_s);
    const auto m = glued.match(sheet);
    QVERIFY2(!m.hasMatch(), qPrintable(m.captured(0)));
}

void TestTheme::fontOverride()
{
    const QString plainUse = u"font-family: "_s + kFontUiValue + u';';
    const QString roomBefore = ThemeRoom::qss();
    const int baseUses = Theme::qss().count(plainUse);
    const int homeUses = ThemeHome::qss().count(plainUse);
    QVERIFY(baseUses >= 2); // the universal rule and the key field
    QVERIFY(homeUses >= 1);

    Theme::g_uiFontFamilyOverride = u"My Hand"_s;
    const QString overridden = u"font-family: \"My Hand\","_s + kFontUiValue + u';';
    const QString base = Theme::qss();
    const QString home = ThemeHome::qss();
    QVERIFY(base.contains(u"* { "_s + overridden));
    QCOMPARE(base.count(overridden), baseUses);
    QCOMPARE(home.count(overridden), homeUses);
    QVERIFY(!base.contains(plainUse));
    QVERIFY(!home.contains(plainUse));
    // Families that merely list the UI face as a fallback stay as they were.
    QCOMPARE(base.count(u"My Hand"_s), baseUses);
    QCOMPARE(home.count(u"My Hand"_s), homeUses);
    QCOMPARE(ThemeRoom::qss(), roomBefore);
    QVERIFY(!ThemeRoom::qss().contains(u"My Hand"_s));

    Theme::g_uiFontFamilyOverride.clear();
    QVERIFY(!Theme::qss().contains(u"My Hand"_s));
}

void TestTheme::duplicateTokenWarnsOrder()
{
    std::vector<Theme::ThemeToken> tokens(std::begin(Theme::kTokens), std::end(Theme::kTokens));
    tokens.push_back({ QLatin1StringView("@gold"), QLatin1StringView("#000000") });

    MessageCapture capture;
    Theme::detail::build(u"QLabel { color: @gold; }"_s, tokens, { .checks = true });
    QCOMPARE(capture.messages(), QStringList { u"Theme::qss token order violated: '@gold' replaced before '@gold'"_s });

    // The room and home builders never check.
    MessageCapture quiet;
    Theme::detail::build(u"QLabel { color: @gold; }"_s, tokens, {});
    QVERIFY(quiet.messages().isEmpty());
}

void TestTheme::brokenFragment_data()
{
    QTest::addColumn<QString>("tmpl");
    QTest::addColumn<QString>("warning");

    QTest::newRow("unknown gold name") << u"QLabel { color: @gold_shine; }"_s
                                       << u"Theme::qss broken token fragment left in stylesheet: #d9a94a_s"_s;
    QTest::newRow("first of two") << u"QLabel { color: @red_x; background: @gold_y; }"_s
                                  << u"Theme::qss broken token fragment left in stylesheet: #e81123_x"_s;
    QTest::newRow("unknown digit suffix")
        << u"QLabel { color: @line_2; }"_s << u"Theme::qss broken token fragment left in stylesheet: #343a4e_2"_s;
    QTest::newRow("known long name") << u"QLabel { color: @gold_bright; }"_s << QString();
    QTest::newRow("unknown name without prefix") << u"QLabel { color: @nothing; }"_s << QString();
    QTest::newRow("object name with underscore") << u"QLabel#name_x { color: @gold; }"_s << QString();
}

void TestTheme::brokenFragment()
{
    QFETCH(QString, tmpl);
    QFETCH(QString, warning);
    MessageCapture capture;
    const QString out = Theme::detail::build(tmpl, Theme::kTokens, { .checks = true });
    QCOMPARE(capture.messages(), warning.isEmpty() ? QStringList() : QStringList { warning });
    // The sheet is returned either way; an unknown name stays as text.
    QCOMPARE(out.contains(u"@nothing"_s), tmpl.contains(u"@nothing"_s));
}

// Renders a sample of the launcher's widgets with the whole sheet, for a look
// by eye ("theme-sample.png" in the test's working folder).
void TestTheme::renderSample()
{
    QVERIFY(testui::registerLauncherFonts());

    qApp->setStyleSheet(fullSheet());

    QWidget root;
    root.setObjectName(u"sampleRoot"_s);
    root.setStyleSheet(u"QWidget#sampleRoot { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #1a1e2a, "
                       "stop:1 #0d0f16); }"_s);
    root.setAttribute(Qt::WA_StyledBackground);
    // Labels without a colour rule take the palette's text colour, as in the launcher's windows.
    QPalette pal = root.palette();
    pal.setColor(QPalette::WindowText, QColor(0xe8, 0xe6, 0xe3));
    root.setPalette(pal);
    auto* outer = new QVBoxLayout(&root);
    outer->setContentsMargins(0, 0, 0, 12);

    auto* title = new QFrame;
    title->setObjectName(u"titleBar"_s);
    auto* tl = new QHBoxLayout(title);
    auto* logo = new QLabel(u"KESTAL"_s);
    logo->setObjectName(u"logo"_s);
    auto* logoSub = new QLabel(u"艾泽拉斯 · 登录器"_s);
    logoSub->setObjectName(u"logoSub"_s);
    tl->addWidget(logo);
    tl->addWidget(logoSub);
    tl->addStretch();
    for (auto [name, glyph] :
        { std::pair { "btnMin", u'\ue11c' }, { "btnMax", u'\ue167' }, { "btnClose", u'\ue1b2' } }) {
        auto* b = new QToolButton;
        b->setObjectName(QString::fromLatin1(name));
        b->setText(QString(QChar(glyph)));
        tl->addWidget(b);
    }
    outer->addWidget(title);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(18, 8, 18, 0);
    body->setSpacing(10);
    outer->addLayout(body);

    auto* hero = new QLabel(u"巨龙之怒 怀旧服"_s);
    hero->setObjectName(u"heroTitle"_s);
    auto* heroSub = new QLabel(u"一键进入游戏，好友与语音随行"_s);
    heroSub->setObjectName(u"heroSub"_s);
    auto* version = new QLabel(u"v0.1.54 → 0.1.55"_s);
    version->setObjectName(u"version"_s);
    version->setProperty("update", true);
    auto* hairline = new QFrame;
    hairline->setObjectName(u"hairline"_s);
    body->addWidget(hero);
    body->addWidget(heroSub);
    body->addWidget(version);
    body->addWidget(hairline);

    auto* tabs = new QTabWidget;
    tabs->setObjectName(u"navTabs"_s);
    for (const QString& t : { u"首页"_s, u"大厅"_s, u"语音"_s, u"商城"_s })
        tabs->addTab(new QWidget, t);
    tabs->setMaximumHeight(48);
    body->addWidget(tabs);

    auto* row = new QHBoxLayout;
    body->addLayout(row);

    auto* panel = new QFrame;
    panel->setObjectName(u"panel"_s);
    auto* pl = new QVBoxLayout(panel);
    auto* sec = new QLabel(u"账号密码登录"_s);
    sec->setObjectName(u"sectionTitle"_s);
    auto* user = new QLineEdit;
    user->setObjectName(u"authEdit"_s);
    user->setPlaceholderText(u"游戏账号"_s);
    auto* pass = new QLineEdit(u"secret"_s);
    pass->setObjectName(u"authEdit"_s);
    pass->setEchoMode(QLineEdit::Password);
    auto* check = new QCheckBox(u"自动登录"_s);
    check->setObjectName(u"authCheck"_s);
    check->setChecked(true);
    auto* key = new QLineEdit(u"AB12-CD34"_s);
    key->setObjectName(u"keyEdit"_s);
    key->setProperty("filled", true);
    auto* btns = new QHBoxLayout;
    auto* primary = new QPushButton(u"登录"_s);
    primary->setObjectName(u"btnPrimary"_s);
    auto* secondary = new QPushButton(u"注册账号"_s);
    secondary->setObjectName(u"btnSecondary"_s);
    auto* disabled = new QPushButton(u"进入游戏"_s);
    disabled->setObjectName(u"btnPrimary"_s);
    disabled->setEnabled(false);
    btns->addWidget(primary);
    btns->addWidget(secondary);
    btns->addWidget(disabled);
    auto* link = new QPushButton(u"忘记密码？"_s);
    link->setObjectName(u"authLink"_s);
    auto* status = new QLabel(u"昵称要用2-16个字，不能带表情符号"_s);
    status->setObjectName(u"statusLabel"_s);
    status->setProperty("err", true);
    auto* hint = new QLabel(u"提示：密码区分大小写"_s);
    hint->setObjectName(u"hint"_s);
    pl->addWidget(sec);
    pl->addWidget(user);
    pl->addWidget(pass);
    pl->addWidget(key);
    pl->addWidget(check);
    pl->addLayout(btns);
    pl->addWidget(link, 0, Qt::AlignLeft);
    pl->addWidget(status, 0, Qt::AlignLeft);
    pl->addWidget(hint);
    row->addWidget(panel, 3);

    auto* side = new QVBoxLayout;
    auto* filter = new QHBoxLayout;
    auto* filterLabel = new QLabel(u"游戏"_s);
    filterLabel->setObjectName(u"filterLabel"_s);
    auto* combo = new QComboBox;
    combo->setObjectName(u"gameFilter"_s);
    combo->addItems({ u"全部游戏"_s, u"魔兽世界"_s });
    filter->addWidget(filterLabel);
    filter->addWidget(combo, 1);
    side->addLayout(filter);
    auto* list = new QListWidget;
    list->setObjectName(u"sessionList"_s);
    list->addItems({ u"熔火之心 · 40人团"_s, u"黑石深渊 · 5人本"_s, u"战歌峡谷 · 10v10"_s, u"奥特兰克山谷"_s });
    list->setCurrentRow(1);
    side->addWidget(list);
    auto* net = new QLabel(u"● 网络良好 32ms"_s);
    net->setObjectName(u"netInfo"_s);
    side->addWidget(net);
    row->addLayout(side, 2);

    root.resize(900, 640);
    root.show();
    QCoreApplication::processEvents();

    // The sheet's family lists reach the registered faces.
    QCOMPARE(QFontInfo(sec->font()).family(), u"Vantor WenKai"_s);
    QCOMPARE(QFontInfo(hero->font()).family(), u"PangMenZhengDaoBiaoTi"_s);
    QCOMPARE(QFontInfo(primary->font()).family(), u"HarmonyOS Sans SC"_s);
    QCOMPARE(QFontInfo(version->font()).family(), u"JetBrains Mono"_s);
    QCOMPARE(QFontInfo(title->findChild<QToolButton*>(u"btnClose"_s)->font()).family(), u"lucide"_s);
    const QString out = QDir::current().absoluteFilePath(u"theme-sample.png"_s);
    QVERIFY(root.grab().save(out));
    qApp->setStyleSheet(QString());
}

// Question and notice boxes sit over the dark windows: dark themselves, with
// light text and the launcher's buttons, not the platform's light look.
void TestTheme::questionBoxIsThemed()
{
    qApp->setStyleSheet(fullSheet());
    QMessageBox box(
        QMessageBox::Question, u"退出登录"_s, u"确定退出当前账号吗？"_s, QMessageBox::Yes | QMessageBox::No);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    const QImage shot = box.grab().toImage();
    // A corner of the box holds nothing but its background.
    QVERIFY2(distance(shot.pixelColor(3, 3), QColor(0x17, 0x1a, 0x24)) <= 2, qPrintable(shot.pixelColor(3, 3).name()));
    auto* label = box.findChild<QLabel*>(u"qt_msgbox_label"_s);
    QCOMPARE(label->palette().color(QPalette::WindowText), QColor(0xe8, 0xe6, 0xe3));
    QAbstractButton* yes = box.button(QMessageBox::Yes);
    QCOMPARE(yes->palette().color(QPalette::ButtonText), kGold);
    // The button's middle, away from its text, is the dark glass, not a light face.
    const QImage button = yes->grab().toImage();
    QVERIFY(QColor(button.pixel(4, button.height() / 2)).lightness() < 60);
    qApp->setStyleSheet(QString());
}

// The login dialog's two boxes are check boxes: checked, the whole square
// turns gold with a dark tick in it, where a radio-like dot would leave the
// corners dark.
void TestTheme::checkedBoxShowsATick()
{
    qApp->setStyleSheet(fullSheet());
    QWidget holder;
    holder.setStyleSheet(u"QWidget { background: #171a24; }"_s);
    auto* layout = new QHBoxLayout(&holder);
    auto* box = new QCheckBox(u"记住账号"_s, &holder);
    box->setObjectName(u"authCheck"_s);
    layout->addWidget(box);
    holder.show();
    QVERIFY(QTest::qWaitForWindowExposed(&holder));

    QStyleOptionButton option;
    option.initFrom(box);
    const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    QVERIFY(indicator.width() >= 18 && indicator.height() >= 18);
    const auto sample = [&] { return box->grab(indicator).toImage(); };

    box->setChecked(false);
    const QImage off = sample();
    const QPoint corner(3, 3);
    QVERIFY2(distance(off.pixelColor(corner), kField) <= 8, qPrintable(off.pixelColor(corner).name()));

    box->setChecked(true);
    const QImage on = sample();
    QVERIFY2(distance(on.pixelColor(corner), kGold) <= 8, qPrintable(on.pixelColor(corner).name()));
    QVERIFY2(distance(on.pixelColor(on.width() - 4, on.height() - 4), kGold) <= 8, "a corner stays dark");
    // The tick: dark pixels inside the gold square.
    int dark = 0;
    for (int y = 0; y < on.height(); ++y) {
        for (int x = 0; x < on.width(); ++x)
            dark += on.pixelColor(x, y).lightness() < 60 ? 1 : 0;
    }
    QVERIFY2(dark >= 10, qPrintable(QString::number(dark)));
    qApp->setStyleSheet(QString());
}

// Widgets a window leaves unnamed (a dialog with a combo box, a field, a
// list with alternating rows, a button, a progress bar, a tab pane and a
// scroll area) are dark: none shows Fusion's light face over the theme.
void TestTheme::plainWidgetsAreDark()
{
    qApp->setStyleSheet(fullSheet());
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* combo = new QComboBox(&dialog);
    combo->addItem(u"（默认）"_s);
    auto* field = new QLineEdit(&dialog);
    auto* list = new QListWidget(&dialog);
    list->setAlternatingRowColors(true);
    for (int i = 0; i < 4; ++i)
        list->addItem(QString());
    auto* button = new QPushButton(u"刷新清单"_s, &dialog);
    auto* bar = new QProgressBar(&dialog);
    bar->setTextVisible(false);
    bar->setValue(0);
    auto* tabs = new QTabWidget(&dialog);
    tabs->addTab(new QWidget, u"全部"_s);
    auto* scroll = new QScrollArea(&dialog);
    scroll->setWidgetResizable(true);
    scroll->setWidget(new QWidget);
    for (QWidget* w : std::initializer_list<QWidget*> { combo, field, list, button, bar, tabs, scroll })
        layout->addWidget(w);
    dialog.resize(320, 520);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    const QImage shot = dialog.grab().toImage();
    QVERIFY2(distance(shot.pixelColor(3, 3), QColor(0x17, 0x1a, 0x24)) <= 2, qPrintable(shot.pixelColor(3, 3).name()));
    const auto darkAt = [&](QWidget* w, QPoint inside) {
        const QColor c = shot.pixelColor(w->mapTo(&dialog, inside));
        return std::pair { c.lightness() < 60, c.name() };
    };
    // Points away from text: the left padding, the middle of the second
    // (alternate) row, a pane's middle.
    const std::vector<std::pair<QWidget*, QPoint>> probes {
        { combo, QPoint(3, combo->height() / 2) },
        { field, QPoint(3, field->height() / 2) },
        { list, list->visualItemRect(list->item(1)).center() + list->viewport()->pos() },
        { button, QPoint(4, button->height() / 2) },
        { bar, QPoint(bar->width() / 2, bar->height() / 2) },
        { tabs, QPoint(tabs->width() / 2, tabs->height() - 6) },
        { scroll, QPoint(scroll->width() / 2, scroll->height() / 2) },
    };
    for (const auto& [widget, point] : probes) {
        const auto [dark, name] = darkAt(widget, point);
        QVERIFY2(dark, qPrintable(u"%1 shows %2"_s.arg(QString::fromLatin1(widget->metaObject()->className()), name)));
    }
    qApp->setStyleSheet(QString());
}

QTEST_MAIN(TestTheme)
#include "tst_theme.moc"
