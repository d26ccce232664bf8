// The stand-in voice SDK's own declaration of what it ships: the classes it
// hands out and its exported functions, in the order of its interface
// tables. Written apart from the launcher's declaration on purpose, so a
// mismatch between the two shows instead of being copied.
#pragma once

namespace gmestub {

class Delegate {
public:
    virtual void reserved() { }
    virtual void OnEvent(int type, const char* data) = 0;

protected:
    ~Delegate() = default;
};

class RoomManager {
public:
    virtual int ForbidMemberAudio(bool forbid, const char* openId) = 0;

protected:
    ~RoomManager() = default;
};

class AudioCtrl {
public:
    virtual int EnableMic(bool enable) = 0;
    virtual int EnableSpeaker(bool enable) = 0;
    virtual int GetMicLevel() = 0;
    virtual int GetRecvStreamLevel(const char* openId) = 0;

protected:
    ~AudioCtrl() = default;
};

class Context {
public:
    virtual void SetTMGDelegate(Delegate* delegate) = 0;
    virtual int Init(const char* appId, const char* openId) = 0;
    virtual void Poll() = 0;
    virtual int EnterRoom(const char* roomId, int roomType, const char* authBuffer, int length) = 0;
    virtual int ExitRoom() = 0;
    virtual RoomManager* GetRoom() = 0;
    virtual AudioCtrl* GetAudioCtrl() = 0;

protected:
    ~Context() = default;
};

// Result codes of the stand-in.
enum Code : int {
    kOk = 0,
    kErrNetwork = 1, // the voice service could not be reached or failed the join
    kErrNotInitialised = 1101,
    kErrBusy = 1003, // a room is joined or being joined
    kErrNotInRoom = 1201,
    kErrMicForbidden = 6999,
    kErrJoinRefused = 7015, // the voice service refused the auth buffer
};

} // namespace gmestub

extern "C" {
// The SDK's entry points.
gmestub::Context* ITMGContextGetInstanceInner(const char* version);
int QAVSDK_AuthBuffer_GenAuthBuffer(unsigned int appId, const char* roomId, const char* openId, const char* authKey,
    unsigned char* buffer, unsigned int bufferSize);

// Test control, JSON in: {"cmd":"codes", "init"|"enter"|"mic"|"forbid"|"exit": n,
// "genauth": n} forces results ("genauth" n < 1 makes the generator fail);
// {"cmd":"offline","on":b} accepts enters without contacting the service (no
// outcome follows); {"cmd":"fire","type":n,"data":"..."} delivers an event
// from the stand-in's thread; {"cmd":"levels","mic":n,"peers":{id:n}} forces
// levels; {"cmd":"null_context","on":b}; {"cmd":"reset"}. Returns 0 when done.
int gmestub_control(const char* json);
// Counters: "polls", "inits", "enters", "exits", "mic" (microphone on), "speaker",
// "in_room", "forbids"; -1 for an unknown name.
long long gmestub_query(const char* name);
}
