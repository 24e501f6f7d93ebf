// A send whose frame the socket takes only in part: the network thread writes the rest while the
// caller waits, and the frame arrives whole. A send that gives up closes the channel with one
// warning: the write it aborted logs nothing more.

#include <poll.h>

#include <future>

#include "ChannelFixture.h"
#include "MotionClient.h"
#include "RawPeer.h"

namespace kel {
namespace test {
namespace {

constexpr std::size_t k_frameSize = 25000;

// Opens the protected send path and the socket's buffer size to the tests.
class OpenMotionClient : public MotionClient {
public:
    using ClientBase::sendMessage;

    void setSendBuffer(int bytes) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_socket->set_option(asio::socket_base::send_buffer_size(bytes));
    }
};

// Frame n: its bytes count up from n.
std::vector<unsigned char> numberedFrame(unsigned char n) {
    std::vector<unsigned char> bytes(k_frameSize);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<unsigned char>(n + i);
    }
    return bytes;
}

// A motion channel connected to a raw peer with a small receive buffer.
class PeerSendTest : public ChannelFixture {
protected:
    void SetUp() override {
        const std::string address = sim::RobotSim::pickFreeLoopbackAddress();
        m_peer = std::make_unique<RawPeer>();
        ASSERT_TRUE(m_peer->listen(address, 19802, 4096));
        startNetwork();
        m_client = &make<OpenMotionClient>();
        ASSERT_EQ(m_client->init(m_io, address, address), KEL_SUCCESS);
        ASSERT_TRUE(waitUntil([&] { return m_client->connected(); }));
    }

    void TearDown() override {
        ChannelFixture::TearDown();
        m_peer.reset();
    }

    KelSt send(const std::vector<unsigned char>& bytes) {
        RawBytes frame;
        frame.load(bytes.data(), static_cast<unsigned int>(bytes.size()));
        return m_client->sendMessage(&frame);
    }

    std::unique_ptr<RawPeer> m_peer;
    OpenMotionClient* m_client = nullptr;
};

TEST_F(PeerSendTest, FrameTheSocketTakesInPartArrivesWhole) {
    m_client->setSendBuffer(4096);
    ASSERT_TRUE(m_peer->accept(Clock::now() + k_waitLimit));
    const std::vector<std::vector<unsigned char>> frames = {numberedFrame(1), numberedFrame(2),
                                                            numberedFrame(3)};
    auto sent = std::async(std::launch::async, [&] {
        std::vector<KelSt> results;
        for (const auto& frame : frames) {
            results.push_back(send(frame));
        }
        return results;
    });
    // The first bytes are there; the buffers on both sides together hold far less than a frame,
    // so the caller is still waiting for the network thread to write the rest.
    pollfd readable{m_peer->fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&readable, 1, static_cast<int>(k_waitLimit.count())), 1);
    EXPECT_NE(sent.wait_for(0ms), std::future_status::ready)
        << "the socket took a whole frame: nothing was left for the network thread to write";

    // A slow reader: small pieces at a time.
    std::vector<unsigned char> received;
    const auto deadline = Clock::now() + k_waitLimit;
    while (received.size() < frames.size() * k_frameSize) {
        unsigned char piece[1000];
        ASSERT_EQ(m_peer->readExact(piece, sizeof(piece), deadline), RawPeer::Result::Ok);
        received.insert(received.end(), piece, piece + sizeof(piece));
    }
    ASSERT_EQ(sent.wait_for(k_waitLimit), std::future_status::ready);
    EXPECT_EQ(sent.get(), std::vector<KelSt>(frames.size(), KEL_SUCCESS));
    for (std::size_t n = 0; n < frames.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_TRUE(std::equal(frames[n].begin(), frames[n].end(),
                               received.begin() + static_cast<long>(n * k_frameSize)))
            << "frame " << n << " did not arrive whole and in place";
    }
    EXPECT_TRUE(m_client->connected());
}

TEST_F(PeerSendTest, SendThatGaveUpLogsOnlyTheSelfClose) {
    // The peer reads nothing: the buffers fill until one send reaches its limit.
    const std::vector<unsigned char> frame = numberedFrame(0);
    KelSt status = KEL_SUCCESS;
    for (int i = 0; i < 10000 && status == KEL_SUCCESS; ++i) {
        status = send(frame);
    }
    ASSERT_EQ(status, KEL_FAILURE);
    ASSERT_FALSE(m_client->connected());
    // The close queued the aborted write's completion (and the read's): a marker posted now runs
    // after them.
    std::promise<void> marker;
    asio::post(*m_io, [&marker] { marker.set_value(); });
    ASSERT_EQ(marker.get_future().wait_for(k_waitLimit), std::future_status::ready);
    EXPECT_EQ(
        m_log.count("Motion client closes its connection: send did not complete within 1000 ms"),
        1U);
    EXPECT_EQ(m_log.count("close client:Motion"), 1U);
    EXPECT_FALSE(m_log.contains("send RawByte failed"));
    EXPECT_FALSE(m_log.contains("handle packet header error"));
}

}  // namespace
}  // namespace test
}  // namespace kel
