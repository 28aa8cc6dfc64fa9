// The serial library lacks WriteCommand: the double of this run is built
// without it. InitComm and CloseComm work. Through the native API every
// command that reaches the library fails as a failed exchange does, after
// taking its sequence number, and the last code says which function is
// missing; made with LoaderFailures::Thrown (as the automation object is) it
// throws EntryPointNotFound. Either way the object stays usable.
#include "fixture.h"

using kasix::Text;
using kasix_test::expectFailure;
using platform::FailureCode;

namespace {

class MissingEntryPoint : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(korvan.found());
        korvan.reset();
        korvan.setInitResult(4);
    }
    kasix_test::Double korvan;
    kasix_test::FixedClock clock{45};
};

TEST_F(MissingEntryPoint, TheNativeApiFailsTheExchangeAndNamesTheFunction) {
    kasix::Kasix k(&clock, nullptr);
    EXPECT_EQ(k.InicirajPort(1), 4);
    EXPECT_EQ(k.lastSerialCode().function, "InitComm");
    EXPECT_TRUE(k.lastSerialCode().completed());
    Text r = u"r", s = u"s";
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool ok = true;
        EXPECT_NO_THROW(ok = k.PratiKomandaSoRezultatFlex(u"J", r, s));
        EXPECT_FALSE(ok);
        EXPECT_EQ(r, u"Neuspeshno prakjanje/primanje na podatoci");
        EXPECT_EQ(s, u"GRESKA");
        const kasix::SerialCode code = k.lastSerialCode();
        EXPECT_EQ(code.function, "WriteCommand");
        EXPECT_EQ(code.code, kasix::kSerialEntryPointNotFound);
        EXPECT_NE(code.meaning.find("WriteCommand"), std::string::npos) << code.meaning;
    }
    EXPECT_EQ(k.sekvBroj(), 78); // both calls used their numbers
    EXPECT_FALSE(k.PocniSmetka(r, s));
    EXPECT_EQ(k.sekvBroj(), 79);
    float a = 1, b = 2, c = 3;
    EXPECT_EQ(k.DnevenEkran(a, b, c, r, s), u"GRESKA VO KOMUNIKACIJA SO PRINTEROT");
    EXPECT_EQ(std::vector<float>({a, b, c}), std::vector<float>({1, 2, 3}));
    // Functions the library has still work.
    korvan.setCloseResult(12);
    EXPECT_EQ(k.ZatvoriPort(), 12);
    EXPECT_EQ(k.lastSerialCode().function, "CloseComm");
    EXPECT_EQ(k.lastSerialCode().code, 12);
    auto calls = korvan.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, KD_INIT);
    EXPECT_EQ(calls[1].kind, KD_CLOSE);
    EXPECT_EQ(calls[1].argument, 4);
}

TEST_F(MissingEntryPoint, ThrownAsEntryPointNotFoundWhenAsked) {
    kasix::Kasix k(&clock, nullptr, kasix::Kasix::LoaderFailures::Thrown);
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
    korvan.setCloseResult(12);
    EXPECT_EQ(k.ZatvoriPort(), 12);
}

} // namespace
