// The Linux sound player, a module of its own: Qt Multimedia and the audio
// stack behind it (a dozen libraries) are loaded with the first sound, not
// with the program. Loaded by Sound_posix.cpp; plays through QSoundEffect
// (silent, with a warning from Qt, on a machine without an audio device).
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHash>
#include <QPointer>
#include <QSoundEffect>
#include <QThread>
#include <QUrl>

namespace {

// One effect per file, owned by an object under the application so they all
// go before the audio backend does at exit.
struct Effects {
    QPointer<QObject> owner;
    QHash<QString, QSoundEffect*> byPath;
    QPointer<QSoundEffect> current;
    QPointer<QSoundEffect> pending; // asked to play before its file had loaded
};

Effects& effects()
{
    static Effects e;
    return e;
}

// Qt Multimedia's sample cache, ended at exit, holds its lock while it
// waits for its loader thread, and a loader still decoding a sound needs that
// lock to finish: a program that quits while a sound loads never ends. So
// the loads finish before the event loop returns (at most a short while: a
// click is a few kilobytes).
void settleLoads()
{
    const auto loading = [] {
        for (QSoundEffect* fx : std::as_const(effects().byPath)) {
            if (fx && fx->status() == QSoundEffect::Loading)
                return true;
        }
        return false;
    };
    const QDeadlineTimer deadline(2000);
    while (loading() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QThread::msleep(2);
    }
}

QSoundEffect* effectFor(const QString& file)
{
    Effects& e = effects();
    if (!e.owner) {
        e.owner = new QObject(QCoreApplication::instance());
        e.byPath.clear();
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, e.owner, &settleLoads);
    }
    QSoundEffect*& fx = e.byPath[file];
    if (!fx) {
        fx = new QSoundEffect(e.owner);
        QSoundEffect* created = fx;
        QObject::connect(created, &QSoundEffect::statusChanged, created, [created] {
            Effects& e = effects();
            if (created->status() == QSoundEffect::Ready && e.pending == created) {
                e.pending = nullptr;
                if (!created->isPlaying())
                    created->play();
            }
        });
        fx->setSource(QUrl::fromLocalFile(file));
    }
    return fx;
}

} // namespace

extern "C" Q_DECL_EXPORT void kestal_sound_play(const char* utf8Path)
{
    if (!QCoreApplication::instance() || !utf8Path || !*utf8Path)
        return;
    Effects& e = effects();
    QSoundEffect* fx = effectFor(QString::fromUtf8(utf8Path));
    if (e.current && e.current != fx)
        e.current->stop();
    e.current = fx;
    e.pending = nullptr;
    if (fx->status() == QSoundEffect::Ready) {
        fx->stop();
        fx->play();
    } else if (fx->status() != QSoundEffect::Error) {
        e.pending = fx;
    }
}

extern "C" Q_DECL_EXPORT void kestal_sound_stop()
{
    Effects& e = effects();
    e.pending = nullptr;
    if (e.current)
        e.current->stop();
}
