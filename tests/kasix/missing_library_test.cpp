// The serial library cannot be found: LD_LIBRARY_PATH points at an empty
// folder and this executable has no RUNPATH to the build's library folder.
// Every call of a library function fails with LibraryNotFound; the object
// stays usable.
#include "fixture.h"

#include <dlfcn.h>

using kasix::Text;
using kasix_test::expectFailure;
using platform::FailureCode;

namespace {

TEST(MissingLibrary, TheEnvironmentHidesEveryBuildOfTheLibrary) {
    void *h = dlopen("libKorvan.so", RTLD_NOW | RTLD_LOCAL);
    EXPECT_EQ(h, nullptr) << "a libKorvan.so is reachable: this test cannot show anything";
    if (h != nullptr) {
        dlclose(h);
    }
}

TEST(MissingLibrary, CallsFailWithLibraryNotFoundAndTheObjectStaysUsable) {
    kasix_test::FixedClock clock(45);
    kasix::Kasix k(&clock, nullptr);
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            k.InicirajPort(3);
            ADD_FAILURE() << "InicirajPort did not fail";
        } catch (const platform::Failure &f) {
            EXPECT_EQ(f.code(), static_cast<uint32_t>(FailureCode::LibraryNotFound));
            EXPECT_NE(f.description().find("libKorvan.so"), std::string::npos);
        }
        EXPECT_EQ(k.tekovenPort(), 3); // stored before the library was called
        EXPECT_EQ(k.portHandle(), 0);
        expectFailure([&] { k.ZatvoriPort(); }, FailureCode::LibraryNotFound);
    }
    // What does not need the library still works.
    Text r, s;
    EXPECT_FALSE(k.PratiKomandaSoRezultatFlex(u"J", r, s)); // handle 0: nothing to call
    EXPECT_EQ(r, kasix_test::zeros256());
    EXPECT_EQ(k.sekvBroj(), 77);
    EXPECT_EQ(k.DijagnostikaEkran(r, s), u"GRESKA VO KOMUNIKACIJA SO PRINTEROT");
    EXPECT_EQ(k.VerzijaKasix(), u"8208/140508");
    EXPECT_EQ(k.LNStr(7, 4), u"0007");
}

TEST(MissingLibrary, AFreshObjectNeverTouchesTheLibraryBeforeOpening) {
    kasix::Kasix k;
    EXPECT_EQ(k.ZatvoriPort(), -1);
    EXPECT_TRUE(k.PratiSirovaKomanda(u"J") == false);
}

} // namespace
