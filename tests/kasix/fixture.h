// Shared test fixture: a Kasix object with an injected clock and the real
// serial-library loader, which finds the test double through LD_LIBRARY_PATH.
#pragma once

#include "kasix/Kasix.h"
#include "platform/clock.h"
#include "platform/failure.h"
#include "support/korvan_double.h"
#include "support/setting_guard.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string>
#include <vector>

namespace kasix_test {

// Time stands still until set() moves it, so results that depend on the clock can be predicted.
class FixedClock : public platform::Clock {
public:
    explicit FixedClock(int seconds = 0) : seconds_(seconds) {}
    int localSeconds() const override { return seconds_; }
    void set(int seconds) { seconds_ = seconds; }

private:
    int seconds_;
};

using test_support::SettingGuard;

// An owned form of KorvanDoubleCall: the command is copied, so it stays readable after the double
// is reset.
struct Call {
    int kind = 0;
    int32_t argument = 0;
    int seq = 0;
    std::string command;
    bool dataZeroed = false;
    bool statusZeroed = false;
    bool distinct = false;
};

// The double's control functions, looked up by name in the library that the
// loader search finds under the real name.
class Double {
public:
    Double() { complete_ = ctl_.lookUp(dlopen("libKorvan.so", RTLD_NOW | RTLD_LOCAL)); }
    bool found() const { return complete_ && std::string(ctl_.name()) == "korvan-test-double"; }
    void reset() { ctl_.reset(); }
    void setInitResult(int32_t r) { ctl_.setInit(r); }
    void setCloseResult(int16_t r) { ctl_.setClose(r); }
    void answer(int16_t result, const std::string &data = {}, const std::string &status = {}) {
        ctl_.push(result, data.data(), data.size(), status.data(), status.size());
    }
    std::vector<Call> calls() const {
        std::vector<Call> out;
        for (size_t i = 0; i < ctl_.count(); ++i) {
            KorvanDoubleCall c{};
            if (ctl_.call(i, &c) == 0) {
                break;
            }
            out.push_back({c.kind, c.argument, c.seq, std::string(c.command, c.command_length),
                           c.data_zeroed != 0, c.status_zeroed != 0, c.buffers_distinct != 0});
        }
        return out;
    }
    // The commands of the WriteCommand calls, in order.
    std::vector<std::string> commands() const {
        std::vector<std::string> out;
        for (const Call &c : calls()) {
            if (c.kind == KD_WRITE) {
                out.push_back(c.command);
            }
        }
        return out;
    }

private:
    KorvanDoubleControls ctl_;
    bool complete_ = false;
};

inline std::u16string zeros256() {
    return std::u16string(256, u'\0');
}

class KasixTest : public ::testing::Test {
protected:
    // The double's state lives in the library and outlasts each fixture object, so it is cleared
    // before every test. When the assertion fails, SetUp returns before reset() could call a null
    // pointer, and the test body is not run.
    void SetUp() override {
        ASSERT_TRUE(korvan.found())
            << "the test double libKorvan.so was not found through LD_LIBRARY_PATH";
        korvan.reset();
    }
    // An object whose port is open (handle 7 from InitComm), calls forgotten.
    void open(int32_t handle = 7) {
        // The handle must be scripted before the port is opened. The reset afterwards also drops
        // queued answers and puts the InitComm result back to 1, so a test queues its answers
        // after open().
        korvan.setInitResult(handle);
        ASSERT_EQ(k.InicirajPort(1), handle);
        korvan.reset();
    }

    // Declared before k, which receives its address: members are destroyed in reverse order, so
    // the clock outlives the object using it.
    FixedClock clock{45};
    Double korvan;
    kasix::Kasix k{&clock, nullptr};
    // Filled beforehand so that a test can tell whether a call replaced the caller's text.
    kasix::Text rez = u"caller's Rezultat";
    kasix::Text status = u"caller's IzlezenStatus";
};

// Runs `f`, expecting a platform::Failure with the given code.
template <typename F>
void expectFailure(F &&f, platform::FailureCode code) {
    // Only platform::Failure is caught; another exception type passes through to the test. A
    // missing failure or a wrong code is recorded without ending the test, so later checks still
    // run.
    try {
        f();
        ADD_FAILURE() << "no failure was raised";
    } catch (const platform::Failure &failure) {
        EXPECT_EQ(failure.code(), static_cast<uint32_t>(code)) << failure.description();
        EXPECT_FALSE(failure.description().empty());
    }
}

} // namespace kasix_test
