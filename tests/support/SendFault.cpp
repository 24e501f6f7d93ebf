#include "SendFault.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace kel {
namespace test {
namespace {

using SendFunction = ssize_t (*)(int, const void*, size_t, int);
using SendMsgFunction = ssize_t (*)(int, const msghdr*, int);

struct Target {
    std::string address;
    std::uint16_t port = 0;
    int remaining = 0;
    // Every send on the connection takes nothing, instead of one send failing.
    bool stall = false;
};

std::mutex g_mutex;
std::atomic<bool> g_armed{false};
std::atomic<bool> g_struck{false};
Target g_target;  // guarded by g_mutex
std::atomic<bool> g_watching{false};
std::atomic<std::uint64_t> g_watched{0};
Target g_watch;  // guarded by g_mutex

// The functions this file stands in front of (a sanitizer's wrappers when it has them).
SendFunction realSend() {
    static const auto function = reinterpret_cast<SendFunction>(dlsym(RTLD_NEXT, "send"));
    return function;
}

SendMsgFunction realSendMsg() {
    static const auto function = reinterpret_cast<SendMsgFunction>(dlsym(RTLD_NEXT, "sendmsg"));
    return function;
}

bool connectedTo(int fd, const Target& target) {
    sockaddr_in peer{};
    socklen_t size = sizeof(peer);
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 ||
        peer.sin_family != AF_INET || ntohs(peer.sin_port) != target.port) {
        return false;
    }
    char text[INET_ADDRSTRLEN] = {};
    return inet_ntop(AF_INET, &peer.sin_addr, text, sizeof(text)) != nullptr &&
           target.address == text;
}

// When this is the armed send, shuts the socket's sending side, so that the kernel refuses the
// write about to be made, as it would on a connection that had broken. True when the send must
// instead take nothing (a stall).
bool strikeIfChosen(int fd) {
    if (!g_armed.load(std::memory_order_acquire)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_armed.load(std::memory_order_relaxed) || !connectedTo(fd, g_target)) {
        return false;
    }
    if (g_target.stall) {
        g_struck.store(true, std::memory_order_release);
        return true;
    }
    if (--g_target.remaining > 0) {
        return false;
    }
    ::shutdown(fd, SHUT_WR);
    g_armed.store(false, std::memory_order_relaxed);
    g_struck.store(true, std::memory_order_release);
    return false;
}

// Counted before the send is made (or stalled), so a higher count is seen only after it began.
void noteIfWatched(int fd) {
    if (!g_watching.load(std::memory_order_acquire)) {
        return;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_watching.load(std::memory_order_relaxed) && connectedTo(fd, g_watch)) {
        g_watched.fetch_add(1, std::memory_order_seq_cst);
    }
}

void arm(const Target& target) {
    // Looked up here, before any send has to wait for it.
    realSend();
    realSendMsg();
    std::lock_guard<std::mutex> lock(g_mutex);
    g_target = target;
    g_struck.store(false, std::memory_order_relaxed);
    g_armed.store(true, std::memory_order_release);
}

ssize_t stalled() {
    errno = EAGAIN;
    return -1;
}

}  // namespace

void failNthSendTo(const std::string& address, std::uint16_t port, int nth) {
    arm(Target{address, port, nth, false});
}

void stallSendsTo(const std::string& address, std::uint16_t port) {
    arm(Target{address, port, 0, true});
}

bool sendFaultStruck() {
    return g_struck.load(std::memory_order_acquire);
}

void disarmSendFault() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_armed.store(false, std::memory_order_relaxed);
}

void watchSendsTo(const std::string& address, std::uint16_t port) {
    realSend();
    realSendMsg();
    std::lock_guard<std::mutex> lock(g_mutex);
    g_watch = Target{address, port, 0, false};
    g_watched.store(0, std::memory_order_relaxed);
    g_watching.store(true, std::memory_order_release);
}

std::uint64_t sendsWatched() {
    return g_watched.load(std::memory_order_seq_cst);
}

void stopWatchingSends() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_watching.store(false, std::memory_order_relaxed);
}

}  // namespace test
}  // namespace kel

extern "C" ssize_t send(int fd, const void* buffer, size_t size, int flags) {
    kel::test::noteIfWatched(fd);
    if (kel::test::strikeIfChosen(fd)) {
        return kel::test::stalled();
    }
    return kel::test::realSend()(fd, buffer, size, flags);
}

extern "C" ssize_t sendmsg(int fd, const msghdr* message, int flags) {
    kel::test::noteIfWatched(fd);
    if (kel::test::strikeIfChosen(fd)) {
        return kel::test::stalled();
    }
    return kel::test::realSendMsg()(fd, message, flags);
}
