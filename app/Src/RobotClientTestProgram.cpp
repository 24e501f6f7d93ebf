#include "RobotClientTestProgram.h"

#include <pthread.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

#include "ClientTestFunction.h"
#include "ConnectionManager.h"
#include "Interrupt.h"
#include "KelRobotClient.h"

namespace {

// Ctrl-C ended a test case: forget it, and when it cut a read of standard input short, make the
// input readable again for the menu (a real end of input stays).
void recoverFromInterrupt() {
    if (!kel::interruptRequested()) {
        return;
    }
    kel::clearInterrupt();
    if (std::ferror(stdin)) {
        std::clearerr(stdin);
        std::cin.clear();
    }
}

// How long a typed number waits for a silent robot before the operator is told why nothing
// happens.
constexpr std::chrono::seconds k_readyNoticeAfter{1};

// Holds the typed number back until test cases can run (see readyForTestCases()). A robot that
// is connected but sends no status keeps it waiting; one line says so, and Ctrl-C ends the wait.
// False at Ctrl-C.
bool waitUntilReady(const ConnectionManager& manager) {
    const auto noticeAt = std::chrono::steady_clock::now() + k_readyNoticeAfter;
    bool noticed = false;
    while (!manager.readyForTestCases()) {
        if (!noticed && std::chrono::steady_clock::now() >= noticeAt) {
            std::printf("waiting for the robot's first system status\n");
            noticed = true;
        }
        if (!kel::sleepUnlessInterrupted(std::chrono::milliseconds(1))) {
            return false;
        }
    }
    return true;
}

}  // namespace

int runRobotClientTest(const std::string& serverAddr, const std::string& localAddr) {
    // Whole lines reach a pipe or terminal at once, in order with the library's log lines.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    kel::installInterruptHandler();

    // Only the main thread takes Ctrl-C, so its blocking reads and sleeps are the ones cut short:
    // the supervision thread, and the network thread it starts, inherit a mask that blocks it.
    sigset_t interruptOnly;
    sigemptyset(&interruptOnly);
    sigaddset(&interruptOnly, SIGINT);
    sigset_t previousMask;
    pthread_sigmask(SIG_BLOCK, &interruptOnly, &previousMask);

    auto client = std::make_shared<kel::KelRobotClient>();
    ConnectionManager manager(client, serverAddr, localAddr);
    std::thread supervision([&manager] { manager.supervise(); });
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);

    ClientTestFunction runner(client);
    runner.printTestCase();

    std::string word;
    while (!kel::interruptRequested() && std::cin >> word) {
        std::cin.get();
        int number = 0;
        std::istringstream(word) >> number;
        if (!waitUntilReady(manager)) {
            break;
        }
        if (!manager.robotConnected()) {
            std::printf("did not connect to robot server!\n");
            continue;
        }
        if (!runner(number)) {
            std::printf("Failed to run test case\n");
            break;
        }
        recoverFromInterrupt();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        runner.printTestCase();
    }

    // The supervisor may be inside init() or connect(): let it finish its pass, then end it before
    // the client it uses goes away.
    manager.requestStop();
    supervision.join();
    return 0;
}
