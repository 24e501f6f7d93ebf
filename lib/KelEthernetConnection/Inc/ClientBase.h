#pragma once

#include <array>
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "DataBase.h"
#include "FrameAssembler.h"
#include "HandlerMemory.h"
#include "KelSt.h"
#include "KelTypes.h"
#include "RawBytes.h"
#include "ReplySlot.h"

namespace kel {

// One TCP connection from this computer's address (any local port) to one port of the robot
// server: connect, the frame receive loop (length, then body) and the blocking send.
//
// The channel is a shell of socket and locks over three pieces of its own: the frame assembler
// (cuts the received stream into frames), the reply slot (which request waits for which reply)
// and the handler memory (the asynchronous operations' allocations).
//
// Threads. The caller's threads (sends, reply requests, connect, disconnect) and the one network
// thread that runs the shared io_context (every completion) use the same channel:
// - m_mutex guards the socket and every call made on it, the connected flag's transitions, the
//   read/write bookkeeping and the pending send. It is held only for short, non-blocking steps,
//   never across a wait, so the network thread never waits for a caller's wait.
// - m_opMutex serialises the caller-side operations (connect, a send, a whole request with its
//   reply), so one send buffer, one promise and one reply record are in use at a time. Each
//   public operation takes it once; its overload taking OpHeld expects it held (the same name,
//   so a report names the operation as it always did).
// - disconnect() takes only m_mutex: it fails every pending wait of the channel at once, from
//   any thread, without waiting for the operation that is blocked.
// - Every completion carries the connection generation it was started for; a completion of an
//   earlier socket (after disconnect or a new connect) never touches the current one.
// Reads and writes are driven piecewise (read_some/write_some) under m_mutex, so no operation
// on the socket runs outside the lock. The channel owns its read loop: from the connect on, while
// that connection is current, each complete frame held is handed to the subclass in stream order,
// and the socket is read again only when none is held. So every connected channel keeps a read
// pending, and a peer that closes the connection is noticed at once on every channel, not only at
// the next failed write. A read takes as much as the receive array has room for.
// A channel that can no longer be trusted (write failed, send or reply over its time limit,
// refused length field, a reply out of step with the requests) closes itself, so connected()
// tells the truth and whoever supervises the connection restores it; nothing of the old stream
// can then reach a later request, and what the close aborts logs nothing more. The socket
// is non-blocking: a send writes on the caller's thread when the kernel takes the frame whole, and
// only the rest of a frame goes through the network thread. The handlers' memory comes from
// per-channel slots, so the receive path allocates nothing per frame, and a send at most the
// promise's state when it has to wait.
//
// Lifetime: completions refer to this object. Whoever runs the io_context must stop it and let
// its thread leave run() before a channel is destroyed.
class ClientBase {
public:
    // Marks the overload of an operation that runs with m_opMutex already held.
    struct OpHeld {};
    static constexpr OpHeld k_opHeld{};

    // Largest length field the receive path accepts.
    static constexpr int k_maxBodyLength = 25600;
    // Receive and send arrays: one whole frame of the largest accepted size.
    static constexpr std::size_t k_frameBufferSize = 4 + k_maxBodyLength;
    // Time limits of the blocking waits.
    static constexpr std::chrono::milliseconds k_sendTimeout{1000};
    static constexpr std::chrono::milliseconds k_replyTimeout{2000};

    ClientBase();
    virtual ~ClientBase();
    ClientBase(const ClientBase&) = delete;
    ClientBase& operator=(const ClientBase&) = delete;

    // Stores the context, makes a new socket and resolver, stores both address texts, then
    // connect(). The networking library's set-up exceptions pass through.
    KelSt init(std::shared_ptr<asio::io_context> ioContext, const std::string& serverAddr,
               const std::string& localAddr);
    // Resolves, (re)opens with no-delay, binds to the local address (any port) and starts the
    // asynchronous connect to the first resolved endpoint; 1 once started. Set-up failures are
    // thrown as asio::system_error on the calling thread.
    KelSt connect();
    // Closes and drops the socket, clears the connected flag, fails every pending wait of the
    // channel; always 1. Safe from any thread.
    KelSt disconnect();
    // Drops the socket, the resolver and the event loop without logging, so the loop can be
    // destroyed; init() sets the channel up again. Only while no thread runs the loop.
    virtual void release();
    // True from a successful connect completion until disconnect.
    bool connected() const { return m_connected.load(); }
    ClientType clientType() const { return m_clientType; }
    int serverPort() const { return m_serverPort; }

    // Completion of the asynchronous connect (network thread).
    virtual KelSt connectHandler(const std::error_code& ec);
    // Splits the frame body into m_msgType and m_payloadBytes (network thread).
    virtual KelSt process();

protected:
    // Every subclass calls it once it has handled a frame: 1 while the connection lasts (the read
    // loop then brings the next frame by itself), otherwise the "socket not connected" report.
    KelSt readPacketHeader();
    // A failed read (`ec` set) or a refused length field (network thread).
    KelSt handlePacketHeader(const std::error_code& ec, int length = 0);
    // One whole frame of `length` body bytes, held in the receive array (network thread); a
    // failed read never gets here.
    KelSt handlePacketBody(int length);

    // Copies the frame into the send array and writes it on the caller's thread when the socket
    // takes it whole; otherwise the network thread writes the rest and the caller waits for that
    // write (at most k_sendTimeout). Refused while a write without wait is in flight (no channel
    // mixes the two). Never call it on the network thread.
    KelSt sendMessage(RawBytes* bytes);
    KelSt sendMessage(RawBytes* bytes, OpHeld);
    // Frames `data` under `type` into `txBytes` and sends it, as one caller-side operation. Both
    // steps report their own failures; the caller passes the status up under its own name.
    KelSt sendData(DataBase& data, MsgType type, RawBytes* txBytes);
    KelSt sendData(DataBase& data, MsgType type, RawBytes* txBytes, OpHeld);
    // Completion of that write, m_mutex held: on the network thread, or on the caller's thread
    // when the direct write already failed. Fulfils the waiting sender, then reports a failed
    // write. The write of a closed connection (`current` false) only reports.
    KelSt sendRawByteHandler(const std::error_code& ec, bool current = true);

    // Starts writing the frame in `bytes` without waiting (network thread). When another write
    // is still in flight nothing is copied and `busy` is set. 0 when the channel has no socket.
    KelSt writeWithoutWait(RawBytes* bytes, bool* busy);
    // Completion of a write started by writeWithoutWait (network thread).
    virtual KelSt sendHandler(const std::error_code& ec);

    // Reply wait of the request/reply channels. The wait for a reply of `type` (and `key`, where
    // the reply names what it answers) is in place before the request leaves, so the reply finds
    // it whenever it comes; waitReply() waits at most k_replyTimeout and closes the channel when
    // no reply came, since a late reply would otherwise answer the next request. process() asks
    // replyWanted() before it takes a reply (0: not the waiting request's answer) and hands the
    // ticket it got to fulfilReply().
    std::future<bool> beginReply(MsgType type, int key = 0) {
        return m_replySlot.begin(static_cast<int>(type), key);
    }
    bool waitReply(std::future<bool>& future);
    void cancelReply() { m_replySlot.cancel(); }
    std::uint64_t replyWanted(int type, int key = 0) const { return m_replySlot.wanted(type, key); }
    void fulfilReply(std::uint64_t ticket) { m_replySlot.fulfil(ticket); }
    // Warns that a reply the waiting request does not want was dropped (network thread). With no
    // request waiting at all, replies and requests are out of step: the channel closes itself and
    // the result is false.
    bool dropUnwantedReply(int type);
    // Closes the channel because of a reply it cannot take (network thread); the waiting request
    // fails. A connection made while the frame was handled is not the one that sent it: it stays.
    void closeForReply(const std::string& reason);

    // Shuts down and closes the socket when it is open. Caller holds m_mutex.
    void closeSocket();
    // The channel's row of the name table ("Unknown" for a type without a row).
    const std::string& channelName() const;

    ClientType m_clientType;
    int m_serverPort;
    std::shared_ptr<asio::io_context> m_ioContext;
    std::shared_ptr<asio::ip::tcp::socket> m_socket;
    std::shared_ptr<asio::ip::tcp::resolver> m_resolver;
    asio::ip::tcp::resolver::results_type m_endpoints;
    std::string m_serverAddr;
    std::string m_localAddr;
    std::atomic<bool> m_connected;
    int m_msgType;
    std::array<unsigned char, k_frameBufferSize> m_recvBuffer;
    std::array<unsigned char, k_frameBufferSize> m_sendBuffer;
    RawBytes m_bodyBytes;
    RawBytes m_payloadBytes;
    mutable std::mutex m_mutex;
    std::mutex m_opMutex;

private:
    enum class WriteKind { Send, NoWait };

    KelSt connect(OpHeld);
    void onConnect(const std::error_code& ec, std::uint64_t generation);
    void readMore();  // m_mutex held: one read into the free end of the receive array
    // The read loop (network thread): hands each complete frame held to the subclass while the
    // connection the read was started for is current, and reads again when none is held.
    void onRead(const std::error_code& ec, std::size_t bytes, std::uint64_t generation);
    void startWrite(WriteKind kind, std::size_t size, std::size_t done = 0);  // m_mutex held
    void continueWrite();                                                     // m_mutex held
    void onWrite(const std::error_code& ec, std::size_t bytes, std::uint64_t generation,
                 WriteKind kind);
    void reportWriteFailure(const std::error_code& ec, WriteKind kind);
    void failPendingWaits();  // m_mutex held
    void dropSocket();        // m_mutex held
    // A channel that can no longer be trusted closes itself with a warning (m_mutex held).
    void closeUntrusted(const std::string& reason);
    static std::string sendTimeoutReason();

    // Guarded by m_mutex.
    std::uint64_t m_generation{0};
    std::uint64_t m_connectGeneration{0};  // network thread: generation of the running completion
    // The connection the channel closed itself last: what that close aborts logs nothing.
    std::uint64_t m_selfClosedGeneration{0};
    // Received bytes not handled yet, kept in m_recvBuffer.
    FrameAssembler m_frames;
    const unsigned char* m_frameBody{nullptr};  // body of the frame being handled
    std::uint64_t m_frameGeneration{0};         // the connection that frame came on
    bool m_writeInFlight{false};
    WriteKind m_writeKind{WriteKind::Send};
    std::size_t m_writeSize{0};
    std::size_t m_writeDone{0};
    std::promise<bool>* m_sendPromise{nullptr};
    ReplySlot m_replySlot;

    std::shared_ptr<HandlerSlot> m_readSlot;
    std::shared_ptr<HandlerSlot> m_writeSlot;
};

}  // namespace kel
