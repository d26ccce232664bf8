#pragma once

#include <string>

namespace livekit {

// A member of a room; the identity never changes.
class Participant {
public:
    explicit Participant(std::string identity)
        : m_identity(std::move(identity))
    {
    }
    virtual ~Participant() = default;
    const std::string& identity() const { return m_identity; }

private:
    const std::string m_identity;
};

} // namespace livekit
