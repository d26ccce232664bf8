// The profile card's avatar upload (hub and game site), the profile extras
// editor and the account deletion page, against the dev hub and game site.
#include "ProfileTest.h"

#include "base/AppConfig.h"
#include "base/Deployment.h"
#include "economy/CompliancePage.h"
#include "economy/ProfileDialog.h"
#include "economy/ProfileEditDialog.h"
#include "hub/AuthClient.h"
#include "mainwindow/MainWindow.h"
#include "support/LauncherLook.h"
#include "support/TestEnv.h"
#include "voice/GameAvatarCache.h"
#include "widgets/AvatarLabel.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTextDocument>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

QPushButton* button(QWidget* page, const QString& text)
{
    for (QPushButton* b : page->findChildren<QPushButton*>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

// A picture whose middle square is red and whose sides are blue.
QImage framedPicture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::blue);
    const int side = std::min(width, height);
    QPainter(&image).fillRect((width - side) / 2, (height - side) / 2, side, side, Qt::red);
    return image;
}

// 16 bits per channel of noise: its PNG is larger than the server allows.
QImage noise(int side)
{
    QImage image(side, side, QImage::Format_RGBA64);
    QRandomGenerator random(7);
    for (int y = 0; y < side; ++y) {
        auto* line = reinterpret_cast<quint64*>(image.scanLine(y));
        for (int x = 0; x < side; ++x)
            line[x] = random.generate64() | 0xffff000000000000ull;
    }
    return image;
}

} // namespace

class tst_ProfileDialogs : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cropAndEncode();
    void hubUploadRoundTrip();
    void hubUploadRefused();
    void unusablePicture();
    void gameSiteUpload();
    void gameSiteFailures_data();
    void gameSiteFailures();
    void closedDuringUpload();
    void closedWhileThePickerIsOpen();
    void buttonsByHubToken();
    void extrasRoundTrip();
    void extrasLoadGuards();
    void extrasRefused();
    void extrasFieldLimits();
    void deleteAccount();
    void deleteGuards_data();
    void deleteGuards();
    void deleteRefused();
    void deletePromptShowsText();
    void deletionSignsOut();
    void ownGameAvatar();
    void screenshots();

private:
    // The next modal is a yes/no box: answers it with `yes`.
    void answerBox(bool yes);
    // The next modal is the nickname input: types `text`, then OK or Cancel.
    void answerInput(const QString& text, bool ok, QString* prompt = nullptr);
    QString nicknameOf(const QString& token);
    QString writePicture(const QImage& image, const char* format);

    std::unique_ptr<HubWorld> m_hub;
    std::unique_ptr<DevService> m_site;
    std::unique_ptr<AuthClient> m_auth;
    testenv::TempFolder m_files;
    int m_pictures = 0;
};

void tst_ProfileDialogs::initTestCase()
{
    testenv::isolateUserFolders();
    QVERIFY(testui::applyLook());
    m_hub = std::make_unique<HubWorld>();
    QVERIFY2(m_hub->isReady(), qPrintable(m_hub->error()));
    m_site = std::make_unique<DevService>(
        QStringList { u"--areas"_s, u"gamesite"_s, u"--addr"_s, u"gamesite=127.0.0.1:0"_s }, 60000);
    QVERIFY2(m_site->isReady(), qPrintable(m_site->error()));
    Deployment d = Deployment::current();
    d.serviceDomain = m_site->address(u"gamesite"_s);
    QVERIFY(Deployment::overrideForTest(d));
    m_auth = std::make_unique<AuthClient>(m_hub->base());
}

void tst_ProfileDialogs::cleanup()
{
    m_hub->reset();
    m_site->reset();
}

void tst_ProfileDialogs::answerBox(bool yes)
{
    testui::onNextModal(this, [yes](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        QVERIFY(box);
        box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
    });
}

void tst_ProfileDialogs::answerInput(const QString& text, bool ok, QString* prompt)
{
    testui::onNextModal(this, [this, text, ok, prompt](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (box) {
            // The warning first: say yes, then wait for the input dialog.
            box->button(QMessageBox::Yes)->click();
            answerInput(text, ok, prompt);
            return;
        }
        auto* input = qobject_cast<QInputDialog*>(modal);
        QVERIFY(input);
        if (prompt)
            *prompt = input->labelText();
        input->setTextValue(text);
        if (ok)
            input->accept();
        else
            input->reject();
    });
}

QString tst_ProfileDialogs::nicknameOf(const QString& token)
{
    QString nickname;
    bool done = false;
    m_auth->verifyToken(token, [&](bool ok, int, const AuthClient::AuthResult& r, const QString&) {
        nickname = ok ? r.nickname : QString();
        done = true;
    });
    return QTest::qWaitFor([&] { return done; }, kHubWaitMs) ? nickname : QString();
}

QString tst_ProfileDialogs::writePicture(const QImage& image, const char* format)
{
    // No extension: the reader must go by the content.
    const QString path = m_files.file(u"picture%1"_s.arg(++m_pictures));
    if (!image.save(path, format))
        return {};
    return path;
}

// The middle square is cut out and scaled to 192; a noisy picture too big
// as PNG goes as JPEG quality 85.
void tst_ProfileDialogs::cropAndEncode()
{
    const QImage square = ProfileDialog::squareAvatar(framedPicture(1000, 600));
    QCOMPARE(square.size(), QSize(192, 192));
    for (const QPoint p : { QPoint(1, 1), QPoint(190, 190), QPoint(1, 190), QPoint(96, 96) })
        QCOMPARE(square.pixelColor(p), QColor(Qt::red));
    QVERIFY(ProfileDialog::squareAvatar(QImage(31, 500, QImage::Format_RGB32)).isNull());
    QVERIFY(ProfileDialog::squareAvatar(QImage()).isNull());
    QVERIFY(!ProfileDialog::squareAvatar(framedPicture(32, 32)).isNull());

    QByteArray type;
    QByteArray bytes = ProfileDialog::encodeAvatar(square, &type);
    QCOMPARE(type, QByteArray("image/png"));
    QVERIFY(bytes.startsWith("\x89PNG"));
    QVERIFY(ProfileDialog::encodeAvatar(noise(192), &type).size() > 0);
    QBuffer png;
    png.open(QIODevice::WriteOnly);
    QVERIFY(noise(192).save(&png, "PNG") && png.data().size() > 204800);
    bytes = ProfileDialog::encodeAvatar(noise(192), &type);
    QCOMPARE(type, QByteArray("image/jpeg"));
    QVERIFY(bytes.startsWith("\xff\xd8\xff"));
    QVERIFY(bytes.size() <= 204800);
    QCOMPARE(QImage::fromData(bytes).size(), QSize(192, 192));
}

// A hub upload stores the picture where the account's avatar is read back,
// shows it and announces only the profile update.
void tst_ProfileDialogs::hubUploadRoundTrip()
{
    const QString token = m_hub->signUp();
    QVERIFY(!token.isEmpty());
    ProfileDialog dialog(m_auth.get(), token, u"acc"_s, u"昵称"_s, 3, 1001, QPixmap());
    QSignalSpy updated(&dialog, &ProfileDialog::profileUpdated);
    QSignalSpy uploaded(&dialog, &ProfileDialog::avatarUploaded);
    dialog.uploadFile(writePicture(framedPicture(400, 300), "BMP"));
    QPushButton* upload = button(&dialog, u"正在上传…"_s);
    QVERIFY(upload && !upload->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(updated.size(), 1, kHubWaitMs);
    QCOMPARE(updated.at(0).at(0).toString(), u"昵称"_s);
    QCOMPARE(updated.at(0).at(1).toInt(), 3);
    QCOMPARE(uploaded.size(), 0);
    QVERIFY(upload->isEnabled());
    QCOMPARE(upload->text(), u"上传头像"_s);
    QCOMPARE(dialog.findChild<AvatarLabel*>()->customPixmap().size(), QSize(192, 192));
    const QJsonObject sent = m_hub->last(u"/api/auth/avatar"_s, u"POST"_s);
    QCOMPARE(sent.value("headers").toObject().value("content-type").toString(), u"image/png"_s);
    QVERIFY(m_site->received(u"gamesite"_s).isEmpty());

    QByteArray stored;
    bool done = false;
    m_auth->fetchAvatar(token, [&](bool, int, const QByteArray& bytes) {
        stored = bytes;
        done = true;
    });
    QVERIFY(QTest::qWaitFor([&] { return done; }, kHubWaitMs));
    const QImage back = QImage::fromData(stored);
    QCOMPARE(back.size(), QSize(192, 192));
    QCOMPARE(back.pixelColor(5, 5), QColor(Qt::red));
}

void tst_ProfileDialogs::hubUploadRefused()
{
    const QString token = m_hub->signUp();
    ProfileDialog dialog(m_auth.get(), token, u"acc"_s, u"昵称"_s, 3, 1001, QPixmap());
    QSignalSpy updated(&dialog, &ProfileDialog::profileUpdated);
    QVERIFY(m_hub->knob({ { "path", "/api/auth/avatar" }, { "action", "answer" }, { "status", 422 },
        { "body", R"({"detail":"too big"})" }, { "contentType", "application/json" } }));
    dialog.uploadFile(writePicture(framedPicture(64, 64), "PNG"));
    QTRY_COMPARE_WITH_TIMEOUT(
        labelText(&dialog, u"lobbyStatusText"_s), u"图片要在 200KB 以内，换张小一点的"_s, kHubWaitMs);
    QVERIFY(button(&dialog, u"上传头像"_s)->isEnabled());
    QVERIFY(dialog.findChild<AvatarLabel*>()->customPixmap().isNull());
    QCOMPARE(updated.size(), 0);
}

void tst_ProfileDialogs::unusablePicture()
{
    ProfileDialog dialog(m_auth.get(), u"t"_s, u"acc"_s, u"n"_s, 0, 1, QPixmap());
    // The error look comes with an error only: no empty red bar before it.
    auto* line = dialog.findChild<QLabel*>(u"lobbyStatusText"_s);
    QVERIFY(!line->property("err").toBool());
    for (const QString& path :
        { writePicture(QImage(31, 500, QImage::Format_RGB32), "PNG"), m_files.file(u"missing.png"_s) }) {
        dialog.uploadFile(path);
        QCOMPARE(labelText(&dialog, u"lobbyStatusText"_s), u"这张图用不了，换张至少 32×32 的 PNG/JPG"_s);
        QVERIFY(line->property("err").toBool());
        QVERIFY(button(&dialog, u"上传头像"_s)->isEnabled());
    }
    QTest::qWait(200);
    QVERIFY(m_hub->requests(u"/api/auth/avatar"_s).isEmpty());
}

// With a game token the picture goes to the game site with that token, never
// to the hub, and the site serves it back as the account's game avatar.
void tst_ProfileDialogs::gameSiteUpload()
{
    m_site->setState(u"gamesite"_s, { { "game_tokens", QJsonObject { { "game-token-1", "gamer1" } } } });
    ProfileDialog dialog(m_auth.get(), u"hub-token"_s, u"gamer1"_s, u"玩家"_s, 2, 7, QPixmap());
    dialog.setGameUpload(u"game-token-1"_s);
    QStringList order;
    connect(&dialog, &ProfileDialog::avatarUploaded, this,
        [&](const QPixmap& p) { order << u"avatar %1x%2"_s.arg(p.width()).arg(p.height()); });
    connect(&dialog, &ProfileDialog::profileUpdated, this,
        [&](const QString& n, int id) { order << u"profile %1 %2"_s.arg(n).arg(id); });
    dialog.uploadFile(writePicture(framedPicture(300, 500), "JPEG"));
    QTRY_COMPARE_WITH_TIMEOUT(order.size(), 2, kHubWaitMs);
    QCOMPARE(order, (QStringList { u"avatar 192x192"_s, u"profile 玩家 2"_s }));
    QVERIFY(m_hub->requests(u"/api/auth/avatar"_s).isEmpty());

    QJsonObject post;
    for (const QJsonValue& v : m_site->received(u"gamesite"_s)) {
        if (v.toObject().value("method").toString() == u"POST"_s)
            post = v.toObject();
    }
    QCOMPARE(post.value("path").toString(), u"/api/game-avatar"_s);
    QCOMPARE(post.value("headers").toObject().value("authorization").toString(), u"Bearer game-token-1"_s);
    const QByteArray bytes = QByteArray::fromBase64(post.value("bodyBase64").toString().toLatin1());
    const QJsonObject avatars = m_site->state(u"gamesite"_s).value("voice").toObject().value("avatars").toObject();
    QCOMPARE(QByteArray::fromBase64(avatars.value("gamer1").toString().toLatin1()), bytes);
}

void tst_ProfileDialogs::gameSiteFailures_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<int>("knobStatus");
    QTest::addColumn<bool>("dead");
    QTest::addColumn<QString>("status");
    QTest::newRow("too large") << u"gt"_s << 413 << false << u"上传失败（413），请稍后再试"_s;
    QTest::newRow("unknown token") << u"nobody"_s << 0 << false << u"上传失败（401），请稍后再试"_s;
    QTest::newRow("unreachable") << u"gt"_s << 0 << true << u"上传失败（网络），请稍后再试"_s;
}

void tst_ProfileDialogs::gameSiteFailures()
{
    QFETCH(QString, token);
    QFETCH(int, knobStatus);
    QFETCH(bool, dead);
    QFETCH(QString, status);
    m_site->setState(u"gamesite"_s, { { "game_tokens", QJsonObject { { "gt", "gamer2" } } } });
    const Deployment kept = Deployment::current();
    if (dead) {
        Deployment d = kept;
        d.serviceDomain = QUrl(HubWorld::deadBase()).authority();
        QVERIFY(Deployment::overrideForTest(d));
    }
    if (knobStatus)
        m_site->knob({ { "area", "gamesite" }, { "path", "/api/game-avatar" }, { "action", "answer" },
            { "status", knobStatus }, { "body", "{}" } });
    ProfileDialog dialog(m_auth.get(), QString(), u"gamer2"_s, u"n"_s, 0, 1, QPixmap());
    dialog.setGameUpload(token);
    QSignalSpy updated(&dialog, &ProfileDialog::profileUpdated);
    dialog.uploadFile(writePicture(framedPicture(64, 64), "PNG"));
    QTRY_COMPARE_WITH_TIMEOUT(labelText(&dialog, u"lobbyStatusText"_s), status, kHubWaitMs);
    Deployment::overrideForTest(kept);
    QVERIFY(button(&dialog, u"上传头像"_s)->isEnabled());
    QCOMPARE(updated.size(), 0);
    QVERIFY(dialog.findChild<AvatarLabel*>()->customPixmap().isNull());
}

// An answer that comes after the dialog closed changes and emits nothing.
void tst_ProfileDialogs::closedDuringUpload()
{
    const QString token = m_hub->signUp();
    QVERIFY(m_hub->knob({ { "path", "/api/auth/avatar" }, { "action", "delay" }, { "ms", 600 } }));
    int emitted = 0;
    auto* dialog = new ProfileDialog(m_auth.get(), token, u"acc"_s, u"n"_s, 0, 1, QPixmap());
    connect(dialog, &ProfileDialog::profileUpdated, this, [&] { ++emitted; });
    dialog->uploadFile(writePicture(framedPicture(64, 64), "PNG"));
    QVERIFY(waitRequests(*m_hub, u"/api/auth/avatar"_s, 1));
    delete dialog;
    QTest::qWait(1500);
    QCOMPARE(emitted, 0);
}

// The end of the hub sign-in closes the dialog, which is deleted on close as
// the main window makes it, while its picture picker is open: the picker goes
// with the dialog and nothing returns into the dialog afterwards.
void tst_ProfileDialogs::closedWhileThePickerIsOpen()
{
    auto* dialog = new ProfileDialog(m_auth.get(), u"t"_s, u"acc"_s, u"n"_s, 0, 1, QPixmap());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    QPointer<ProfileDialog> alive(dialog);
    QPointer<QWidget> picker;
    bool gone = false;
    testui::onNextModal(this, [&](QWidget* modal) {
        picker = modal;
        alive->close();
        gone = QTest::qWaitFor([&] { return !alive; }, 10000);
        // What the player would do with a picker left over: cancel it.
        if (picker)
            picker->close();
    });
    button(dialog, u"上传头像"_s)->click();
    QTRY_VERIFY(gone);
    QVERIFY(!picker);
}

void tst_ProfileDialogs::buttonsByHubToken()
{
    ProfileDialog without(m_auth.get(), QString(), u"acc"_s, u"n"_s, 0, 1, QPixmap());
    QCOMPARE(without.findChildren<QPushButton*>().size(), 1);
    ProfileDialog with(m_auth.get(), u"t"_s, u"<b>acc</b>"_s, u"n"_s, 0, 1234, QPixmap());
    QSignalSpy wall(&with, &ProfileDialog::giftWallRequested);
    QSignalSpy intimacy(&with, &ProfileDialog::intimacyRequested);
    button(&with, u"收礼墙"_s)->click();
    button(&with, u"亲密度"_s)->click();
    QCOMPARE(wall.size(), 1);
    QCOMPARE(intimacy.size(), 1);
    with.show();
    QVERIFY(QTest::qWaitForWindowExposed(&with));
    // Equal shares of the row, give or take the rounding of the last pixel.
    const int w = button(&with, u"上传头像"_s)->width();
    QVERIFY(w > 60);
    QVERIFY(qAbs(button(&with, u"收礼墙"_s)->width() - w) <= 1);
    QVERIFY(qAbs(button(&with, u"亲密度"_s)->width() - w) <= 1);
    bool plainName = false;
    for (QLabel* label : with.findChildren<QLabel*>()) {
        if (label->text() == u"<b>acc</b>"_s)
            plainName = label->textFormat() == Qt::PlainText;
    }
    QVERIFY(plainName);
}

// What is saved comes back on the next opening.
void tst_ProfileDialogs::extrasRoundTrip()
{
    const QString token = m_hub->signUp();
    {
        ProfileEditDialog dialog(m_auth.get(), token);
        QSignalSpy saved(&dialog, &ProfileEditDialog::extrasSaved);
        QTRY_VERIFY_WITH_TIMEOUT(button(&dialog, u"保存"_s)->isEnabled(), kHubWaitMs);
        QCOMPARE(labelText(&dialog, u"noteDialogLabel"_s), QString());
        auto* date = dialog.findChild<QDateEdit*>();
        QVERIFY(!date->isEnabled());
        dialog.findChild<QComboBox*>()->setCurrentIndex(2);
        dialog.findChild<QCheckBox*>()->setChecked(true);
        QVERIFY(date->isEnabled());
        date->setDate(QDate(1995, 7, 20));
        dialog.findChild<QLineEdit*>()->setText(u" 你好 "_s);
        button(&dialog, u"保存"_s)->click();
        QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 1, kHubWaitMs);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(m_hub->last(u"/api/auth/profile"_s).value("body").toString(),
            uR"({"birthday":"1995-07-20","gender":2,"signature":" 你好 "})"_s);
    }
    ProfileEditDialog again(m_auth.get(), token);
    QTRY_VERIFY_WITH_TIMEOUT(button(&again, u"保存"_s)->isEnabled(), kHubWaitMs);
    QCOMPARE(again.findChild<QComboBox*>()->currentText(), u"女"_s);
    QVERIFY(again.findChild<QCheckBox*>()->isChecked());
    QVERIFY(again.findChild<QDateEdit*>()->isEnabled());
    QCOMPARE(again.findChild<QDateEdit*>()->date(), QDate(1995, 7, 20));
    QCOMPARE(again.findChild<QLineEdit*>()->text(), u" 你好 "_s);

    // Switched off, the birthday goes as "" whatever the field shows.
    again.findChild<QCheckBox*>()->setChecked(false);
    button(&again, u"保存"_s)->click();
    QTRY_COMPARE_WITH_TIMEOUT(again.result(), int(QDialog::Accepted), kHubWaitMs);
    QCOMPARE(QJsonDocument::fromJson(m_hub->last(u"/api/auth/profile"_s).value("body").toString().toUtf8())
                 .object()
                 .value("birthday")
                 .toString(),
        QString());
}

// Saving waits for the stored values, so an early click cannot wipe them;
// a failed load still lets the user save. Odd stored values show the defaults.
void tst_ProfileDialogs::extrasLoadGuards()
{
    const QString token = m_hub->signUp();
    QVERIFY(m_hub->knob({ { "path", "/api/auth/me" }, { "action", "delay" }, { "ms", 700 } }));
    {
        ProfileEditDialog dialog(m_auth.get(), token);
        QVERIFY(!button(&dialog, u"保存"_s)->isEnabled());
        button(&dialog, u"保存"_s)->click();
        QTRY_VERIFY_WITH_TIMEOUT(button(&dialog, u"保存"_s)->isEnabled(), kHubWaitMs);
        QVERIFY(m_hub->requests(u"/api/auth/profile"_s).isEmpty());
    }
    QVERIFY(m_hub->knob({ { "path", "/api/auth/me" }, { "action", "fail" }, { "status", 500 } }));
    {
        ProfileEditDialog dialog(m_auth.get(), token);
        QTRY_VERIFY_WITH_TIMEOUT(button(&dialog, u"保存"_s)->isEnabled(), kHubWaitMs);
        QCOMPARE(labelText(&dialog, u"noteDialogLabel"_s), u"正在读取资料…"_s);
    }
    QVERIFY(m_hub->knob({ { "path", "/api/auth/me" }, { "action", "answer" }, { "status", 200 },
        { "body", R"({"username":"x","gender":3,"birthday":"1995-13-40","signature":7})" },
        { "contentType", "application/json" } }));
    ProfileEditDialog dialog(m_auth.get(), token);
    QTRY_COMPARE_WITH_TIMEOUT(labelText(&dialog, u"noteDialogLabel"_s), QString(), kHubWaitMs);
    QCOMPARE(dialog.findChild<QComboBox*>()->currentIndex(), 0);
    QVERIFY(!dialog.findChild<QCheckBox*>()->isChecked());
    QCOMPARE(dialog.findChild<QDateEdit*>()->date(), QDate(1980, 1, 1));
    QVERIFY(!dialog.findChild<QDateEdit*>()->isEnabled());
}

void tst_ProfileDialogs::extrasRefused()
{
    const QString token = m_hub->signUp();
    ProfileEditDialog dialog(m_auth.get(), token);
    QSignalSpy saved(&dialog, &ProfileEditDialog::extrasSaved);
    QTRY_VERIFY_WITH_TIMEOUT(button(&dialog, u"保存"_s)->isEnabled(), kHubWaitMs);
    QVERIFY(m_hub->knob({ { "path", "/api/auth/profile" }, { "action", "answer" }, { "status", 422 },
        { "body", R"({"detail":"bad"})" }, { "contentType", "application/json" } }));
    dialog.findChild<QLineEdit*>()->setText(u"留着"_s);
    button(&dialog, u"保存"_s)->click();
    QTRY_COMPARE_WITH_TIMEOUT(labelText(&dialog, u"lobbyStatusText"_s), u"生日格式或签名长度不对"_s, kHubWaitMs);
    QCOMPARE(saved.size(), 0);
    QCOMPARE(dialog.findChild<QLineEdit*>()->text(), u"留着"_s);
    // A second press goes through and clears the error.
    button(&dialog, u"保存"_s)->click();
    QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 1, kHubWaitMs);
}

void tst_ProfileDialogs::extrasFieldLimits()
{
    ProfileEditDialog dialog(m_auth.get(), QString());
    auto* signature = dialog.findChild<QLineEdit*>();
    signature->insert(QString(31, u'字'));
    QCOMPARE(signature->text().size(), 30);
    QTest::keyClick(signature, Qt::Key_A);
    QCOMPARE(signature->text().size(), 30);
    auto* date = dialog.findChild<QDateEdit*>();
    QCOMPARE(date->maximumDate(), QDate::currentDate());
    date->setDate(QDate::currentDate().addDays(1));
    QCOMPARE(date->date(), QDate::currentDate());
}

// Yes, then the nickname with blanks around it: the hub forgets the account
// and its token, and the page says so once and stays open.
void tst_ProfileDialogs::deleteAccount()
{
    const QString token = m_hub->signUp();
    const QString nickname = nicknameOf(token);
    QVERIFY(!nickname.isEmpty());
    CompliancePage page(m_auth.get());
    QSignalSpy deleted(&page, &CompliancePage::accountDeleted);
    page.open(token, nickname);
    answerInput(u"  "_s + nickname + u" "_s, true);
    page.doDelete();
    QTRY_COMPARE_WITH_TIMEOUT(deleted.size(), 1, kHubWaitMs);
    QCOMPARE(m_hub->last(u"/api/account/delete"_s).value("body").toString(), u"{\"confirm\":\"%1\"}"_s.arg(nickname));
    QVERIFY(page.isVisible());
    QVERIFY(nicknameOf(token).isEmpty());
    QTest::qWait(200);
    QCOMPARE(deleted.size(), 1);
}

void tst_ProfileDialogs::deleteGuards_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<QString>("typed");
    QTest::newRow("no in the warning") << 0 << QString();
    QTest::newRow("cancelled input") << 1 << u"NICK"_s;
    QTest::newRow("other letter case") << 2 << u"nick"_s;
    QTest::newRow("empty") << 2 << QString();
}

void tst_ProfileDialogs::deleteGuards()
{
    QFETCH(int, step);
    QFETCH(QString, typed);
    CompliancePage page(m_auth.get());
    QSignalSpy deleted(&page, &CompliancePage::accountDeleted);
    page.open(u"token"_s, u"NICK"_s);
    if (step == 0)
        answerBox(false);
    else
        answerInput(typed, step == 2);
    page.doDelete();
    QTest::qWait(300);
    QVERIFY(m_hub->requests(u"/api/account/delete"_s).isEmpty());
    QCOMPARE(deleted.size(), 0);
    QVERIFY(!QApplication::activeModalWidget());
}

void tst_ProfileDialogs::deleteRefused()
{
    const QString token = m_hub->signUp();
    const QString nickname = nicknameOf(token);
    CompliancePage page(m_auth.get());
    QSignalSpy deleted(&page, &CompliancePage::accountDeleted);
    page.open(token, nickname);
    QVERIFY(m_hub->knob({ { "path", "/api/account/delete" }, { "action", "answer" }, { "status", 409 },
        { "body", R"({"detail":"<i>还有未完成的订单</i>"})" }, { "contentType", "application/json" } }));
    QString title;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    // The failure box may open while the test still waits for anything, so
    // its answer is armed before the flow starts, after the two questions.
    testui::onNextModal(this, [&, nickname](QWidget* warning) {
        qobject_cast<QMessageBox*>(warning)->button(QMessageBox::Yes)->click();
        testui::onNextModal(this, [&, nickname](QWidget* modal) {
            auto* input = qobject_cast<QInputDialog*>(modal);
            QVERIFY(input);
            input->setTextValue(nickname);
            input->accept();
            testui::onNextModal(this, [&](QWidget* failure) {
                auto* box = qobject_cast<QMessageBox*>(failure);
                QVERIFY(box);
                title = box->windowTitle();
                text = box->text();
                format = box->textFormat();
                box->accept();
            });
        });
    });
    page.doDelete();
    QTRY_COMPARE_WITH_TIMEOUT(title, u"注销失败"_s, kHubWaitMs);
    QCOMPARE(text, u"<i>还有未完成的订单</i>"_s);
    QCOMPARE(format, Qt::PlainText);
    QCOMPARE(deleted.size(), 0);
    QVERIFY(!nicknameOf(token).isEmpty());
}

void tst_ProfileDialogs::deletePromptShowsText()
{
    CompliancePage page(m_auth.get());
    page.open(u"token"_s, u"<b>A&B</b>"_s);
    QString prompt;
    answerInput(QString(), false, &prompt);
    page.doDelete();
    QTRY_VERIFY(!prompt.isEmpty());
    QCOMPARE(prompt, u"请输入昵称「&lt;b&gt;A&amp;B&lt;/b&gt;」确认注销"_s);
    QTextDocument doc;
    doc.setHtml(prompt);
    QCOMPARE(doc.toPlainText(), u"请输入昵称「<b>A&B</b>」确认注销"_s);

    const QString version = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion(QString());
    CompliancePage bare(m_auth.get());
    QCOMPARE(labelText(&bare, u"socialTitle"_s), u"Kestal俱乐部"_s);
    QCoreApplication::setApplicationVersion(u"2.3.4"_s);
    CompliancePage versioned(m_auth.get());
    QCOMPARE(labelText(&versioned, u"socialTitle"_s), u"Kestal俱乐部 · 版本 2.3.4"_s);
    QCoreApplication::setApplicationVersion(version);
}

// The main window's answer to a deleted account: signed out, and nothing of
// the account left in the stored settings to sign in with or prefill.
void tst_ProfileDialogs::deletionSignsOut()
{
    testenv::TempFolder app;
    QVERIFY(AppConfig::setAppDirForTest(app.path()));
    const QString token = m_hub->signUp();
    const QString nickname = nicknameOf(token);
    {
        AppConfig config = AppConfig::load();
        config.hubBaseUrl = m_hub->base();
        MainWindow window(config);
        AppConfig::saveAuthToken(token);
        AppConfig::saveAuthUsername(u"someone"_s);
        AppConfig::saveAuthRemember(true);
        QVERIFY(!AppConfig::loadAuthToken().isEmpty());
        window.onAuthSucceeded(token, u"someone"_s, nickname, 1, 0, 1001, false);
        QVERIFY(window.isLoggedIn());
        window.openCompliancePage();
        auto* page = window.findChild<CompliancePage*>();
        QVERIFY(page && page->isVisible() && page->isWindow());
        answerInput(nickname, true);
        page->doDelete();
        QTRY_VERIFY_WITH_TIMEOUT(!window.isLoggedIn(), kHubWaitMs);
        QVERIFY(window.currentHubToken().isEmpty());
        QVERIFY(!page->isVisible());
        QSettings settings = testenv::userSettings();
        QVERIFY(AppConfig::loadAuthToken().isEmpty());
        for (const char* key : { "auth/token", "auth/username", "auth/remember" })
            QVERIFY2(!settings.contains(QLatin1String(key)), key);
        for (const QString& key : settings.allKeys())
            QVERIFY2(!settings.value(key).toString().contains(token), qPrintable(key));
    }
    AppConfig::setAppDirForTest(QString());
}

// A game-account entry shows the own game avatar; a new one uploaded from
// the profile card shows at once and replaces what the shared cache holds.
void tst_ProfileDialogs::ownGameAvatar()
{
    testenv::TempFolder app;
    QVERIFY(AppConfig::setAppDirForTest(app.path()));
    QBuffer red;
    red.open(QIODevice::WriteOnly);
    framedPicture(64, 64).save(&red, "PNG");
    m_site->setState(u"gamesite"_s,
        { { "game_tokens", QJsonObject { { "gt3", "gamer3" } } },
            { "voice",
                QJsonObject {
                    { "avatars", QJsonObject { { "gamer3", QString::fromLatin1(red.data().toBase64()) } } } } } });
    {
        AppConfig config = AppConfig::load();
        config.hubBaseUrl = m_hub->base();
        MainWindow window(config);
        window.gameToken = u"gt3"_s;
        qputenv("VANTOR_SHOT_MS", "1");
        QTest::ignoreMessage(QtDebugMsg, "[FileSync] 调试/自证路径, 跳过启动");
        window.enterAsKestal(u"gamer3"_s);
        qunsetenv("VANTOR_SHOT_MS");
        AvatarLabel* avatar = nullptr;
        for (AvatarLabel* a : window.findChildren<AvatarLabel*>()) {
            if (a->width() == 72)
                avatar = a;
        }
        QVERIFY(avatar);
        QTRY_VERIFY_WITH_TIMEOUT(!avatar->customPixmap().isNull(), kHubWaitMs);
        QCOMPARE(avatar->customPixmap().toImage().pixelColor(32, 32), QColor(Qt::red));

        window.show();
        QTest::mouseClick(avatar, Qt::LeftButton);
        auto* dialog = window.findChild<ProfileDialog*>();
        QVERIFY(dialog && dialog->isVisible());
        QCOMPARE(dialog->findChildren<QPushButton*>().size(), 1);
        QImage blue(100, 100, QImage::Format_RGB32);
        blue.fill(Qt::blue);
        dialog->uploadFile(writePicture(blue, "PNG"));
        QTRY_COMPARE_WITH_TIMEOUT(avatar->customPixmap().toImage().pixelColor(32, 32), QColor(Qt::blue), kHubWaitMs);
        QCOMPARE(voiceAvatars()->peek(u"gamer3"_s).toImage().pixelColor(5, 5), QColor(Qt::blue));
        QTRY_COMPARE_WITH_TIMEOUT(
            QImage(GameAvatarCache::diskPath(u"gamer3"_s)).pixelColor(5, 5), QColor(Qt::blue), kHubWaitMs);
    }
    AppConfig::setAppDirForTest(QString());
}

void tst_ProfileDialogs::screenshots()
{
    const QString dir = qEnvironmentVariable("KESTAL_SHOT_DIR");
    if (dir.isEmpty())
        QSKIP("KESTAL_SHOT_DIR names where screenshots go");
    const QString token = m_hub->signUp();
    QPixmap picture = QPixmap::fromImage(framedPicture(192, 192));
    ProfileDialog profile(m_auth.get(), token, u"player_account_long_name"_s, u"夜猫子玩家"_s, 3, 100234, picture);
    profile.show();
    QVERIFY(QTest::qWaitForWindowExposed(&profile));
    QVERIFY(profile.grab().save(dir + u"/profiledialog.png"_s));
    ProfileEditDialog edit(m_auth.get(), token);
    edit.show();
    QTRY_VERIFY_WITH_TIMEOUT(button(&edit, u"保存"_s)->isEnabled(), kHubWaitMs);
    QVERIFY(edit.grab().save(dir + u"/profileedit.png"_s));
    CompliancePage terms(m_auth.get());
    terms.open(token, u"n"_s);
    QVERIFY(QTest::qWaitForWindowExposed(&terms));
    QVERIFY(terms.grab().save(dir + u"/compliance.png"_s));
}

QTEST_MAIN(tst_ProfileDialogs)
#include "tst_profiledialogs.moc"
