/*
 * Keeps, under one mutex, per-channel frames, connection events, heartbeat answer counts and frame
 * expectations. Every change increments m_version and notifies m_changed, and the waiting methods
 * sleep on that pair. They scan entries from a caller-given index, so a caller can pass a count
 * read earlier and skip frames it has already seen. expectFrame registers an expectation, record()
 * marks it met by the first matching frame, and unmetExpectations reports what never arrived.
 */
#include "SimRecorder.h"

#include <algorithm>

namespace kel {
namespace sim {

namespace {

// The longest a condition of waitUntil() goes unchecked.
constexpr auto k_pollPeriod = std::chrono::milliseconds(5);

// Channels are used as direct indices into m_frames.
int index(Channel channel) {
    return static_cast<int>(channel);
}

// The entries from `next` on, and `next` moved past them.
template <typename T>
std::vector<T> takeFresh(const std::vector<T>& all, std::size_t& next) {
    // If next is at or past the end, nothing is returned and next stays. With 5 entries and next
    // 2, entries 2 to 4 are returned and next becomes 5.
    std::vector<T> fresh;
    if (next < all.size()) {
        fresh.assign(all.begin() + static_cast<std::ptrdiff_t>(next), all.end());
        next = all.size();
    }
    return fresh;
}

}  // namespace

// With keepFrames false, frames are not stored, but heartbeat counts, expectations and the version
// still change.
SimRecorder::SimRecorder(bool keepFrames) : m_keepFrames(keepFrames) {}

// Expectations and m_version survive a reset, and no waiter is woken here.
void SimRecorder::reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& frames : m_frames) {
        frames.clear();
    }
    m_events.clear();
    m_heartbeatAnswers = 0;
    m_badHeartbeatAnswers = 0;
}

void SimRecorder::recordFrame(Frame frame) {
    record(std::move(frame), true);
}

// A refused frame is kept and can meet expectations, but it never counts as a heartbeat answer,
// good or bad.
void SimRecorder::recordRefusedFrame(Frame frame) {
    record(std::move(frame), false);
}

void SimRecorder::record(Frame frame, bool countAnswer) {
    // Predicates run without the mutex held, and only the marking happens under it.
    const auto met = expectationsMetBy(frame);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& expectation : met) {
            expectation->met = true;
        }
        if (countAnswer && frame.channel == Channel::HeartBeat) {
            // A heartbeat-channel frame counts as good only if it is byte-equal to the heartbeat
            // encoding; any other counts as bad.
            ++(frame.isHeartBeatAnswer() ? m_heartbeatAnswers : m_badHeartbeatAnswers);
        }
        if (m_keepFrames) {
            m_frames[index(frame.channel)].push_back(std::move(frame));
        }
        // The version moves even when the frame is not kept, so waiting conditions are rechecked.
        ++m_version;
    }
    m_changed.notify_all();
}

std::vector<SimRecorder::ExpectationPtr> SimRecorder::expectationsMetBy(const Frame& frame) const {
    std::vector<ExpectationPtr> open;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& expectation : m_expectations) {
            // Expectations already met, or meant for another channel, are not tried again.
            if (!expectation->met && expectation->channel == frame.channel) {
                open.push_back(expectation);
            }
        }
    }
    open.erase(std::remove_if(open.begin(), open.end(),
                              [&frame](const ExpectationPtr& e) {
                                  // An empty predicate accepts any frame on the expectation's
                                  // channel.
                                  return e->predicate && !e->predicate(frame);
                              }),
               open.end());
    return open;
}

void SimRecorder::recordEvent(ConnectionEvent event) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(std::move(event));
        ++m_version;
    }
    m_changed.notify_all();
}

// Bumps the version with no data change, so every waiter rechecks its condition.
void SimRecorder::notifyChanged() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_version;
    }
    m_changed.notify_all();
}

std::vector<Frame> SimRecorder::frames(Channel channel) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames[index(channel)];
}

std::size_t SimRecorder::frameCount(Channel channel) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames[index(channel)].size();
}

// The version is not bumped here; waitForFrame notices the shrink through next exceeding the size.
void SimRecorder::clearFrames() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& frames : m_frames) {
        frames.clear();
    }
}

std::vector<ConnectionEvent> SimRecorder::events() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

std::uint64_t SimRecorder::heartbeatAnswers() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_heartbeatAnswers;
}

std::uint64_t SimRecorder::badHeartbeatAnswers() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_badHeartbeatAnswers;
}

// Returns the first frame at or after index `from` that passes the predicate, or nullopt once the
// timeout has passed.
std::optional<Frame> SimRecorder::waitForFrame(Channel channel, const FramePredicate& predicate,
                                               Duration timeout, std::size_t from) const {
    const auto deadline = Clock::now() + timeout;
    std::size_t next = from;
    for (;;) {
        std::vector<Frame> fresh;
        std::uint64_t seen = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const auto& frames = m_frames[index(channel)];
            if (next > frames.size()) {
                next = 0;  // cleared meanwhile: what arrives now is new
            }
            fresh = takeFresh(frames, next);
            // The version is read under the same lock as the copy, so a frame recorded after the
            // copy changes it and ends the wait below.
            seen = m_version;
        }
        for (auto& frame : fresh) {
            if (!predicate || predicate(frame)) {
                return std::move(frame);
            }
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        // wait_until gives false only at the deadline with the version unchanged. New frames then
        // still get one more loop; without them the search ends.
        if (!m_changed.wait_until(lock, deadline, [&] { return m_version != seen; })) {
            // One last look at what may have arrived with the deadline.
            if (m_frames[index(channel)].size() <= next) {
                return std::nullopt;
            }
        }
    }
}

// Matches are summed across polls from index `from`. The result can fall short of count on
// timeout, so callers compare it. Example: count 3, two matches on the first poll and one later
// gives 3.
std::size_t SimRecorder::waitForFrameCount(Channel channel, const FramePredicate& predicate,
                                           std::size_t count, Duration timeout,
                                           std::size_t from) const {
    std::size_t matched = 0;
    std::size_t next = from;
    waitUntil(
        [&] {
            std::vector<Frame> fresh;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                fresh = takeFresh(m_frames[index(channel)], next);
            }
            matched += static_cast<std::size_t>(std::count_if(
                fresh.begin(), fresh.end(),
                [&predicate](const Frame& frame) { return !predicate || predicate(frame); }));
            return matched >= count;
        },
        timeout);
    return matched;
}

// Gives the first matching event at or after index `from`, or nullopt if none arrives before the
// timeout.
std::optional<ConnectionEvent> SimRecorder::waitForEvent(const EventPredicate& predicate,
                                                         Duration timeout, std::size_t from) const {
    std::optional<ConnectionEvent> found;
    std::size_t next = from;
    waitUntil(
        [&] {
            std::vector<ConnectionEvent> fresh;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                fresh = takeFresh(m_events, next);
            }
            for (auto& event : fresh) {
                if (!predicate || predicate(event)) {
                    found = std::move(event);
                    return true;
                }
            }
            return false;
        },
        timeout);
    return found;
}

// Rechecks only when the recorder changes or the deadline passes. waitUntil also rechecks every
// k_pollPeriod, for conditions that depend on state outside the recorder.
bool SimRecorder::waitForChange(const std::function<bool()>& condition, Duration timeout) const {
    return waitChanges(condition, timeout, std::nullopt);
}

bool SimRecorder::waitUntil(const std::function<bool()>& condition, Duration timeout) const {
    return waitChanges(condition, timeout, k_pollPeriod);
}

bool SimRecorder::waitChanges(const std::function<bool()>& condition, Duration timeout,
                              std::optional<Duration> poll) const {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Read before the check, so that a change during the check ends the sleep below.
        const std::uint64_t seen = version();
        if (condition()) {
            return true;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            return false;
        }
        // Example with a 5 ms poll and 100 ms left: wake is now plus 5 ms. With 2 ms left, it is
        // the deadline.
        const auto wake = poll ? std::min<Clock::time_point>(deadline, now + *poll) : deadline;
        std::unique_lock<std::mutex> lock(m_mutex);
        // The result is ignored because the loop rechecks the condition and the deadline, and this
        // also covers spurious wakeups.
        m_changed.wait_until(lock, wake, [&] { return m_version != seen; });
    }
}

std::uint64_t SimRecorder::version() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_version;
}

// Shared ownership lets expectationsMetBy hand pointers out of the lock and still mark the stored
// expectation as met.
void SimRecorder::expectFrame(Channel channel, FramePredicate predicate, std::string description) {
    auto expectation = std::make_shared<Expectation>(
        Expectation{channel, std::move(predicate), std::move(description), false});
    std::lock_guard<std::mutex> lock(m_mutex);
    m_expectations.push_back(std::move(expectation));
}

// Descriptions come in registration order.
std::vector<std::string> SimRecorder::unmetExpectations() const {
    std::vector<std::string> unmet;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& expectation : m_expectations) {
        if (!expectation->met) {
            unmet.push_back(expectation->description);
        }
    }
    return unmet;
}

}  // namespace sim
}  // namespace kel
