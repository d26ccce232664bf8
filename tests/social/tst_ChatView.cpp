// The chat widget: ordering, gaps and duplicates, the row cap, own messages,
// unread counting with the jump chip, the input-method guard, row sizes and
// bubbles, and copying.
#include "social/ChatDelegate.h"
#include "social/ChatModel.h"
#include "social/ChatView.h"
#include "support/LauncherLook.h"
#include "support/TestEnv.h"
#include "support/ThreadCpu.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

using Item = SessionClient::RoomChatItem;

Item msg(qint64 seq, const QString& text = {}, bool mine = false, const QString& kind = u"user"_s)
{
    Item i;
    i.seq = seq;
    i.kind = kind;
    i.name = u"某人"_s;
    i.text = text.isEmpty() ? u"消息%1"_s.arg(seq) : text;
    i.mine = mine;
    return i;
}

QList<Item> run(qint64 from, qint64 to)
{
    QList<Item> items;
    for (qint64 s = from; s <= to; ++s)
        items.append(msg(s));
    return items;
}

// The model as text: "G" for a gap row, the seq for a message row.
QString layout(const ChatModel* m)
{
    QStringList parts;
    for (const ChatModel::Entry& e : m->entries())
        parts.append(e.gap ? u"G"_s : QString::number(e.seq));
    return parts.join(u' ');
}

// A window holding the view, sized so a few dozen rows overflow it.
struct Shown {
    QWidget window;
    ChatView* view;
    Shown()
    {
        auto* l = new QVBoxLayout(&window);
        view = new ChatView(&window);
        l->addWidget(view);
        window.resize(420, 300);
        window.show();
    }
    void scrollUp()
    {
        view->appendItems(run(1, 60));
        QTRY_VERIFY(view->listView()->verticalScrollBar()->maximum() > 200);
        view->listView()->verticalScrollBar()->setValue(0);
    }
};

// The processor time the calling thread has taken, in ms.
} // namespace

class tst_ChatView : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        testenv::isolateUserFolders();
        QVERIFY(testui::useLauncherFonts());
    }

    void ordering_data()
    {
        QTest::addColumn<QList<QList<qint64>>>("batches");
        QTest::addColumn<QString>("rows");
        QTest::addColumn<qint64>("last");
        QTest::newRow("from one") << QList<QList<qint64>> { { 1, 2, 3 } } << u"1 2 3"_s << qint64(3);
        QTest::newRow("start above one") << QList<QList<qint64>> { { 5, 6, 7 } } << u"G 5 6 7"_s << qint64(7);
        QTest::newRow("jump") << QList<QList<qint64>> { { 3 }, { 7 } } << u"G 3 G 7"_s << qint64(7);
        QTest::newRow("repeat") << QList<QList<qint64>> { { 1, 2 }, { 2 }, { 1, 2 } } << u"1 2"_s << qint64(2);
        // A message that arrives after newer ones takes its place, no gap.
        QTest::newRow("late") << QList<QList<qint64>> { { 1, 2, 4 }, { 3 } } << u"1 2 G 3 4"_s << qint64(4);
        QTest::newRow("late twice") << QList<QList<qint64>> { { 1, 4 }, { 3, 2 }, { 2 } } << u"1 G 2 3 4"_s
                                    << qint64(4);
        QTest::newRow("late among new rows")
            << QList<QList<qint64>> { { 1, 2 }, { 5, 3 } } << u"1 2 G 3 5"_s << qint64(5);
        QTest::newRow("late both ways") << QList<QList<qint64>> { { 1, 4 }, { 6, 3, 5, 2 } } << u"1 G 2 3 4 G 5 6"_s
                                        << qint64(6);
        QTest::newRow("backwards") << QList<QList<qint64>> { { 3, 2, 1 } } << u"G 1 2 3"_s << qint64(3);
        // Beyond a 32-bit int: compared and kept as 64-bit.
        QTest::newRow("64-bit") << QList<QList<qint64>> { { 3000000000LL, 3000000001LL }, { 5 } }
                                << u"G 5 3000000000 3000000001"_s << qint64(3000000001LL);
    }

    void ordering()
    {
        QFETCH(QList<QList<qint64>>, batches);
        QFETCH(QString, rows);
        QFETCH(qint64, last);
        ChatView v;
        for (const QList<qint64>& batch : batches) {
            QList<Item> items;
            for (qint64 s : batch)
                items.append(msg(s));
            v.appendItems(items);
        }
        QCOMPARE(layout(v.model()), rows);
        QCOMPARE(v.lastSeq(), last);
    }

    void modelRoles()
    {
        ChatView v;
        v.setGapText(u"缺了几条"_s);
        v.appendItems({ msg(4, u"<b>粗</b> <a href=\"file:///etc/passwd\">链接</a>"_s, true) });
        v.setGapText(u"新的缺口"_s);
        const ChatModel* m = v.model();
        QCOMPARE(m->rowCount(), 2);
        QCOMPARE(m->rowCount(m->index(0)), 0);
        QCOMPARE(m->index(0).data(ChatModel::TextRole).toString(), u"缺了几条"_s);
        QCOMPARE(m->index(0).data(ChatModel::GapRole).toBool(), true);
        QCOMPARE(m->index(0).data(ChatModel::KindRole).toString(), QString());
        // Markup from a player stays the literal text, and nothing but the
        // delegate draws it.
        QCOMPARE(
            m->index(1).data(ChatModel::TextRole).toString(), u"<b>粗</b> <a href=\"file:///etc/passwd\">链接</a>"_s);
        QCOMPARE(m->index(1).data(ChatModel::MineRole).toBool(), true);
        QVERIFY(!m->index(1).data(Qt::DisplayRole).isValid());
        QVERIFY(!m->index(1).data(Qt::DecorationRole).isValid());
        QVERIFY(!m->index(5).data(ChatModel::TextRole).isValid());
    }

    void capAt500()
    {
        ChatView v;
        v.appendItems(run(1, 300));
        v.appendItems(run(301, 600));
        QCOMPARE(v.model()->rowCount(), 500);
        QCOMPARE(v.model()->entries().first().seq, qint64(101));
        QCOMPARE(v.model()->entries().last().seq, qint64(600));
        QCOMPARE(v.lastSeq(), qint64(600));
        // A message trimmed away that comes again is not shown again.
        v.appendItems({ msg(50) });
        QCOMPARE(v.model()->rowCount(), 500);
        QCOMPARE(v.model()->entries().first().seq, qint64(101));
    }

    // Replies far longer than the cap: the newest 500 rows, whatever the
    // order, and nothing older that comes again.
    void longBatches_data()
    {
        QTest::addColumn<QList<QList<qint64>>>("batches"); // {from, to} each, counting down when from > to
        QTest::addColumn<qint64>("first");
        QTest::addColumn<qint64>("last");
        QTest::newRow("10,000 at once") << QList<QList<qint64>> { { 1, 10000 } } << qint64(9501) << qint64(10000);
        QTest::newRow("10,000 backwards") << QList<QList<qint64>> { { 10000, 1 } } << qint64(9501) << qint64(10000);
        QTest::newRow("10,000 not from one")
            << QList<QList<qint64>> { { 5001, 15000 } } << qint64(14501) << qint64(15000);
        QTest::newRow("10,000 after 300")
            << QList<QList<qint64>> { { 1, 300 }, { 301, 10300 } } << qint64(9801) << qint64(10300);
        QTest::newRow("10,000 again") << QList<QList<qint64>> { { 1, 10000 }, { 1, 10000 }, { 10001, 10002 } }
                                      << qint64(9503) << qint64(10002);
        QTest::newRow("older after the newest")
            << QList<QList<qint64>> { { 5001, 10000 }, { 5000, 1 } } << qint64(9501) << qint64(10000);
    }

    void longBatches()
    {
        QFETCH(QList<QList<qint64>>, batches);
        QFETCH(qint64, first);
        QFETCH(qint64, last);
        ChatView v;
        for (const QList<qint64>& batch : batches) {
            QList<Item> items = batch[0] <= batch[1] ? run(batch[0], batch[1]) : run(batch[1], batch[0]);
            if (batch[0] > batch[1])
                std::reverse(items.begin(), items.end());
            v.appendItems(items);
        }
        QStringList expected;
        for (qint64 seq = first; seq <= last; ++seq)
            expected << QString::number(seq);
        QCOMPARE(layout(v.model()), expected.join(u' '));
        QCOMPARE(v.model()->entries().last().text, u"消息%1"_s.arg(last));
        QCOMPARE(v.lastSeq(), last);
    }

    // A long reply cut to what the view keeps shows what the whole reply
    // would have, in an empty view and in one holding rows.
    void keptOfShowsTheSame_data()
    {
        QTest::addColumn<QList<qint64>>("shown");
        QTest::addColumn<QList<qint64>>("reply");
        const auto span = [](qint64 from, qint64 to, qint64 step = 1) {
            QList<qint64> seqs;
            for (qint64 s = from; step > 0 ? s <= to : s >= to; s += step)
                seqs << s;
            return seqs;
        };
        QTest::newRow("short") << QList<qint64>() << span(1, 20);
        QTest::newRow("long") << QList<qint64>() << span(1, 10000);
        QTest::newRow("long with holes") << QList<qint64>() << span(1, 3000, 3);
        QTest::newRow("long backwards") << QList<qint64>() << span(10000, 1, -1);
        QTest::newRow("long, twice over, and no messages")
            << QList<qint64>() << span(1, 2000) + span(1, 2000) + QList<qint64> { 0, -5, 0 };
        QTest::newRow("long after a few") << span(1, 30) << span(1, 10000);
        QTest::newRow("older and newer than shown") << span(5000, 5300) << span(1, 4000) + span(5301, 5400);
        QTest::newRow("a jump past a full view") << span(1, 600) << span(700, 1500) + span(601, 650);
    }

    void keptOfShowsTheSame()
    {
        QFETCH(QList<qint64>, shown);
        QFETCH(QList<qint64>, reply);
        QList<Item> items;
        for (qint64 seq : reply)
            items << msg(seq);
        QList<Item> before;
        for (qint64 seq : shown)
            before << msg(seq);
        ChatView whole;
        ChatView cut;
        whole.appendItems(before);
        cut.appendItems(before);
        whole.appendItems(items);
        const QList<Item> kept = ChatView::keptOf(items);
        // At most the newest 500, each as often as the reply names it.
        QVERIFY(kept.size() <= 2 * ChatModel::kMaxRows);
        cut.appendItems(kept);
        QCOMPARE(layout(cut.model()), layout(whole.model()));
        QCOMPARE(cut.lastSeq(), whole.lastSeq());
    }

    // A first fill is one reset; a poll into a full view one insertion and
    // one removal.
    void fewNotifications()
    {
        ChatView v;
        QSignalSpy resets(v.model(), &QAbstractItemModel::modelReset);
        QSignalSpy inserts(v.model(), &QAbstractItemModel::rowsInserted);
        QSignalSpy removals(v.model(), &QAbstractItemModel::rowsRemoved);
        v.appendItems(run(1, 10000));
        QCOMPARE(resets.size(), 1);
        QCOMPARE(inserts.size(), 0);
        QCOMPARE(removals.size(), 0);
        v.appendItems(run(10001, 10020));
        QCOMPARE(resets.size(), 1);
        QCOMPARE(inserts.size(), 1);
        QCOMPARE(inserts.first().at(1).toInt(), 480);
        QCOMPARE(inserts.first().at(2).toInt(), 499);
        QCOMPARE(removals.size(), 1);
        QCOMPARE(removals.first().at(2).toInt(), 19);
        QCOMPARE(layout(v.model()).section(u' ', 0, 0), u"9521"_s);
    }

    void ownMessages()
    {
        ChatView v;
        v.appendItems(run(1, 3));
        v.input()->setText(u"你好"_s);
        v.onSendOk(3, u"你好"_s); // already came back through polling
        QCOMPARE(v.input()->text(), QString());
        QCOMPARE(layout(v.model()), u"1 2 3"_s);

        v.input()->setText(u"再来"_s);
        v.onSendOk(9, u"再来"_s); // no gap before an own message
        QCOMPARE(layout(v.model()), u"1 2 3 9"_s);
        const ChatModel::Entry own = v.model()->entries().last();
        QVERIFY(own.mine);
        QCOMPARE(own.kind, u"user"_s);
        QCOMPARE(v.lastSeq(), qint64(9));

        // Someone else's messages below the own one still show, in order;
        // the own message coming back is not doubled.
        v.appendItems({ msg(4), msg(5), msg(9, u"再来"_s, true), msg(10) });
        QCOMPARE(layout(v.model()), u"1 2 3 4 5 9 10"_s);

        v.resetForSession();
        QCOMPARE(v.model()->rowCount(), 0);
        QCOMPARE(v.lastSeq(), qint64(0));
        v.appendItems({ msg(1) });
        QCOMPARE(layout(v.model()), u"1"_s);
    }

    void unreadWhileAway()
    {
        Shown s;
        // Another window has the focus.
        QWidget other;
        other.show();
        other.activateWindow();
        QTRY_VERIFY(!s.window.isActiveWindow());
        QSignalSpy unread(s.view, &ChatView::unreadChanged);
        s.scrollUp();
        unread.clear();
        s.view->appendItems(run(61, 63));
        QCOMPARE(unread.size(), 1);
        QCOMPARE(unread.first().first().toInt(), 3);
        QCOMPARE(s.view->unreadCount(), 3);
        QVERIFY(s.view->jumpChip()->isVisible());
        QCOMPARE(s.view->jumpChip()->text(), u"回到最新(3)"_s);

        QList<Item> many;
        for (qint64 seq = 64; seq < 64 + 117; ++seq)
            many.append(msg(seq));
        s.view->appendItems(many);
        QCOMPARE(s.view->unreadCount(), 120);
        QCOMPARE(s.view->jumpChip()->text(), u"回到最新(99+)"_s);

        // Scrolling does not clear the count; showing the view does.
        unread.clear();
        s.view->jumpChip()->click();
        QTRY_VERIFY(!s.view->jumpChip()->isVisible());
        QCOMPARE(s.view->unreadCount(), 120);
        s.view->hide();
        QCOMPARE(unread.size(), 0);
        s.view->show();
        QCOMPARE(unread.size(), 1);
        QCOMPARE(unread.first().first().toInt(), 0);
        s.view->hide();
        s.view->show();
        QCOMPARE(unread.size(), 1);
    }

    void noUnreadWhileWatching()
    {
        Shown s;
        s.window.activateWindow();
        if (!QTest::qWaitForWindowActive(&s.window))
            QSKIP("this platform does not activate windows");
        s.scrollUp();
        QSignalSpy unread(s.view, &ChatView::unreadChanged);
        s.view->appendItems(run(61, 63));
        QCOMPARE(unread.size(), 0);
        QCOMPARE(s.view->unreadCount(), 0);
        QVERIFY(s.view->jumpChip()->isVisible());
        QCOMPARE(s.view->jumpChip()->text(), u"回到最新"_s);
        // At the bottom the view follows new messages.
        s.view->jumpChip()->click();
        s.view->appendItems(run(64, 80));
        QTRY_VERIFY(
            s.view->listView()->verticalScrollBar()->maximum() - s.view->listView()->verticalScrollBar()->value()
            <= 40);
        QVERIFY(!s.view->jumpChip()->isVisible());
    }

    void supported()
    {
        ChatView v;
        v.setPlaceholder(u"给房间里的人说"_s);
        v.setSupported(false);
        QVERIFY(!v.supported);
        QVERIFY(!v.input()->isEnabled());
        QVERIFY(!v.sendButton()->isEnabled());
        QCOMPARE(v.input()->placeholderText(), u"当前版本暂不支持聊天"_s);
        v.setPlaceholder(u"别的"_s);
        v.setSupported(false); // unchanged: nothing happens
        QCOMPARE(v.input()->placeholderText(), u"别的"_s);
        v.setSupported(true);
        QVERIFY(v.input()->isEnabled() && v.sendButton()->isEnabled());
        QCOMPARE(v.input()->placeholderText(), u"说点什么…"_s);
        QVERIFY(v.plusButton()->isHidden());
        v.setPlusVisible(true);
        QVERIFY(!v.plusButton()->isHidden());
        QSignalSpy plus(&v, &ChatView::plusClicked);
        v.plusButton()->click();
        QCOMPARE(plus.size(), 1);
    }

    void inputMethodGuard()
    {
        Shown s;
        QLineEdit* edit = s.view->input();
        QSignalSpy sends(s.view, &ChatView::sendRequested);
        const auto compose = [&](const QString& preedit) {
            QInputMethodEvent e(preedit, {});
            QApplication::sendEvent(edit, &e);
        };
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(sends.size(), 1);
        s.view->sendButton()->click();
        QCOMPARE(sends.size(), 2);

        compose(u"ni"_s);
        QTest::keyClick(edit, Qt::Key_Return); // confirms the composition
        compose(QString());
        QTest::keyClick(edit, Qt::Key_Return); // swallowed once
        QCOMPARE(sends.size(), 2);
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(sends.size(), 3);

        compose(u"ni"_s);
        QTest::keyClick(edit, Qt::Key_Return);
        compose(QString());
        QTest::keyClick(edit, Qt::Key_Escape);
        QTest::keyClick(edit, Qt::Key_Enter);
        QCOMPARE(sends.size(), 4);
        QCOMPARE(s.view->draftText(), QString()); // the owner reads and clears it
    }

    void rowSizes()
    {
        ChatModel model;
        model.addMessage(1, false, u"user"_s, QString(), true);
        model.addMessage(2, false, u"user"_s, QString(2000, u'长'), true);
        model.addMessage(3, false, u"system"_s, u"某人 进来了"_s, true);
        model.addMessage(5, false, u"User"_s, u"大小写不同"_s, true);
        ChatDelegate d;
        QStyleOptionViewItem o;
        o.font = QApplication::font();
        o.font.setPixelSize(16);
        o.rect = QRect(0, 0, 400, 10);
        const QFontMetrics fm(o.font);
        QCOMPARE(d.sizeHint(o, model.index(0)).width(), 400);
        QVERIFY(d.sizeHint(o, model.index(0)).height() >= 36);
        QCOMPARE(d.sizeHint(o, model.index(1)).height(), 10 * fm.lineSpacing() + 24);
        QCOMPARE(d.sizeHint(o, model.index(2)), QSize(400, 22));
        QCOMPARE(d.sizeHint(o, model.index(3)), QSize(400, 22)); // the gap row
        QCOMPARE(d.sizeHint(o, model.index(4)), QSize(400, 22)); // kind is exact
        o.rect = QRect();
        QCOMPARE(d.sizeHint(o, model.index(2)).width(), 420);
    }

    void bubbles()
    {
        ChatModel model;
        model.addMessage(1, false, u"user"_s, QString(), true);
        model.addMessage(2, true, u"user"_s, QString(), true);
        ChatDelegate d;
        QStyleOptionViewItem o;
        o.font = QApplication::font();
        o.rect = QRect(0, 0, 400, 36);
        const auto paint = [&](int row) {
            QImage img(400, 36, QImage::Format_ARGB32);
            img.fill(Qt::black);
            QPainter p(&img);
            d.paint(&p, o, model.index(row));
            return img;
        };
        // An empty message is still a 40-pixel bubble: others' on the left,
        // own on the right, each in its colours.
        const QImage theirs = paint(0);
        QCOMPARE(theirs.pixelColor(30, 18), QColor(43, 46, 58));
        QCOMPARE(theirs.pixelColor(5, 18), QColor(Qt::black));
        QCOMPARE(theirs.pixelColor(55, 18), QColor(Qt::black));
        const QImage mine = paint(1);
        QCOMPARE(mine.pixelColor(369, 18), QColor(58, 48, 24));
        QCOMPARE(mine.pixelColor(344, 18), QColor(Qt::black));
        QCOMPARE(mine.pixelColor(395, 18), QColor(Qt::black));
    }

    // A message of a million characters costs what its ten lines cost: the
    // row's size and its paint lay out no more than a bubble can show.
    void longMessagesCostWhatTheyShow_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("lines");
        const int n = 1000000;
        // A word is never broken: it stays on its one line.
        QTest::newRow("one word") << QString(n, u'x') << 1;
        QTest::newRow("words") << u"ab cd "_s.repeated(n / 6) << 10;
        QTest::newRow("lines") << u"line\n"_s.repeated(n / 5) << 10;
        QTest::newRow("Chinese") << QString(n, u'长') << 10;
        QTest::newRow("astral") << u"\U0001F600"_s.repeated(n / 2) << 10;
    }

    void longMessagesCostWhatTheyShow()
    {
#if !defined(Q_OS_LINUX)
        QSKIP("the thread's own processor time is read on Linux");
#else
        QFETCH(QString, text);
        QFETCH(int, lines);
        ChatModel model;
        model.addMessage(1, false, u"user"_s, text, true);
        ChatDelegate d;
        QStyleOptionViewItem o;
        o.font = QApplication::font();
        o.font.setPixelSize(16);
        o.rect = QRect(0, 0, 400, 10);
        const QFontMetrics fm(o.font);
        const double before = threadcpu::ms();
        const QSize size = d.sizeHint(o, model.index(0));
        o.rect = QRect(QPoint(0, 0), size);
        QImage img(size, QImage::Format_ARGB32);
        img.fill(Qt::black);
        QPainter p(&img);
        d.paint(&p, o, model.index(0));
        const double spent = threadcpu::ms() - before;
        QVERIFY2(threadcpu::within(spent, 200), qPrintable(u"%1 ms"_s.arg(spent)));
        QCOMPARE(size.height(), std::max(lines * fm.lineSpacing() + 24, 36));
#endif
    }

    void copying()
    {
        Shown s;
        s.window.activateWindow();
        if (!QTest::qWaitForWindowActive(&s.window))
            QSKIP("this platform does not activate windows");
        s.view->appendItems({ msg(1, u"<i>抄我</i>"_s), msg(3) });
        QListView* list = s.view->listView();
        list->setFocus();
        list->setCurrentIndex(s.view->model()->index(1)); // the gap row
        QTest::keySequence(list, QKeySequence::Copy);
        QCOMPARE(QGuiApplication::clipboard()->text(), u"——以上部分消息未收到——"_s);
        list->setCurrentIndex(s.view->model()->index(0));
        QTest::keySequence(list, QKeySequence::Copy);
        QCOMPARE(QGuiApplication::clipboard()->text(), u"<i>抄我</i>"_s);
    }
};

QTEST_MAIN(tst_ChatView)
#include "tst_ChatView.moc"
