#pragma once

#include <fmt/format.h>
#include <nanomsg/nn.h>
#include <nanomsg/pubsub.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

// The reporting line's own file and line go into every error message.
#define KEL_NNG_SINK_REPORT(text, ...) \
    std::fprintf(stderr, "[ERROR]%s(%d): " text, __FILE__, __LINE__, __VA_ARGS__)

namespace kel {

// Publishes every rendered log line, newline included and nothing more, as
// one message on a nanomsg publish socket bound at the given address.
template <typename Mutex>
class KelNngSink : public spdlog::sinks::base_sink<Mutex> {
public:
    explicit KelNngSink(const std::string& nngAddr) {
        m_socket = nn_socket(AF_SP, NN_PUB);
        if (m_socket < 0) {
            // Read the error once: the report itself may change errno.
            const int error = nn_errno();
            KEL_NNG_SINK_REPORT("%s\n", nn_strerror(error));
            throw std::runtime_error(nn_strerror(error));
        }
        m_endpoint = nn_bind(m_socket, nngAddr.c_str());
        if (m_endpoint < 0) {
            const int error = nn_errno();
            nn_close(m_socket);
            m_socket = -1;
            KEL_NNG_SINK_REPORT("%s. nngAddr: %s\n", nn_strerror(error), nngAddr.c_str());
            throw std::runtime_error(nn_strerror(error));
        }
        // Subscribers need a moment to connect; what is published before that
        // is dropped by nanomsg.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        m_ready.store(true, std::memory_order_release);
    }

    ~KelNngSink() override {
        m_ready.store(false, std::memory_order_release);
        if (m_socket < 0) {
            return;
        }
        if (nn_shutdown(m_socket, m_endpoint) < 0) {
            std::fprintf(stderr, "%s\n", nn_strerror(nn_errno()));
        }
        // Closed even when the shutdown failed, so the socket is never leaked.
        if (nn_close(m_socket) < 0) {
            std::fprintf(stderr, "%s, nn_close failed\n", nn_strerror(nn_errno()));
        }
    }

    KelNngSink(const KelNngSink&) = delete;
    KelNngSink& operator=(const KelNngSink&) = delete;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        if (!m_ready.load(std::memory_order_acquire)) {
            return;
        }
        fmt::basic_memory_buffer<char, 250> formatted;
        this->formatter_->format(msg, formatted);
        if (nn_send(m_socket, formatted.data(), formatted.size(), 0) < 0) {
            std::fprintf(stderr, "nn_send: %s (ignoring)\n", nn_strerror(nn_errno()));
        }
    }

    // Every message is sent at once; nothing is buffered here.
    void flush_() override {}

private:
    int m_socket{-1};
    int m_endpoint{-1};
    std::atomic<bool> m_ready{false};
};

}  // namespace kel

#undef KEL_NNG_SINK_REPORT
