// kestal.secfg as the service builds it, against a file laid out by hand.
#include "SecfgBuilder.h"

#include <QtTest>

namespace {

// A table whose bytes are easy to follow: 0x20, 0x21, ..., 0x3f.
QByteArray table()
{
    QByteArray t;
    for (int i = 0; i < 32; ++i)
        t.append(char(0x20 + i));
    return t;
}

} // namespace

class TestSecfgBuilder : public QObject {
    Q_OBJECT
private slots:
    void handBuiltFile();
    void limits_data();
    void limits();
};

void TestSecfgBuilder::handBuiltFile()
{
    const QByteArray expected = QByteArray::fromHex(
        // magic "KSSC", version 1, count 2
        "4b535343"
        "0100"
        "0200"
        // "hmac_key" (8 bytes) scrambled, value length 6, "secret" scrambled
        "08"
        "484c43407b4e435e"
        "0600"
        "534441514151"
        // "gme_appid" (9 bytes), value length 36; byte 32 of the value wraps to table byte 0
        "09"
        "474c477c4555564e4c"
        "2400"
        "101010101010101010104b494f494b4957595b595f595b5957494b494f494b49"
        "57595b59"
        // first 16 bytes of SHA-256 over everything above
        "1bf45278f211feca91b49aaca6a4ebeb");

    const QByteArray built = SecfgBuilder::build(
        { { QStringLiteral("hmac_key"), QStringLiteral("secret") },
            { QStringLiteral("gme_appid"), QStringLiteral("0123456789abcdefghijklmnopqrstuvwxyz") } },
        table());
    QCOMPARE(built.toHex(), expected.toHex());
    // Scrambling is its own inverse.
    QCOMPARE(SecfgBuilder::scramble(SecfgBuilder::scramble("secret", table()), table()), QByteArray("secret"));
}

void TestSecfgBuilder::limits_data()
{
    QTest::addColumn<int>("entries");
    QTest::addColumn<int>("nameBytes");
    QTest::addColumn<int>("valueBytes");
    QTest::addColumn<int>("tableBytes");
    QTest::addColumn<bool>("built");

    QTest::newRow("smallest") << 1 << 1 << 1 << 32 << true;
    QTest::newRow("largest") << 16 << 32 << 512 << 32 << true;
    QTest::newRow("no entry") << 0 << 1 << 1 << 32 << false;
    QTest::newRow("17 entries") << 17 << 1 << 1 << 32 << false;
    QTest::newRow("empty name") << 1 << 0 << 1 << 32 << false;
    QTest::newRow("33-byte name") << 1 << 33 << 1 << 32 << false;
    QTest::newRow("empty value") << 1 << 1 << 0 << 32 << false;
    QTest::newRow("513-byte value") << 1 << 1 << 513 << 32 << false;
    QTest::newRow("31-byte table") << 1 << 1 << 1 << 31 << false;
}

void TestSecfgBuilder::limits()
{
    QFETCH(int, entries);
    QFETCH(int, nameBytes);
    QFETCH(int, valueBytes);
    QFETCH(int, tableBytes);
    QFETCH(bool, built);

    QList<QPair<QString, QString>> list;
    for (int i = 0; i < entries; ++i)
        list.append({ QString(nameBytes, QLatin1Char('n')), QString(valueBytes, QLatin1Char('v')) });
    const QByteArray file = SecfgBuilder::build(list, table().left(tableBytes));
    QCOMPARE(!file.isEmpty(), built);
    if (built && entries == 1)
        QCOMPARE(file.size(), 8 + 1 + nameBytes + 2 + valueBytes + 16); // 29 bytes for the smallest
}

QTEST_GUILESS_MAIN(TestSecfgBuilder)
#include "tst_SecfgBuilder.moc"
