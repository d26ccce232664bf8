#include "widgets/AuthField.h"

#include <QtTest>

using namespace Qt::StringLiterals;

class TestAuthField : public QObject {
    Q_OBJECT
private slots:
    void username_data();
    void username();
    void nickname_data();
    void nickname();
};

void TestAuthField::username_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");

    QTest::newRow("two letters") << u"ab"_s << true;
    QTest::newRow("20 mixed") << u"Abc_123_xyz_7890_ABC"_s << true;
    QTest::newRow("only underscores and digits") << u"_9"_s << true;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("one letter") << u"a"_s << false;
    QTest::newRow("21 chars") << u"Abc_123_xyz_7890_ABCD"_s << false;
    QTest::newRow("hyphen") << u"ab-cd"_s << false;
    QTest::newRow("chinese") << u"账号名"_s << false;
    QTest::newRow("space") << u"ab cd"_s << false;
    QTest::newRow("full-width letters") << u"ａｂ"_s << false;
    QTest::newRow("latin-1 letter") << u"abé"_s << false;
}

void TestAuthField::username()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);
    QCOMPARE(AuthField::isValidUsername(name), valid);
}

void TestAuthField::nickname_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("allowEmpty");
    QTest::addColumn<bool>("ok");

    QTest::newRow("empty, allowed") << QString() << true << true;
    QTest::newRow("empty, required") << QString() << false << false;
    QTest::newRow("two hanzi") << u"勇者"_s << false << true;
    QTest::newRow("latin, space, digit") << u"abc 1"_s << false << true;
    QTest::newRow("hanzi with space between") << u"勇 者"_s << false << true;
    QTest::newRow("several inner spaces") << u"a   b"_s << false << true;
    QTest::newRow("16 units") << QString(16, u'x') << false << true;
    QTest::newRow("edge of cjk block") << u"\u4e00\u9fff"_s << false << true;
    QTest::newRow("leading space") << u" abc"_s << false << false;
    QTest::newRow("trailing space") << u"abc "_s << false << false;
    QTest::newRow("only spaces, allowEmpty") << u"  "_s << true << false;
    QTest::newRow("one char") << u"勇"_s << false << false;
    QTest::newRow("17 units") << QString(17, u'x') << false << false;
    QTest::newRow("exclamation") << u"勇者!"_s << false << false;
    QTest::newRow("emoji") << u"勇者\U0001F600"_s << false << false;
    QTest::newRow("just outside cjk block") << u"a\u3400"_s << false << false;
    QTest::newRow("full-width punctuation") << u"勇者，"_s << false << false;
    QTest::newRow("tab inside") << u"a\tb"_s << false << false;
}

void TestAuthField::nickname()
{
    QFETCH(QString, name);
    QFETCH(bool, allowEmpty);
    QFETCH(bool, ok);
    const QString error = AuthField::nicknameError(name, allowEmpty);
    if (ok)
        QVERIFY2(error.isEmpty(), qPrintable(error));
    else
        QCOMPARE(error, u"昵称要用2-16个字，不能带表情符号"_s);
}

QTEST_APPLESS_MAIN(TestAuthField)
#include "tst_authfield.moc"
