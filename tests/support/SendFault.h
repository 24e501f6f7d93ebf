// Makes one chosen write of this process fail for real, where the stand-in server cannot: a reset
// that it sends behind a frame lands long after a burst of writes has left, so it cannot pick one
// write out of a burst. Link kel_test_send_fault: it replaces send() and sendmsg() for the whole
// binary (they go on to the real ones), so it goes only into a binary that wants it.
//
//   kel::test::failNthSendTo(sim->address(), kel::sim::portOf(kel::sim::Channel::System), 3);
//   ... the third send on that connection fails: its socket's sending side is shut just before,
//   so the kernel refuses the write (EPIPE) and the peer sees the connection end ...
//   EXPECT_TRUE(kel::test::sendFaultStruck());
//
// Or every send on that connection takes nothing, as when the peer has stopped reading and the
// buffers between are full: the sender waits until it gives up.
//
//   kel::test::stallSendsTo(sim->address(), kel::sim::portOf(kel::sim::Channel::System));
//
// Or the sends on that connection are only counted, so that another thread can tell whether one
// had begun (watchSendsTo, sendsWatched).
#pragma once

#include <cstdint>
#include <string>

namespace kel {
namespace test {

// Arms the fault: the `nth` send (1: the next one) made after this call on a socket connected to
// `address`:`port` fails. Sends on other sockets, and the ones before it, go as usual.
void failNthSendTo(const std::string& address, std::uint16_t port, int nth);
// Arms the stall: from now on every send on a socket connected to `address`:`port` writes no
// byte and fails as a full socket does (EAGAIN), until disarmSendFault(). It strikes with the
// first such send.
void stallSendsTo(const std::string& address, std::uint16_t port);
// True once the armed send has been made to fail (or stalled); arming again clears it.
bool sendFaultStruck();
// Disarms a fault that has not struck yet, and ends a stall.
void disarmSendFault();

// Counts, apart from any fault, every send that begins on a socket connected to `address`:`port`
// from now on (a stalled one too): a caller that reads a higher count knows that such a send had
// begun before. Watching again starts from 0; stopWatchingSends() ends it.
void watchSendsTo(const std::string& address, std::uint16_t port);
std::uint64_t sendsWatched();
void stopWatchingSends();

}  // namespace test
}  // namespace kel
