// While a question is open whose yes may end what is about to start (the
// close's "游戏还在运行", a sign-out's), nothing new starts: the game's launch,
// the relay and the heartbeat of an enter, a file sync's next transfer, an
// add-on install's next step, an update prompt or download, a LAN game. Each
// such step asks first. A step held meanwhile runs once the last question is
// answered, and there looks again at whether it still may: what the yes
// ended (the close, the sign-out) ends the held step too, a no lets it go on.
#pragma once

#include <QObject>

#include <functional>

class StartHold {
public:
    // GUI thread: holds new starts from its construction until release() or
    // its destruction, whichever comes first. The answer's own work (the
    // close beginning, the sign-out) belongs before the release.
    class Question {
    public:
        Question();
        ~Question();
        Question(const Question&) = delete;
        Question& operator=(const Question&) = delete;
        void release();

    private:
        bool held = true;
    };

    // Any thread.
    static bool active();

    // GUI thread, with a context that is not null: false when nothing holds,
    // and the caller goes on. Else true: `step` is kept and runs, queued on
    // the context's thread, once the last question is answered; never when
    // the context is gone by then.
    static bool defer(QObject* context, std::function<void()> step);

    // A worker thread: returns once nothing holds, or as soon as giveUp()
    // says so (asked at least every 50 ms).
    static void waitWhileActive(const std::function<bool()>& giveUp);

    // How many steps wait for an answer right now, kept ones and waiting
    // workers together (GUI thread); for the log and for tests.
    static int waitingSteps();
};
