// The serial library lacks WriteCommand: the double of this run is built
// without it. InitComm and CloseComm work; every command that reaches the
// library fails with EntryPointNotFound after taking its sequence number; the
// object stays usable.
#include "fixture.h"

using kasix::Text;
using kasix_test::expectFailure;
using platform::FailureCode;

namespace {

TEST(MissingEntryPoint, WriteCommandIsMissingAndTheObjectStaysUsable) {
    kasix_test::Double korvan;
    ASSERT_TRUE(korvan.found());
    korvan.reset();
    korvan.setInitResult(4);
    kasix_test::FixedClock clock(45);
    kasix::Kasix k(&clock, nullptr);
    EXPECT_EQ(k.InicirajPort(1), 4);
    Text r = u"r", s = u"s";
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            k.PratiKomandaSoRezultatFlex(u"J", r, s);
            ADD_FAILURE() << "no failure";
        } catch (const platform::Failure &f) {
            EXPECT_EQ(f.code(), static_cast<uint32_t>(FailureCode::EntryPointNotFound));
            EXPECT_NE(f.description().find("WriteCommand"), std::string::npos);
        }
    }
    EXPECT_EQ(k.sekvBroj(), 78); // both calls used their numbers
    expectFailure([&] { k.PocniSmetka(r, s); }, FailureCode::EntryPointNotFound);
    EXPECT_EQ(k.sekvBroj(), 79);
    float a = 1, b = 2, c = 3;
    expectFailure([&] { k.DnevenEkran(a, b, c, r, s); }, FailureCode::EntryPointNotFound);
    EXPECT_EQ(std::vector<float>({a, b, c}), std::vector<float>({1, 2, 3}));
    // Functions the library has still work.
    korvan.setCloseResult(12);
    EXPECT_EQ(k.ZatvoriPort(), 12);
    auto calls = korvan.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, KD_INIT);
    EXPECT_EQ(calls[1].kind, KD_CLOSE);
    EXPECT_EQ(calls[1].argument, 4);
}

} // namespace
