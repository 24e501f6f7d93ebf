#pragma once

#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KelRobotClient.h"
#include "TestCaseHelpers.h"

// The registry of numbered test cases: registers the 25 test cases of the menu table with their
// menu names, prints the menu and runs the one the operator chose. Also offers the two shared
// utilities under their runner names.
class ClientTestFunction {
public:
    explicit ClientTestFunction(std::shared_ptr<kel::KelRobotClient> client);
    virtual ~ClientTestFunction();

    ClientTestFunction(const ClientTestFunction&) = delete;
    ClientTestFunction& operator=(const ClientTestFunction&) = delete;

    // Adds a test case under the next number.
    void registerTestCase(std::function<bool()> testCase, const std::string& name);

    // Runs test case `index` on the calling thread and prints "test case failed" when it failed.
    // False only when no test case has that number.
    bool operator()(int index);

    void printTestCase();

    // Prints the title, one value per line ("%f"; radians shown as degrees when asked) and two
    // empty lines.
    template <typename T>
    void printVectorInfo(const std::vector<T>& values, const std::string& title, bool toDegrees) {
        kel::printVectorInfo(values, title, toDegrees);
    }

    // Advances an absolute deadline by `ms` milliseconds (at most 1000).
    void _Clock_NextInterval_ms(timespec& deadline, unsigned int ms);

private:
    std::map<int, std::function<bool()>> m_testCases;
    std::map<int, std::string> m_testCaseNames;
};
