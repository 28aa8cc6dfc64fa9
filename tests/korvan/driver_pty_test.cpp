// The driver with the real serial library (found by name through the loader)
// against the scripted printer on a pseudo-terminal.
#include "kasix/Kasix.h"
#include "korvan/korvan.h"
#include "platform/clock.h"
#include "pty_peer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace korvan::test;
using kasix::Text;

namespace {

class FixedClock : public platform::Clock {
public:
    int localSeconds() const override { return 45; }
};

Text u(const std::string &s) {
    return Text(s.begin(), s.end());
}

std::string commandText(const Request &r) {
    std::string s(1, static_cast<char>(r.cmd));
    s.append(r.data.begin(), r.data.end());
    return s;
}

class DriverPty : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("KORVAN_PORT4", peer.device().c_str(), 1);
        unsetenv("KASIX_OPERATOR_PASSWORD");
    }
    FixedClock clock;
    PtyPeer peer;
    Text rez, st;
};

} // namespace

TEST_F(DriverPty, SaleOpeningGoesOutAndTheAnswerComesBack) {
    kasix::Kasix k{&clock, nullptr};
    ASSERT_GT(k.InicirajPort(4), 0);
    ASSERT_TRUE(k.PocniSmetka(rez, st));
    EXPECT_EQ(rez, u("00042"));
    // The status bytes 80 81 82 83 84 88 in code page 1251.
    EXPECT_EQ(st, (Text{0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x20AC}));
    auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 2u); // the library's status request, then the command
    EXPECT_EQ(reqs[1].seq, 32 + 45);
    EXPECT_EQ(commandText(reqs[1]), "01,5823,1");
    EXPECT_EQ(k.ZatvoriPort(), KORVAN_OK);
}

TEST_F(DriverPty, BusyLostAnswerAndDeadPrinterThroughTheDriver) {
    int count = 0;
    peer.setHandler([&count](const Request &r, PtyPeer &p) {
        if (r.cmd == 'E') {
            p.busyFor(2000);
        }
        if (r.cmd == '8' && count++ == 0) {
            return p.executeLosingAnswer(r);
        }
        if (r.cmd == 'X') {
            return; // a command the printer never answers
        }
        p.execute(r);
    });
    kasix::Kasix k{&clock, nullptr};
    ASSERT_GT(k.InicirajPort(4), 0);
    ASSERT_TRUE(k.PratiKomandaSoRezultatFlex(u("E0"), rez, st));
    EXPECT_EQ(rez, u("E0"));
    ASSERT_TRUE(k.ZatvaranjeNaSmetka(rez, st));
    EXPECT_EQ(rez, u("8"));
    size_t closes = 0;
    for (const auto &r : peer.executed()) {
        closes += r.cmd == '8';
    }
    EXPECT_EQ(closes, 1u); // resent after the lost answer, executed once
    EXPECT_FALSE(k.PratiKomandaSoRezultatFlex(u("X"), rez, st));
    EXPECT_EQ(rez, u("Neuspeshno prakjanje/primanje na podatoci"));
    EXPECT_EQ(st, u("GRESKA"));
}

TEST_F(DriverPty, NewObjectUnderTheSameFirstNumberIsNotAnsweredWithTheOldAnswer) {
    {
        kasix::Kasix first{&clock, nullptr};
        ASSERT_GT(first.InicirajPort(4), 0);
        ASSERT_TRUE(first.PratiKomandaSoRezultatFlex(u("A"), rez, st));
        EXPECT_EQ(rez, u("A"));
        // A second object on the same device while the first holds it: busy.
        kasix::Kasix other{&clock, nullptr};
        EXPECT_EQ(other.InicirajPort(4), KORVAN_E_PORT_BUSY);
        EXPECT_EQ(first.ZatvoriPort(), KORVAN_OK);
        // The closed handle reaches nothing.
        EXPECT_FALSE(first.PratiKomandaSoRezultatFlex(u("Q"), rez, st));
        EXPECT_EQ(first.ZatvoriPort(), KORVAN_E_BAD_HANDLE);
    }
    // Same clock, same first number (77) as the first object's command.
    kasix::Kasix second{&clock, nullptr};
    ASSERT_GT(second.InicirajPort(4), 0);
    ASSERT_TRUE(second.PratiKomandaSoRezultatFlex(u("B"), rez, st));
    EXPECT_EQ(rez, u("B"));
    std::string executed;
    for (const auto &r : peer.executed()) {
        executed += static_cast<char>(r.cmd);
    }
    EXPECT_EQ(executed, "JAJB");
    for (const auto &r : peer.requests()) {
        EXPECT_NE(r.cmd, 'Q');
    }
}

TEST_F(DriverPty, MissingDeviceGivesTheLibrarysCode) {
    setenv("KORVAN_PORT5", "/nonexistent/ttyKorvan", 1);
    kasix::Kasix k{&clock, nullptr};
    EXPECT_EQ(k.InicirajPort(5), KORVAN_E_NO_DEVICE);
    EXPECT_FALSE(k.PratiKomandaSoRezultatFlex(u("A"), rez, st));
}
