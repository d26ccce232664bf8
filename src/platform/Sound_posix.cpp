// Linux backend of Sound: Qt Multimedia's QSoundEffect when the build has it
// (silent, with a warning from Qt, on a machine without an audio device);
// nothing at all otherwise.
#include "platform/Sound.h"

#ifdef KESTAL_HAVE_MULTIMEDIA
#include <QCoreApplication>
#include <QHash>
#include <QPointer>
#include <QSoundEffect>
#include <QUrl>
#endif

namespace kestal::platform {
namespace {

SoundSink* g_sink = nullptr;

#ifdef KESTAL_HAVE_MULTIMEDIA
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

QSoundEffect* effectFor(const QString& file)
{
    Effects& e = effects();
    if (!e.owner) {
        e.owner = new QObject(QCoreApplication::instance());
        e.byPath.clear();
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
#endif

} // namespace

void playSoundFile(const std::string& path)
{
    if (g_sink) {
        g_sink->play(path);
        return;
    }
#ifdef KESTAL_HAVE_MULTIMEDIA
    if (!QCoreApplication::instance() || path.empty())
        return;
    Effects& e = effects();
    QSoundEffect* fx = effectFor(QString::fromStdString(path));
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
#endif
}

void stopSound()
{
    if (g_sink) {
        g_sink->stop();
        return;
    }
#ifdef KESTAL_HAVE_MULTIMEDIA
    Effects& e = effects();
    e.pending = nullptr;
    if (e.current)
        e.current->stop();
#endif
}

void setSoundSinkForTesting(SoundSink* sink)
{
    g_sink = sink;
}

} // namespace kestal::platform
