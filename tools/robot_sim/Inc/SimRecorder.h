// What the stand-in robot server has seen: received frames, connection events, heartbeat answers
// and the frames a test declared it expects. Every wait of the server is built on this part's
// change counter: the other parts announce a change with notifyChanged() after making it.
//
// Its lock is a leaf: it is never held while calling out (predicates and conditions run
// without it), so any part may call in while holding nothing or its own lock.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "SimEvent.h"
#include "SimFrame.h"
#include "SimTypes.h"

namespace kel {
namespace sim {

class SimRecorder {
public:
    using Duration = std::chrono::milliseconds;
    using FramePredicate = std::function<bool(const Frame&)>;
    using EventPredicate = std::function<bool(const ConnectionEvent&)>;

    // keepFrames false: frames are counted and checked against expectations, but not kept.
    explicit SimRecorder(bool keepFrames);

    // Forgets frames, events and heartbeat answers (a new run). Expectations stay.
    void reset();

    // ---- from the network thread ----

    // A whole frame; one on the HeartBeat channel counts as a good or a bad answer.
    void recordFrame(Frame frame);
    // A frame whose length field was refused: kept as evidence, never counted as an answer.
    void recordRefusedFrame(Frame frame);
    void recordEvent(ConnectionEvent event);
    // Wakes the waits after another part changed what their conditions look at.
    void notifyChanged();

    // ---- queries ----

    std::vector<Frame> frames(Channel channel) const;
    std::size_t frameCount(Channel channel) const;
    void clearFrames();
    std::vector<ConnectionEvent> events() const;
    std::uint64_t heartbeatAnswers() const;
    std::uint64_t badHeartbeatAnswers() const;

    // ---- waits (see RobotSim.h for their meaning) ----

    std::optional<Frame> waitForFrame(Channel channel, const FramePredicate& predicate,
                                      Duration timeout, std::size_t from) const;
    std::size_t waitForFrameCount(Channel channel, const FramePredicate& predicate,
                                  std::size_t count, Duration timeout, std::size_t from) const;
    std::optional<ConnectionEvent> waitForEvent(const EventPredicate& predicate, Duration timeout,
                                                std::size_t from) const;
    // Checks `condition` now and after every announced change until it holds.
    bool waitForChange(const std::function<bool()>& condition, Duration timeout) const;
    // The same, and also every 5 ms, for conditions on state whose changes are not announced.
    bool waitUntil(const std::function<bool()>& condition, Duration timeout) const;

    // ---- expected frames ----

    void expectFrame(Channel channel, FramePredicate predicate, std::string description);
    std::vector<std::string> unmetExpectations() const;

private:
    using Clock = std::chrono::steady_clock;

    struct Expectation {
        Channel channel;
        FramePredicate predicate;
        std::string description;
        bool met = false;  // guarded by m_mutex
    };
    using ExpectationPtr = std::shared_ptr<Expectation>;

    void record(Frame frame, bool countAnswer);
    // The open expectations the frame meets; their predicates run without the lock.
    std::vector<ExpectationPtr> expectationsMetBy(const Frame& frame) const;
    bool waitChanges(const std::function<bool()>& condition, Duration timeout,
                     std::optional<Duration> poll) const;
    std::uint64_t version() const;

    const bool m_keepFrames;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::uint64_t m_version = 0;  // bumped on every change that a wait may look for
    std::array<std::vector<Frame>, k_channelCount> m_frames;
    std::vector<ConnectionEvent> m_events;
    std::uint64_t m_heartbeatAnswers = 0;
    std::uint64_t m_badHeartbeatAnswers = 0;
    std::vector<ExpectationPtr> m_expectations;
};

}  // namespace sim
}  // namespace kel
