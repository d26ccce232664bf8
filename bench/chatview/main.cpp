// Times ChatView::appendItems of 20 mixed-length messages into a view that
// already holds 500 rows, a resize of that view, and a conversation's first
// fill from a reply of 10,000 messages: cutting it to what the view keeps
// (done on a worker by the direct-message dialog), the window's part (the
// kept messages into an empty shown view, laid out and drawn), and the whole
// reply handed to the view at once; prints the median and worst of each over
// the runs.
#include "social/ChatView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QTextStream>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

QString sample(qint64 seq)
{
    static const QString words = u"今晚八点开局，老规矩五局三胜，地图 de_dust2，谁输谁请奶茶。"_s;
    QString t;
    for (int i = 0; i < 1 + int(seq % 7); ++i)
        t += words;
    return t;
}

QList<SessionClient::RoomChatItem> batch(qint64 from, int count)
{
    QList<SessionClient::RoomChatItem> items;
    for (qint64 s = from; s < from + count; ++s)
        items.append({ s, s % 10 == 0 ? u"system"_s : u"user"_s, u"某人"_s, sample(s), u"20:00"_s, s % 3 == 0 });
    return items;
}

void report(QTextStream& out, const char* what, QList<qint64> ns)
{
    std::sort(ns.begin(), ns.end());
    out << what << ": median " << double(ns[ns.size() / 2]) / 1e6 << " ms, worst " << double(ns.last()) / 1e6
        << " ms over " << ns.size() << " runs\n";
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTextStream out(stdout);
    const QStringList families = QFontDatabase::families();
    out << "CJK font present: " << (families.filter(u"WenQuanYi"_s).isEmpty() ? "no" : "yes") << "\n";

    ChatView view;
    view.resize(700, 500);
    view.show();
    view.appendItems(batch(1, 500));
    QApplication::processEvents();
    qint64 next = 501;
    QList<qint64> appends;
    QList<qint64> resizes;
    QElapsedTimer t;
    for (int run = 0; run < 50; ++run) {
        t.start();
        view.appendItems(batch(next, 20));
        QApplication::processEvents();
        appends.append(t.nsecsElapsed());
        next += 20;
        t.start();
        view.resize(run % 2 ? 700 : 520, 500);
        QApplication::processEvents();
        resizes.append(t.nsecsElapsed());
    }
    report(out, "appendItems(20) into 500 rows", appends);
    report(out, "resize 700 <-> 520", resizes);

    QList<qint64> cuts;
    QList<qint64> keptFills;
    QList<qint64> wholeFills;
    const QList<SessionClient::RoomChatItem> reply = batch(1, 10000);
    for (int run = 0; run < 10; ++run) {
        t.start();
        const QList<SessionClient::RoomChatItem> kept = ChatView::keptOf(reply);
        cuts.append(t.nsecsElapsed());
        for (const bool whole : { false, true }) {
            ChatView fresh;
            fresh.resize(700, 500);
            fresh.show();
            QApplication::processEvents();
            t.start();
            fresh.appendItems(whole ? reply : kept);
            QApplication::processEvents();
            (whole ? wholeFills : keptFills).append(t.nsecsElapsed());
        }
    }
    report(out, "first fill, keptOf(10,000) (on a worker)", cuts);
    report(out, "first fill, the kept 500 into an empty view", keptFills);
    report(out, "first fill, all 10,000 into an empty view", wholeFills);
    return 0;
}
