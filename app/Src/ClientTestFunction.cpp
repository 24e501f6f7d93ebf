#include "ClientTestFunction.h"

#include <cstdio>

#include "TestCaseTable.h"

ClientTestFunction::ClientTestFunction(std::shared_ptr<kel::KelRobotClient> client) {
    // Each test case keeps its own share of the client, so none of them outlives it.
    for (const kel::TestCaseEntry& entry : kel::testCaseTable()) {
        registerTestCase([client, &entry] { return kel::runTestCase(entry, *client); }, entry.name);
    }
}

ClientTestFunction::~ClientTestFunction() = default;

void ClientTestFunction::registerTestCase(std::function<bool()> testCase, const std::string& name) {
    m_testCases[static_cast<int>(m_testCases.size()) + 1] = std::move(testCase);
    m_testCaseNames[static_cast<int>(m_testCaseNames.size()) + 1] = name;
}

bool ClientTestFunction::operator()(int index) {
    if (index < 1 || index > static_cast<int>(m_testCases.size())) {
        std::printf("invalid test index!\n");
        return false;
    }
    // The menu goes on after a failed case; the operator only learns that it failed.
    if (!m_testCases[index]()) {
        std::printf("test case failed\n");
    }
    return true;
}

void ClientTestFunction::printTestCase() {
    std::printf(
        "===========================Robot Client Test Case===============================\n");
    std::fflush(stdout);
    for (const auto& [number, name] : m_testCaseNames) {
        std::printf("[%d] %s\n", number, name.c_str());
    }
}

void ClientTestFunction::_Clock_NextInterval_ms(timespec& deadline, unsigned int ms) {
    kel::clockNextIntervalMs(deadline, ms);
}
