// The voice process's line protocol: escaping and the 300-byte cut, member
// keys, the key readers, command lines, and whole-line output.
#include "LineCapture.h"
#include "LineProtocol.h"
#include "VoiceCommand.h"
#include "VoiceOpenId.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <thread>

class TestVoiceLineProtocol : public QObject {
    Q_OBJECT
private slots:
    void escape_data();
    void escape();
    void cutLinesStayValidJson_data();
    void cutLinesStayValidJson();
    void memberKeys_data();
    void memberKeys();
    void openId();
    void getString_data();
    void getString();
    void getBool_data();
    void getBool();
    void commands_data();
    void commands();
    void linesAreWholeUnderConcurrentWriters();
};

static QByteArray bytes(const std::string& s)
{
    return QByteArray(s.data(), qsizetype(s.size()));
}

void TestVoiceLineProtocol::escape_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("plain") << QByteArray("hello") << QByteArray("hello");
    QTest::newRow("specials") << QByteArray("a\tb\nc\rd\"e\\f") << QByteArray("a\\tb\\nc\\rd\\\"e\\\\f");
    QTest::newRow("control dropped") << QByteArray("a\x01"
                                                   "b\x1f"
                                                   "c")
                                     << QByteArray("abc");
    QTest::newRow("utf8 passes") << QByteArray("\xe4\xbd\xa0\xe5\xa5\xbd") << QByteArray("\xe4\xbd\xa0\xe5\xa5\xbd");
    QTest::newRow("high bytes kept") << QByteArray("\x7f\xff") << QByteArray("\x7f\xff");
    QTest::newRow("400 ascii cut to 300") << QByteArray(400, 'x') << QByteArray(300, 'x');
    QTest::newRow("300 ascii kept") << QByteArray(300, 'x') << QByteArray(300, 'x');
    QTest::newRow("2-byte char straddling the cut") << QByteArray(299, 'x') + "\xc3\xa9" << QByteArray(299, 'x');
    QTest::newRow("3-byte char ending at the cut")
        << QByteArray(297, 'x') + "\xe4\xbd\xa0" + "y" << QByteArray(297, 'x');
    QTest::newRow("3-byte char straddling") << QByteArray(298, 'x') + "\xe4\xbd\xa0" << QByteArray(298, 'x');
    QTest::newRow("301 bytes: cut keeps a whole char before")
        << QByteArray(298, 'x') + "\xc3\xa9" + "z" << QByteArray(298, 'x');
    // 299 bytes then an escaped quote: the cut lands between its backslash and the quote.
    QTest::newRow("cut splits an escape") << QByteArray(299, 'x') + "\"" << QByteArray(299, 'x');
    QTest::newRow("cut after whole escapes") << QByteArray(298, 'x') + "\\" + "y" << QByteArray(298, 'x') + "\\\\";
    QTest::newRow("tab escape split") << QByteArray(299, 'x') + "\t" << QByteArray(299, 'x');
}

void TestVoiceLineProtocol::escape()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QCOMPARE(bytes(jsonEscape(input.toStdString())), expected);
}

void TestVoiceLineProtocol::cutLinesStayValidJson_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::newRow("backslashes across the cut") << QByteArray(299, 'a') + QByteArray(10, '\\');
    QTest::newRow("quotes across the cut") << QByteArray(299, 'a') + QByteArray(10, '"');
    QTest::newRow("newlines") << QByteArray(400, '\n');
    QTest::newRow("odd offset") << QByteArray(298, 'a') + QByteArray(10, '\\');
    QTest::newRow("mixed utf8") << QByteArray(150, 'a') + QByteArray(60, '\\')
            + QByteArray("\xe4\xbd\xa0").repeated(60);
}

void TestVoiceLineProtocol::cutLinesStayValidJson()
{
    QFETCH(QByteArray, input);
    LineCapture capture;
    const std::string line = R"({"ev":"log","msg":")" + jsonEscape(input.toStdString()) + R"("})";
    writeLine(line);
    QCOMPARE(capture.lines().size(), size_t(1));
    QJsonParseError error;
    const auto doc = QJsonDocument::fromJson(bytes(capture.lines().front()), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    const QByteArray msg = doc.object().value("msg").toString().toUtf8();
    QVERIFY(input.startsWith(msg));
    QVERIFY(jsonEscape(input.toStdString()).size() <= 300);
}

void TestVoiceLineProtocol::memberKeys_data()
{
    QTest::addColumn<QByteArray>("identity");
    QTest::addColumn<bool>("hashIds");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("digits outside qzvv_") << QByteArray("12345") << false << QByteArray("12345");
    QTest::newRow("digits in qzvv_") << QByteArray("abc") << true << QByteArray("34182637873");
    QTest::newRow("hashed digits") << QByteArray("12345") << true << bytes(voiceOpenId("12345"));
    QTest::newRow("empty counts as digits") << QByteArray("") << false << QByteArray("");
    QTest::newRow("quote escaped") << QByteArray("a\"b") << false << QByteArray("a\\\"b");
    QTest::newRow("letters kept") << QByteArray("alice") << false << QByteArray("alice");
}

void TestVoiceLineProtocol::memberKeys()
{
    QFETCH(QByteArray, identity);
    QFETCH(bool, hashIds);
    QFETCH(QByteArray, expected);
    QCOMPARE(bytes(memberKey(identity.toStdString(), hashIds)), expected);
}

void TestVoiceLineProtocol::openId()
{
    QCOMPARE(voiceOpenId("abc"), std::string("34182637873"));
    // The range the derivation promises, over a spread of inputs.
    for (int i = 0; i < 200; ++i) {
        const auto id = std::stoull(voiceOpenId("member-" + std::to_string(i)));
        QVERIFY(id >= 10000 && id <= 1000000009998ULL);
    }
}

void TestVoiceLineProtocol::getString_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QByteArray>("value");
    QTest::newRow("compact") << QByteArray(R"({"cmd":"exit"})") << QByteArray("cmd") << true << QByteArray("exit");
    QTest::newRow("blanks around colon") << QByteArray(R"({"cmd" :	 "exit"})") << QByteArray("cmd") << true
                                         << QByteArray("exit");
    QTest::newRow("missing key") << QByteArray(R"({"x":"y"})") << QByteArray("cmd") << false << QByteArray();
    QTest::newRow("not a string") << QByteArray(R"({"cmd":1})") << QByteArray("cmd") << false << QByteArray();
    QTest::newRow("no colon") << QByteArray(R"({"cmd"})") << QByteArray("cmd") << false << QByteArray();
    QTest::newRow("escapes") << QByteArray(R"({"t":"a\"b\\c\/d\ne\tf\rg\u0041"})") << QByteArray("t") << true
                             << QByteArray("a\"b\\c/d\ne\tfrgu0041");
    QTest::newRow("missing close quote") << QByteArray(R"({"t":"abc)") << QByteArray("t") << true << QByteArray("abc");
    QTest::newRow("trailing backslash") << QByteArray(R"({"t":"ab\)") << QByteArray("t") << true << QByteArray("ab\\");
    QTest::newRow("first occurrence, even inside a value")
        << QByteArray(R"({"a":"token","b":"x","token":"y"})") << QByteArray("token") << true << QByteArray("x");
    QTest::newRow("empty value") << QByteArray(R"({"t":""})") << QByteArray("t") << true << QByteArray("");
    QTest::newRow("utf8 value") << QByteArray("{\"t\":\"\xe4\xbd\xa0\"}") << QByteArray("t") << true
                                << QByteArray("\xe4\xbd\xa0");
}

void TestVoiceLineProtocol::getString()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, key);
    QFETCH(bool, found);
    QFETCH(QByteArray, value);
    std::string out = "untouched";
    QCOMPARE(jsonGetString(line.toStdString(), key.toStdString(), out), found);
    QCOMPARE(bytes(out), found ? value : QByteArray("untouched"));
}

void TestVoiceLineProtocol::getBool_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("found");
    QTest::addColumn<bool>("value");
    QTest::newRow("true") << QByteArray(R"({"on":true})") << true << true;
    QTest::newRow("false") << QByteArray(R"({"on":false})") << true << false;
    QTest::newRow("prefix only") << QByteArray(R"({"on":trueish})") << true << true;
    QTest::newRow("quoted is not a boolean") << QByteArray(R"({"on":"true"})") << false << false;
    QTest::newRow("number") << QByteArray(R"({"on":1})") << false << false;
    QTest::newRow("missing") << QByteArray(R"({"x":true})") << false << false;
    QTest::newRow("blanks") << QByteArray(R"({"on" : true})") << true << true;
}

void TestVoiceLineProtocol::getBool()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, found);
    QFETCH(bool, value);
    for (const bool start : { false, true }) {
        bool out = start;
        QCOMPARE(jsonGetBool(line.toStdString(), "on", out), found);
        QCOMPARE(out, found ? value : start);
    }
}

void TestVoiceLineProtocol::commands_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("kind"); // -1: ignored
    QTest::addColumn<bool>("on");
    QTest::addColumn<QByteArray>("room");
    QTest::addColumn<QByteArray>("token");
    using K = VoiceCommand::Kind;
    QTest::newRow("enter") << QByteArray(R"({"cmd":"enter","room":"qzvv_1","token":"eyJ.a.b"})") << int(K::Enter)
                           << false << QByteArray("qzvv_1") << QByteArray("eyJ.a.b");
    QTest::newRow("enter empty token") << QByteArray(R"({"cmd":"enter","room":"r1","token":""})") << int(K::BadEnter)
                                       << false << QByteArray() << QByteArray();
    QTest::newRow("enter no room") << QByteArray(R"({"cmd":"enter","token":"t"})") << int(K::BadEnter) << false
                                   << QByteArray() << QByteArray();
    QTest::newRow("exit with blanks") << QByteArray(R"({"cmd" : "exit"})") << int(K::Exit) << false << QByteArray()
                                      << QByteArray();
    QTest::newRow("mic on") << QByteArray(R"({"cmd":"mic","on":true})") << int(K::Mic) << true << QByteArray()
                            << QByteArray();
    QTest::newRow("mic missing on is off")
        << QByteArray(R"({"cmd":"mic"})") << int(K::Mic) << false << QByteArray() << QByteArray();
    QTest::newRow("mic quoted true is off")
        << QByteArray(R"({"cmd":"mic","on":"true"})") << int(K::Mic) << false << QByteArray() << QByteArray();
    QTest::newRow("speaker off") << QByteArray(R"({"cmd":"speaker","on":false})") << int(K::Speaker) << false
                                 << QByteArray() << QByteArray();
    QTest::newRow("bom and crlf") << QByteArray("\xef\xbb\xbf{\"cmd\":\"mic\",\"on\":true}\r\n") << int(K::Mic) << true
                                  << QByteArray() << QByteArray();
    QTest::newRow("several CRs") << QByteArray("{\"cmd\":\"exit\"}\r\r\n") << int(K::Exit) << false << QByteArray()
                                 << QByteArray();
    QTest::newRow("unknown command") << QByteArray(R"({"cmd":"dance"})") << -1 << false << QByteArray() << QByteArray();
    QTest::newRow("case-sensitive") << QByteArray(R"({"cmd":"EXIT"})") << -1 << false << QByteArray() << QByteArray();
    QTest::newRow("no cmd") << QByteArray(R"({"ev":"exit"})") << -1 << false << QByteArray() << QByteArray();
    QTest::newRow("cmd not text") << QByteArray(R"({"cmd":3})") << -1 << false << QByteArray() << QByteArray();
    QTest::newRow("empty") << QByteArray("\r\n") << -1 << false << QByteArray() << QByteArray();
    QTest::newRow("bare bom") << QByteArray("\xef\xbb\xbf") << -1 << false << QByteArray() << QByteArray();
    QTest::newRow("not json at all") << QByteArray("hello") << -1 << false << QByteArray() << QByteArray();
}

void TestVoiceLineProtocol::commands()
{
    QFETCH(QByteArray, line);
    QFETCH(int, kind);
    QFETCH(bool, on);
    QFETCH(QByteArray, room);
    QFETCH(QByteArray, token);
    const auto command = VoiceCommand::parse(line.toStdString());
    QCOMPARE(command.has_value(), kind >= 0);
    if (!command)
        return;
    QCOMPARE(int(command->kind), kind);
    QCOMPARE(command->on, on);
    if (command->kind == VoiceCommand::Kind::Enter) {
        QCOMPARE(bytes(command->room), room);
        QCOMPARE(bytes(command->token), token);
    }
}

void TestVoiceLineProtocol::linesAreWholeUnderConcurrentWriters()
{
    LineCapture capture;
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([w] {
            const std::string line = R"({"ev":"log","msg":")" + std::string(200, char('a' + w)) + R"("})";
            for (int i = 0; i < 200; ++i)
                writeLine(line);
        });
    }
    for (auto& t : writers)
        t.join();
    const auto lines = capture.lines();
    QCOMPARE(lines.size(), size_t(800));
    for (const auto& line : lines)
        QVERIFY(QJsonDocument::fromJson(bytes(line)).isObject());
    QVERIFY(!outputFailed());
    capture.breakOutput();
    writeLine("{}");
    QVERIFY(outputFailed());
}

QTEST_GUILESS_MAIN(TestVoiceLineProtocol)
#include "tst_voicelineprotocol.moc"
