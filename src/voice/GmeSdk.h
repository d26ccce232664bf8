// The launcher's own declaration of the voice SDK (gmesdk) it loads at run
// time: the two exported entry points and the context, room-manager and
// audio-controller operations the voice facade calls, nothing more. The
// library hands out objects of these classes; their tables must match the
// library's, so the order of the virtual operations is part of the contract.
#pragma once

namespace gme {

// The SDK's version text, passed to the context getter.
inline constexpr char TMG_SDK_VERSION[] = "2_9_17_9e947c95";

// Event types the facade reads; every other type is passed on untouched.
using ITMG_MAIN_EVENT_TYPE = int;
inline constexpr ITMG_MAIN_EVENT_TYPE kEventEnterRoom = 1;
inline constexpr ITMG_MAIN_EVENT_TYPE kEventUserUpdate = 4;
inline constexpr ITMG_MAIN_EVENT_TYPE kEventAudioEvent = 8;
inline constexpr ITMG_MAIN_EVENT_TYPE kEventVolumes = 1020;
inline constexpr ITMG_MAIN_EVENT_TYPE kEventForbidMember = 6000;

// Result of the enter-room event that is not an outcome yet.
inline constexpr int kEnterResultPending = 1001;
// enable microphone: the host has forbidden this member's microphone.
inline constexpr int kMicForbiddenByHost = 6999;
// Room type of the launcher's rooms.
inline constexpr int kRoomType = 1;

// Receives the SDK's events, on whatever thread the SDK chooses. The empty
// first operation fills the first entry of the SDK's table for this
// interface, so OnEvent lands where the SDK calls it.
class ITMGDelegate {
public:
    virtual void gme_mingw_pad_() { }
    virtual void OnEvent(ITMG_MAIN_EVENT_TYPE type, const char* data) = 0;

protected:
    ~ITMGDelegate() = default;
};

class ITMGRoomManager {
public:
    // Forbids (true) or releases a member's microphone for the whole room. 0 = done.
    virtual int ForbidMemberAudio(bool forbid, const char* openId) = 0;

protected:
    ~ITMGRoomManager() = default;
};

class ITMGAudioCtrl {
public:
    // Returns a result code; kMicForbiddenByHost when the host forbade it.
    virtual int EnableMic(bool enable) = 0;
    virtual int EnableSpeaker(bool enable) = 0;
    virtual int GetMicLevel() = 0;
    virtual int GetRecvStreamLevel(const char* openId) = 0;

protected:
    ~ITMGAudioCtrl() = default;
};

class ITMGContext {
public:
    virtual void SetTMGDelegate(ITMGDelegate* delegate) = 0;
    // 0 = initialised for this app id and openid.
    virtual int Init(const char* appId, const char* openId) = 0;
    // Called every 100 ms on the GUI thread.
    virtual void Poll() = 0;
    // 0 = the request was accepted; the outcome follows as kEventEnterRoom.
    virtual int EnterRoom(const char* roomId, int roomType, const char* authBuffer, int length) = 0;
    virtual int ExitRoom() = 0;
    virtual ITMGRoomManager* GetRoom() = 0;
    virtual ITMGAudioCtrl* GetAudioCtrl() = 0;

protected:
    ~ITMGContext() = default;
};

// Exported entry points, resolved by these names.
inline constexpr char kContextGetterName[] = "ITMGContextGetInstanceInner";
inline constexpr char kAuthBufferName[] = "QAVSDK_AuthBuffer_GenAuthBuffer";

extern "C" {
using ContextGetter = ITMGContext* (*)(const char* version);
// Writes the auth buffer for (app id, room, openid) signed with the auth key;
// returns its length, below 1 on failure.
using GenAuthBuffer = int (*)(unsigned int appId, const char* roomId, const char* openId, const char* authKey,
    unsigned char* buffer, unsigned int bufferSize);
}

} // namespace gme
