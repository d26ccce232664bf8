// The floor for bench_startup: the least a Qt Widgets program does to put a
// window of the login dialog's size on screen. With KESTAL_STARTUP_MARK set it
// prints "startup mark: ..." on stderr once its first frame is out, the way
// the launcher's mark is meant to, so both sides are timed alike; with --quit
// it then leaves.
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// A zero timer queued from the window's first paint fires only after that
// frame has been flushed: painting and flushing run in one go. A zero timer
// queued right after show() would fire before the window is even exposed.
class FirstFrameMark : public QObject {
public:
    FirstFrameMark(const QElapsedTimer& sinceStart, bool quitAfter, QObject* parent)
        : QObject(parent)
        , m_sinceStart(sinceStart)
        , m_quitAfter(quitAfter)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !m_done) {
            m_done = true;
            QTimer::singleShot(0, this, [this] {
                qInfo("startup mark: window shown at %lld ms", qint64(m_sinceStart.elapsed()));
                if (m_quitAfter)
                    QCoreApplication::quit();
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    const QElapsedTimer& m_sinceStart;
    const bool m_quitAfter;
    bool m_done = false;
};

} // namespace

int main(int argc, char** argv)
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    QApplication app(argc, argv);

    QDialog window(nullptr, Qt::Dialog | Qt::FramelessWindowHint);
    window.setFixedSize(460, 700);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("Kestal"), &window), 0, Qt::AlignCenter);
    QObject::connect(&window, &QDialog::rejected, &app, &QCoreApplication::quit);
    if (qEnvironmentVariableIsSet("KESTAL_STARTUP_MARK")) {
        const bool quitAfter = QCoreApplication::arguments().contains(QStringLiteral("--quit"));
        window.installEventFilter(new FirstFrameMark(sinceStart, quitAfter, &window));
    }
    window.show();
    return QApplication::exec();
}
