// Times ChatView::appendItems of 20 mixed-length messages into a view that
// already holds 500 rows, and a resize of that view; prints the median and
// worst of each over the runs.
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
    return 0;
}
