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
//   public operation takes it once, as an OpLock; a step that runs inside an operation asks for
//   that OpLock, which cannot be made without taking the lock (a step of the same name keeps
//   the name its report carried).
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
// A subclass only decodes: it never asks for the next frame, and it asks for a reply only through
// request(), which keeps the whole exchange inside one operation.
//
// Lifetime: completions refer to this object. Whoever runs the io_context must stop it and let
// its thread leave run() before a channel is destroyed.
class ClientBase {
public:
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
    // A held operation lock (m_opMutex): made only by taking it, so a step that asks for one
    // runs inside one whole caller-side operation.
    class OpLock {
    public:
        explicit OpLock(ClientBase& channel) : m_lock(channel.m_opMutex) {}

    private:
        std::lock_guard<std::mutex> m_lock;
    };

    // Copies the frame into the send array and writes it on the caller's thread when the socket
    // takes it whole; otherwise the network thread writes the rest and the caller waits for that
    // write (at most k_sendTimeout). Never call it on the network thread.
    KelSt sendMessage(RawBytes* bytes);
    KelSt sendMessage(RawBytes* bytes, const OpLock& op);
    // Frames `data` under `type` into `txBytes` and sends it, as one caller-side operation. Both
    // steps report their own failures; the caller passes the status up under its own name.
    KelSt sendData(DataBase& data, MsgType type, RawBytes* txBytes);
    KelSt sendData(DataBase& data, MsgType type, RawBytes* txBytes, const OpLock& op);
    // One request and its reply, inside the operation `op`: the wait for a reply of `replyType`
    // (and `key`, where the reply names what it answers) is in place before `data` leaves as a
    // frame of `type`, so the reply finds it however soon it comes; a request that does not
    // leave takes its wait back; the reply is waited for at most k_replyTimeout, and a wait that
    // runs out closes the channel, since a late reply would answer the next request. A framing or
    // send failure is passed up; `answered` tells whether the reply came (a disconnect ends the
    // wait at once without one). The subclass's process() has decoded the reply by then.
    KelSt request(DataBase& data, MsgType type, RawBytes* txBytes, MsgType replyType, int key,
                  bool& answered, const OpLock& op);
    // Completion of that write, m_mutex held: on the network thread, or on the caller's thread
    // when the direct write already failed. Fulfils the waiting sender, then reports a failed
    // write. The write of a closed connection (`current` false) only reports.
    KelSt sendRawByteHandler(const std::error_code& ec, bool current = true);

    // Starts writing the frame in `bytes` without waiting (network thread). When another write
    // is still in flight nothing is copied and `busy` is set. 0 when the channel has no socket.
    KelSt writeWithoutWait(RawBytes* bytes, bool* busy);
    // Completion of a write started by writeWithoutWait (network thread).
    virtual KelSt sendHandler(const std::error_code& ec);

    // The reply side of request(), for process() (network thread): it asks replyWanted() before
    // it takes a reply (0: not the waiting request's answer) and hands the ticket it got to
    // fulfilReply() once the reply is decoded.
    std::uint64_t replyWanted(int type, int key = 0) const { return m_replySlot.wanted(type, key); }
    void fulfilReply(std::uint64_t ticket) { m_replySlot.fulfil(ticket); }
    // Warns that a reply the waiting request does not want was dropped (network thread). With no
    // request waiting at all, replies and requests are out of step: the channel closes itself.
    void dropUnwantedReply(int type);
    // Closes the channel because of a reply it cannot take (network thread); the waiting request
    // fails. A connection made while the frame was handled is not the one that sent it: it stays.
    void closeForReply(const std::string& reason);

    // The number of the channel's current connection (or attempt): it changes with every
    // connect, disconnect and init, and while the operation lock is held only a disconnect can
    // change it, after which nothing can be sent.
    std::uint64_t generation() const;
    // The number of connections begun (by init and connect): unlike generation() it stays when a
    // connection drops or is closed, and changes only with the next one.
    std::uint64_t connectNumber() const;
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

private:
    enum class WriteKind { Send, NoWait };

    KelSt connect(const OpLock& op);
    void onConnect(const std::error_code& ec, std::uint64_t generation);
    void readMore();  // m_mutex held: one read into the free end of the receive array
    // The read loop (network thread): hands each complete frame held to the subclass while the
    // connection the read was started for is current, and reads again when none is held.
    void onRead(const std::error_code& ec, std::size_t bytes, std::uint64_t generation);
    // A failed read (network thread): the connection is gone.
    KelSt handlePacketHeader(const std::error_code& ec);
    // A length field the receive path refuses (network thread).
    KelSt refuseBodyLength(int length);
    // One whole frame of `length` body bytes at `body`, in the receive array (network thread).
    KelSt handlePacketBody(const unsigned char* body, int length);
    // After a frame that process() refused: 1 while the connection lasts (the read loop brings
    // the next frame by itself), otherwise the "socket not connected" report.
    KelSt readPacketHeader();
    // Waits for the reply of the request that has just left (see request()).
    bool waitReply(std::future<bool>& future);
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
    std::uint64_t m_connectNumber{0};
    std::uint64_t m_connectGeneration{0};  // network thread: generation of the running completion
    // The connection the channel closed itself last: what that close aborts logs nothing.
    std::uint64_t m_selfClosedGeneration{0};
    // Received bytes not handled yet, kept in m_recvBuffer.
    FrameAssembler m_frames;
    std::uint64_t m_frameGeneration{0};  // the connection of the frame being handled
    bool m_writeInFlight{false};
    WriteKind m_writeKind{WriteKind::Send};
    std::size_t m_writeSize{0};
    std::size_t m_writeDone{0};
    std::promise<bool>* m_sendPromise{nullptr};
    ReplySlot m_replySlot;
    std::mutex m_opMutex;  // taken through OpLock only

    std::shared_ptr<HandlerSlot> m_readSlot;
    std::shared_ptr<HandlerSlot> m_writeSlot;
};

}  // namespace kel
