#pragma once
// One stand-in services program for all the tests of a test program that use it.

#include "support/ServicesProcess.h"

#include <gtest/gtest.h>

#include <exception>
#include <memory>

namespace Orvane {
namespace Test {

/// The test program's orvane-services (no relay), started by the first test that asks for it
/// and reset before each later test's first use, so that every test begins with an empty
/// program as if it had started its own, without the cost of a sanitized program's start. The
/// users of one test share it. A test that stops it gets the next user a new program. Stopped
/// after the last test, which fails when the program does not end cleanly (a sanitizer's
/// report on standard error).
class SharedServices : public ::testing::Environment {
public:
    /// The program, fresh for the calling test.
    static ServicesProcess& fresh()
    {
        static SharedServices* const environment = [] {
            SharedServices* made = new SharedServices;
            ::testing::AddGlobalTestEnvironment(made);
            ::testing::UnitTest::GetInstance()->listeners().Append(new TestEnd(made->_used));
            return made;
        }();
        std::unique_ptr<ServicesProcess>& process = environment->_process;
        if (!process || !process->running()) {
            process.reset();
            process.reset(new ServicesProcess);
        } else if (environment->_used) {
            try {
                process->reset();
            } catch (const std::exception& e) {
                // It ended during an earlier test (a sanitizer's report on standard error).
                const int status = process->stop();
                ADD_FAILURE() << e.what() << " (exit status " << status << "); a new one starts";
                process.reset(new ServicesProcess);
            }
        }
        environment->_used = false;
        return *process;
    }

    void TearDown() override
    {
        if (_process) {
            EXPECT_EQ(0, _process->stop()) << "orvane-services did not end cleanly";
        }
        _process.reset();
    }

private:
    /// Marks the program used once a test ends: the next test's first user resets it.
    class TestEnd : public ::testing::EmptyTestEventListener {
    public:
        explicit TestEnd(bool& used) : _used(used) {}
        void OnTestEnd(const ::testing::TestInfo&) override { _used = true; }

    private:
        bool& _used;
    };

    std::unique_ptr<ServicesProcess> _process;
    bool _used = false;
};

}  // namespace Test
}  // namespace Orvane
