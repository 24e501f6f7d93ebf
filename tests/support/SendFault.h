// Makes one chosen write of this process fail for real, where the stand-in server cannot: a reset
// that it sends behind a frame lands long after a burst of writes has left, so it cannot pick one
// write out of a burst. Link kel_test_send_fault: it replaces send() and sendmsg() for the whole
// binary (they go on to the real ones), so it goes only into a binary that wants it.
//
//   kel::test::failNthSendTo(sim->address(), kel::sim::portOf(kel::sim::Channel::System), 3);
//   ... the third send on that connection fails: its socket's sending side is shut just before,
//   so the kernel refuses the write (EPIPE) and the peer sees the connection end ...
//   EXPECT_TRUE(kel::test::sendFaultStruck());
#pragma once

#include <cstdint>
#include <string>

namespace kel {
namespace test {

// Arms the fault: the `nth` send (1: the next one) made after this call on a socket connected to
// `address`:`port` fails. Sends on other sockets, and the ones before it, go as usual.
void failNthSendTo(const std::string& address, std::uint16_t port, int nth);
// True once the armed send has been made to fail; arming again clears it.
bool sendFaultStruck();
// Disarms a fault that has not struck yet.
void disarmSendFault();

}  // namespace test
}  // namespace kel
