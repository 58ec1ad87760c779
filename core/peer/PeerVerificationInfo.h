#pragma once
// PeerVerificationInfo: the challenge and answer with which a peer is verified.

#include <string>

namespace Orvane {
namespace Core {

/// The seed and the expected answer that the directory server handed out for a peer.
class PeerVerificationInfo {
public:
    PeerVerificationInfo() = default;
    PeerVerificationInfo(const std::string& seed, const std::string& answer)
        : m_seed(seed), m_answer(answer)
    {
    }

    const std::string& getSeed() const { return m_seed; }
    const std::string& getAnswer() const { return m_answer; }
    /// Exact equality with the expected answer.
    bool verifyAnswer(const std::string& answer) const { return answer == m_answer; }

private:
    std::string m_seed;
    std::string m_answer;
};

}  // namespace Core
}  // namespace Orvane
