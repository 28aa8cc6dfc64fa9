// The serial library cannot be found: LD_LIBRARY_PATH points at an empty
// folder and this executable has no RUNPATH to the build's library folder.
// The native API reports it as a failed call of the library (no exception):
// InicirajPort and ZatvoriPort return kSerialLibraryNotFound, and the last
// code says so. Made with LoaderFailures::Thrown (as the automation object
// is) the object throws LibraryNotFound instead. Either way it stays usable.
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

TEST(MissingLibrary, TheNativeApiReportsItAsACodeAndTheObjectStaysUsable) {
    kasix_test::FixedClock clock(45);
    kasix::Kasix k(&clock, nullptr);
    for (int attempt = 0; attempt < 2; ++attempt) {
        int32_t h = 0;
        EXPECT_NO_THROW(h = k.InicirajPort(3));
        EXPECT_EQ(h, kasix::kSerialLibraryNotFound);
        EXPECT_EQ(k.tekovenPort(), 3);
        EXPECT_EQ(k.portHandle(), kasix::kSerialLibraryNotFound); // no command goes out
        const kasix::SerialCode code = k.lastSerialCode();
        EXPECT_EQ(code.function, "InitComm");
        EXPECT_EQ(code.code, kasix::kSerialLibraryNotFound);
        EXPECT_FALSE(code.completed());
        EXPECT_EQ(code.meaning.rfind("serial library not found (", 0), 0u) << code.meaning;
        EXPECT_NE(code.meaning.find("libKorvan.so"), std::string::npos) << code.meaning;

        int16_t closed = 0;
        EXPECT_NO_THROW(closed = k.ZatvoriPort());
        EXPECT_EQ(closed, kasix::kSerialLibraryNotFound);
        EXPECT_EQ(k.lastSerialCode().function, "CloseComm");
    }
    // Commands are refused before the library (the handle is the code), as
    // after any failed open.
    Text r, s;
    EXPECT_FALSE(k.PratiKomandaSoRezultatFlex(u"J", r, s));
    EXPECT_EQ(r, kasix_test::zeros256());
    EXPECT_EQ(k.sekvBroj(), 77);
    EXPECT_EQ(k.DijagnostikaEkran(r, s), u"GRESKA VO KOMUNIKACIJA SO PRINTEROT");
    EXPECT_EQ(k.lastSerialCode().function, "CloseComm"); // nothing reached the library since
    EXPECT_EQ(k.VerzijaKasix(), u"8208/140508");
    EXPECT_EQ(k.LNStr(7, 4), u"0007");
}

TEST(MissingLibrary, ThrownAsLibraryNotFoundWhenAskedAndTheObjectStaysUsable) {
    kasix_test::FixedClock clock(45);
    kasix::Kasix k(&clock, nullptr, kasix::Kasix::LoaderFailures::Thrown);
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
        EXPECT_EQ(k.lastSerialCode().code, kasix::kSerialLibraryNotFound);
        expectFailure([&] { k.ZatvoriPort(); }, FailureCode::LibraryNotFound);
    }
    Text r, s;
    EXPECT_FALSE(k.PratiKomandaSoRezultatFlex(u"J", r, s)); // handle 0: nothing to call
    EXPECT_EQ(r, kasix_test::zeros256());
    EXPECT_EQ(k.DijagnostikaEkran(r, s), u"GRESKA VO KOMUNIKACIJA SO PRINTEROT");
}

TEST(MissingLibrary, AFreshObjectNeverTouchesTheLibraryBeforeOpening) {
    kasix::Kasix k;
    EXPECT_EQ(k.ZatvoriPort(), -1);
    EXPECT_TRUE(k.PratiSirovaKomanda(u"J") == false);
    const kasix::SerialCode none = k.lastSerialCode();
    EXPECT_TRUE(none.function.empty());
    EXPECT_EQ(none.code, 0);
}

} // namespace
