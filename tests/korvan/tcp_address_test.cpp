// Port names of network printers: what is taken apart and what is refused.
#include "tcp_address.h"

#include <gtest/gtest.h>

namespace {

TEST(TcpAddress, TakesNamesAddressesAndBracketedIpv6Apart) {
    struct Case {
        const char *name, *host, *port;
    } cases[] = {
        {"tcp://192.168.1.50:4001", "192.168.1.50", "4001"},
        {"tcp://printer.shop.lan:9100", "printer.shop.lan", "9100"},
        {"tcp://[::1]:65535", "::1", "65535"},
        {"tcp://[fe80::1%eth0]:1", "fe80::1%eth0", "1"},
    };
    for (const Case &c : cases) {
        const auto a = korvan::parseTcpAddress(c.name);
        // Stops the test here when nothing was parsed, because the next lines dereference the
        // result.
        ASSERT_TRUE(a) << c.name;
        EXPECT_EQ(a->host, c.host) << c.name;
        EXPECT_EQ(a->port, c.port) << c.name;
    }
}

// Each name breaks one rule. The prefix is lower case only, the port is plain digits from 1 to
// 65535, so 0 and 65536 both fail, and an IPv6 host needs its brackets.
TEST(TcpAddress, RefusesWhatIsNotHostAndPort) {
    for (const char *name :
         {"/dev/ttyUSB0", "TCP://h:1", "tcp://", "tcp://h", "tcp://h:", "tcp://:9100", "tcp://h:0",
          "tcp://h:65536", "tcp://h:123456", "tcp://h:+80", "tcp://h:80/x", "tcp://::1:80",
          "tcp://[::1:80", "tcp://[]:80", "tcp://[::1]80", "tcp://[::1]:", "tcp://a b:80"}) {
        EXPECT_FALSE(korvan::parseTcpAddress(name)) << name;
    }
    EXPECT_TRUE(korvan::isTcpPortName("tcp://x"));
    EXPECT_FALSE(korvan::isTcpPortName("/dev/tcp"));
}

TEST(TcpAddress, FormatsIpv6InBrackets) {
    EXPECT_EQ(korvan::formatHostPort("::1", "80"), "[::1]:80");
    EXPECT_EQ(korvan::formatHostPort("10.0.0.1", "80"), "10.0.0.1:80");
}

} // namespace
