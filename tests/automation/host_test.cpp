// A host's view of Kasix: registration into a temporary registry, creation by
// ProgID, every method through the virtual table and through Invoke (by
// DISPID and by name), coercions, by-reference forms, every error code,
// run-time failures, reference counts and unloading. Only the runtime's
// functions, the library's exports and the interfaces are used.
//
// The serial library is the test double of this folder (libKorvan.so first on
// LD_LIBRARY_PATH): it echoes the command text as the answer's data part, so
// the answer shows what the driver sent.
#include "host.h"
#include "support/files.h"

#include <sys/wait.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

using namespace host;
using test_support::readFile;

namespace {

// Code page 1251 as the driver uses it: byte 0x80 (a status byte with no flag
// set) is U+0402; the tax groups 0xC0..0xC2 are U+0410..U+0412.
const std::u16string kNoFlags(6, u'\u0402');
// The last number given to PecatiRed and PecatiRedMK selects the tax group letter in the sent
// line. In these tests 18 yields kGroupA and 5 yields kGroupB.
const char16_t kGroupA = u'\u0410';
const char16_t kGroupB = u'\u0411';

// Created in Environment::SetUp and deleted in its TearDown, so it is null during static
// initialisation and after the run. Code that reads it has to run inside a test.
Registry *registry = nullptr;

// The record's file name is the class's CLSID in braces plus ".class". The path depends on
// registry, so it may be asked for only after the environment is set up.
std::string recordPath() {
    return registry->dir() + "/{A4E1B584-02ED-40DC-AB21-27619CE3A49A}.class";
}

// Prepares the process once for all tests. The temporary registry directory comes first, then the
// library writes its record there through its own export, and last the main thread is initialised
// so that the tests can create objects. TearDown undoes this while the directory still exists.
class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        // The Registry constructor sets AUTOMATION_REGISTRY. This must come before registerServer,
        // because without that variable the library falls back to XDG_DATA_HOME or HOME and would
        // write its record into the user's own directories.
        registry = new Registry();
        // This value comes back as the middle field of the commands expected from PocniSmetka and
        // PocniStornoSmetka, in the virtual table test and in lateCases. Changing it here means
        // changing those texts too.
        setenv("KASIX_OPERATOR_PASSWORD", "5823", 1);
        ASSERT_NE(nullptr, library().handle) << dlerror();
        ASSERT_NE(nullptr, library().registerServer);
        ASSERT_EQ(S_OK, library().registerServer());
        // The tests run on this thread, and object creation fails with CO_E_NOTINITIALIZED on a
        // thread without this call. The apartment mode also matters later: one Creation test
        // expects S_FALSE for the same mode and RPC_E_CHANGED_MODE for the other one.
        ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    }
    void TearDown() override {
        CoUninitialize();
        // Unregistering has to precede the delete, since deleting the Registry removes the
        // directory that holds the record.
        EXPECT_EQ(S_OK, library().unregisterServer());
        delete registry;
        registry = nullptr;
    }
};
// GoogleTest takes ownership of the environment and deletes it, so it must not be deleted here.
// The variable exists to make the registration run during static initialisation, before the tests
// start.
const auto *environment = ::testing::AddGlobalTestEnvironment(new Environment);

// Each test gets a new object and must leave its count at zero.
class KasixHost : public ::testing::Test {
protected:
    void SetUp() override {
        k = createKasix();
        ASSERT_NE(nullptr, k);
    }
    // GoogleTest runs TearDown even when SetUp failed with a fatal assertion, hence the null
    // check. Release must return 0, so a test that takes further references on k has to give them
    // back itself.
    void TearDown() override {
        if (k != nullptr) {
            EXPECT_EQ(0u, k->Release()) << "the object's reference count did not return to 0";
        }
        // This check covers the whole library and not just k: a second object, a class object or a
        // server lock left over by the test would also give S_FALSE here.
        EXPECT_EQ(S_OK, library().canUnloadNow());
    }
    _Kasix *k = nullptr;
};

// The answer pair that most methods fill. Tests pass the same Answer to several calls on purpose:
// the slots still hold the previous texts, so a call that is refused before sending can be
// recognised by the old content.
struct Answer {
    Bstr rezultat, status;
};

} // namespace

// ---- registration and creation ----------------------------------------------

TEST(Registration, RecordHoldsProgIdClsidAbsolutePathAndThreadingModel) {
    std::string record = readFile(recordPath());
    // The record holds the resolved absolute path, while the path given by the build may be
    // relative or run through a symbolic link. Both are therefore compared in realpath's form,
    // which needs a buffer of at least PATH_MAX bytes.
    char real[4096];
    ASSERT_NE(nullptr, realpath(kasixLibrary(), real));
    // The newline at the end of each searched text pins the end of the value. A record with
    // "ProgID=KasixProj.Kasix2" would contain the same beginning but not match.
    EXPECT_NE(std::string::npos, record.find("ProgID=KasixProj.Kasix\n")) << record;
    EXPECT_NE(std::string::npos, record.find("CLSID={A4E1B584-02ED-40DC-AB21-27619CE3A49A}\n"));
    EXPECT_NE(std::string::npos, record.find(std::string("Path=") + real + "\n")) << record;
    EXPECT_NE(std::string::npos, record.find("ThreadingModel=Apartment\n"));
}

TEST(Registration, ProgIdLookupIsCaseInsensitive) {
    CLSID clsid{};
    ASSERT_EQ(S_OK, CLSIDFromProgID(u"kasixproj.KASIX", &clsid));
    EXPECT_TRUE(IsEqualCLSID(CLSID_Kasix, clsid));
    EXPECT_EQ(CO_E_CLASSSTRING, CLSIDFromProgID(u"KasixProj.Nema", &clsid));
    EXPECT_EQ(E_INVALIDARG, CLSIDFromProgID(nullptr, &clsid));
}

TEST(Registration, UnregisterRemovesTheClassAndRegisterRestoresIt) {
    // The library was opened with dlopen and stays loaded, so its exports can still be called
    // after its record is gone. The test has to end with the class registered again, because the
    // fixture and the later tests create objects through that record.
    ASSERT_EQ(S_OK, library().unregisterServer());
    CLSID clsid{};
    EXPECT_EQ(CO_E_CLASSSTRING, CLSIDFromProgID(KASIX_PROGID, &clsid));
    IUnknown *u = nullptr;
    // Creation by CLSID skips the ProgID lookup, so this shows separately that the class itself
    // can no longer be found once the record is removed.
    EXPECT_EQ(REGDB_E_CLASSNOTREG, CoCreateInstance(CLSID_Kasix, nullptr, CLSCTX_INPROC_SERVER,
                                                    IID_IUnknown, reinterpret_cast<void **>(&u)));
    EXPECT_EQ(nullptr, u);
    EXPECT_EQ(S_OK, library().unregisterServer()); // already gone: still fine
    ASSERT_EQ(S_OK, library().registerServer());
    ASSERT_EQ(S_OK, library().registerServer()); // again: replaces the record
    EXPECT_EQ(S_OK, CLSIDFromProgID(KASIX_PROGID, &clsid));
}

TEST(Registration, DirectoryFallsBackToXdgDataHomeThenHome) {
    // The values are copied into strings because setenv and unsetenv may invalidate what getenv
    // returned. After the changes below, the two saved pointers serve merely to tell whether the
    // variable was set at all.
    std::string saved = getenv("AUTOMATION_REGISTRY");
    const char *savedXdg = getenv("XDG_DATA_HOME");
    std::string xdg = savedXdg ? savedXdg : "";
    const char *savedHome = getenv("HOME");
    std::string home = savedHome ? savedHome : "";
    std::string base = registry->dir() + "/fallback";
    const std::string file = "/{A4E1B584-02ED-40DC-AB21-27619CE3A49A}.class";

    // HOME is still set during the first round, so finding the record under XDG_DATA_HOME shows
    // that this variable wins over HOME. The second round removes it, and HOME takes its turn.
    unsetenv("AUTOMATION_REGISTRY");
    setenv("XDG_DATA_HOME", (base + "/xdg").c_str(), 1);
    EXPECT_EQ(S_OK, library().registerServer());
    // The two fallbacks use different subdirectories: "automation" directly under XDG_DATA_HOME,
    // but ".local/share/automation" under HOME. The directories did not exist before, so
    // registering also has to create them.
    EXPECT_TRUE(std::filesystem::exists(base + "/xdg/automation" + file));
    EXPECT_EQ(S_OK, library().unregisterServer());
    EXPECT_FALSE(std::filesystem::exists(base + "/xdg/automation" + file));

    unsetenv("XDG_DATA_HOME");
    setenv("HOME", (base + "/home").c_str(), 1);
    EXPECT_EQ(S_OK, library().registerServer());
    EXPECT_TRUE(std::filesystem::exists(base + "/home/.local/share/automation" + file));
    EXPECT_EQ(S_OK, library().unregisterServer());

    // A directory that cannot be made: registration fails with the code.
    setenv("AUTOMATION_REGISTRY", "/proc/no-such-registry", 1);
    // The proc file system refuses new directories even to root, so this failure does not depend
    // on the rights of the user who runs the tests.
    EXPECT_EQ(SELFREG_E_CLASS, library().registerServer());

    // The checks above are EXPECT and not ASSERT, so a failed one still reaches this restoring
    // part. Otherwise the later tests would look for the class in the wrong directory.
    setenv("AUTOMATION_REGISTRY", saved.c_str(), 1);
    // No else branch is needed here because XDG_DATA_HOME was already unset above. HOME was
    // overwritten instead, so it must be unset explicitly when it did not exist before.
    if (savedXdg)
        setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    if (savedHome)
        setenv("HOME", home.c_str(), 1);
    else
        unsetenv("HOME");
}

TEST(Creation, FailureCodesOfCoCreateInstance) {
    // Starting from a non-null value makes the first null check below meaningful: the failed call
    // must have cleared the pointer itself.
    void *p = reinterpret_cast<void *>(1);
    EXPECT_EQ(E_POINTER,
              CoCreateInstance(CLSID_Kasix, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr));
    // Only in-process servers exist.
    EXPECT_EQ(REGDB_E_CLASSNOTREG,
              CoCreateInstance(CLSID_Kasix, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &p));
    EXPECT_EQ(nullptr, p);
    // An interface the class does not have.
    const IID other = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    EXPECT_EQ(E_NOINTERFACE,
              CoCreateInstance(CLSID_Kasix, nullptr, CLSCTX_INPROC_SERVER, other, &p));
    EXPECT_EQ(nullptr, p);
    // No aggregation.
    Library &lib = library();
    IClassFactory *cf = nullptr;
    ASSERT_EQ(S_OK,
              lib.getClassObject(CLSID_Kasix, IID_IClassFactory, reinterpret_cast<void **>(&cf)));
    // Any non-null outer object counts as a request for aggregation, so the factory itself will
    // do. IID_IUnknown is requested because COM permits no other interface when aggregating, which
    // leaves aggregation as the one reason for refusal.
    IUnknown *outer = cf;
    EXPECT_EQ(CLASS_E_NOAGGREGATION, cf->CreateInstance(outer, IID_IUnknown, &p));
    EXPECT_EQ(0u, cf->Release());
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE,
              lib.getClassObject(other, IID_IClassFactory, reinterpret_cast<void **>(&cf)));
    // The failed creations above must not leave an object or a count behind, or the library would
    // report that it is still in use.
    EXPECT_EQ(S_OK, lib.canUnloadNow());

    // A thread that never called CoInitializeEx cannot create objects.
    HRESULT onOtherThread = S_OK;
    // The main thread is initialised, so a fresh thread is needed to show that initialisation
    // belongs to the thread and not to the process. The join comes before the result is read,
    // which is what makes the capture by reference valid.
    std::thread([&] {
        void *q = nullptr;
        onOtherThread =
            CoCreateInstance(CLSID_Kasix, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &q);
    }).join();
    EXPECT_EQ(CO_E_NOTINITIALIZED, onOtherThread);

    // Initialisation counts per thread and keeps its mode.
    EXPECT_EQ(S_FALSE, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    EXPECT_EQ(RPC_E_CHANGED_MODE, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    int reserved = 0;
    EXPECT_EQ(E_INVALIDARG, CoInitializeEx(&reserved, COINIT_APARTMENTTHREADED));
    // Balances the one additional initialisation that succeeded, the one with S_FALSE. The two
    // refused calls are not counted; a further CoUninitialize would take away the environment's
    // own initialisation and break the tests after this one.
    CoUninitialize();
}

TEST(Creation, RecordsThatPointNowhere) {
    // The record names below spell out these identifiers. The data {0x0BADC0DE, 1, 2, {1, 2, 3,
    // ...}} becomes 0BADC0DE-0001-0002-0102-030405060708, with the first two of the eight bytes
    // forming a group of their own. Both places must change together.
    const CLSID missing = {0x0BADC0DE, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
    const CLSID notAComponent = {0x0BADC0DE, 1, 3, {1, 2, 3, 4, 5, 6, 7, 8}};
    {
        // Each stream is a temporary that is destroyed at the end of its statement, so the file is
        // flushed and closed before the lookup reads it.
        std::ofstream(registry->dir() + "/{0BADC0DE-0001-0002-0102-030405060708}.class")
            << "ProgID=Test.Missing\nCLSID={0BADC0DE-0001-0002-0102-030405060708}\n"
               "Path=/nonexistent/libMissing.so\nThreadingModel=Apartment\n";
        std::ofstream(registry->dir() + "/{0BADC0DE-0001-0003-0102-030405060708}.class")
            << "ProgID=Test.NotAComponent\nCLSID={0BADC0DE-0001-0003-0102-030405060708}\n"
               "Path=" AUTOMATION_LIBRARY_PATH "\nThreadingModel=Apartment\n";
    }
    CLSID found{};
    ASSERT_EQ(S_OK, CLSIDFromProgID(u"Test.Missing", &found));
    EXPECT_TRUE(IsEqualCLSID(missing, found));
    void *p = nullptr;
    // The two codes tell apart where loading stops. The first record names a file that does not
    // exist; the second names a library that exists but is no component.
    EXPECT_EQ(CO_E_DLLNOTFOUND,
              CoCreateInstance(missing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p));
    EXPECT_EQ(CO_E_ERRORINDLL,
              CoCreateInstance(notAComponent, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p));
    EXPECT_EQ(nullptr, p);
    // The registry directory is shared by the whole test program, so these made-up records are
    // taken out again.
    std::filesystem::remove(registry->dir() + "/{0BADC0DE-0001-0002-0102-030405060708}.class");
    std::filesystem::remove(registry->dir() + "/{0BADC0DE-0001-0003-0102-030405060708}.class");
}

// ---- reference counting and unloading ------------------------------------------

TEST(Lifetime, CountsInterfacesAndUnloadOnlyWhenNothingIsAlive) {
    Library &lib = library();
    ASSERT_EQ(S_OK, lib.canUnloadNow());
    _Kasix *k = createKasix();
    ASSERT_NE(nullptr, k);
    EXPECT_EQ(S_FALSE, lib.canUnloadNow());

    IUnknown *unk = nullptr;
    IDispatch *disp = nullptr;
    _Kasix *again = nullptr;
    // Every successful QueryInterface adds one reference to the same count. With the one from
    // creation this makes four, which the numbers below rely on.
    ASSERT_EQ(S_OK, k->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&unk)));
    ASSERT_EQ(S_OK, k->QueryInterface(IID_IDispatch, reinterpret_cast<void **>(&disp)));
    ASSERT_EQ(S_OK, k->QueryInterface(IID__Kasix, reinterpret_cast<void **>(&again)));
    // COM requires that asking for IUnknown gives the same pointer each time, since hosts compare
    // these pointers to decide whether two interfaces belong to one object.
    EXPECT_EQ(static_cast<IUnknown *>(k), unk); // one identity
    void *none = reinterpret_cast<void *>(1);
    EXPECT_EQ(E_NOINTERFACE, k->QueryInterface(IID_IClassFactory, &none));
    EXPECT_EQ(nullptr, none);
    EXPECT_EQ(E_POINTER, k->QueryInterface(IID_IUnknown, nullptr));

    // Created with 1, plus three interfaces, gives 4, and this AddRef gives 5. The releases then
    // count 4, 3, 2, 1 and 0 through four different pointers, which shows that they share one
    // count.
    EXPECT_EQ(5u, k->AddRef());
    EXPECT_EQ(4u, k->Release());
    EXPECT_EQ(3u, unk->Release());
    EXPECT_EQ(2u, disp->Release());
    EXPECT_EQ(1u, again->Release());
    EXPECT_EQ(S_FALSE, lib.canUnloadNow());
    EXPECT_EQ(0u, k->Release());
    EXPECT_EQ(S_OK, lib.canUnloadNow());

    // A server lock keeps the library, and so does a live class object.
    IClassFactory *cf = nullptr;
    ASSERT_EQ(S_OK,
              lib.getClassObject(CLSID_Kasix, IID_IClassFactory, reinterpret_cast<void **>(&cf)));
    EXPECT_EQ(S_FALSE, lib.canUnloadNow());
    // The lock is taken before the class object is released, so that between the two steps below
    // the lock alone keeps the library in use.
    EXPECT_EQ(S_OK, cf->LockServer(TRUE));
    EXPECT_EQ(0u, cf->Release());
    EXPECT_EQ(S_FALSE, lib.canUnloadNow());
    ASSERT_EQ(S_OK, lib.getClassObject(CLSID_Kasix, IID_IUnknown, reinterpret_cast<void **>(&cf)));
    EXPECT_EQ(S_OK, cf->LockServer(FALSE));
    EXPECT_EQ(S_OK, cf->LockServer(FALSE)); // an unmatched unlock is ignored
    EXPECT_EQ(0u, cf->Release());
    EXPECT_EQ(S_OK, lib.canUnloadNow());
}

// ---- every method through the virtual table ---------------------------------------

TEST_F(KasixHost, VtableEveryMethod) {
    // Nearly every method is called on one object, and the order matters. Closing before a port
    // was opened gives -1, and closing at the very end gives 0; the exchanges in between need the
    // port opened here.
    SHORT closed = 0;
    ASSERT_EQ(S_OK, k->ZatvoriPort(&closed));
    EXPECT_EQ(-1, closed); // never opened

    Bstr version;
    ASSERT_EQ(S_OK, k->VerzijaKasix(version.out()));
    EXPECT_EQ(u"8208/140508", version.text());

    LONG handle = 0;
    // The test double's handle follows the port number: these tests see 41 for port 1, 42 for port
    // 2 and 43 for port 3. A handle thus tells which port was really passed on.
    ASSERT_EQ(S_OK, k->InicirajPort(1, &handle));
    EXPECT_EQ(41, handle); // the library's value, unchanged

    // Methods with only the answer pair: the echo shows the command sent.
    struct PairOnly {
        // These methods share one signature, so a member pointer lets a single loop call them all.
        // A call through a pointer to a virtual member still goes through the virtual table, which
        // is what this test wants to exercise.
        HRESULT (STDMETHODCALLTYPE _Kasix::*m)(BSTR *, BSTR *, VARIANT_BOOL *);
        const char16_t *sent;
    } pairOnly[] = {
        {&_Kasix::PocniSmetka, u"01,5823,1"}, {&_Kasix::PocniStornoSmetka, u"U1,5823,1"},
        {&_Kasix::ZatvaranjeNaSmetka, u"8"},  {&_Kasix::ZatvaranjeNaStornoSmetka, u"V"},
        {&_Kasix::PecatiBezNuliranje, u"E2"}, {&_Kasix::PecatiSoNuliranje, u"E1"},
        {&_Kasix::DijagnostikaPrinter, u"G"},
    };
    for (const PairOnly &c : pairOnly) {
        SCOPED_TRACE(std::string(c.sent, c.sent + std::char_traits<char16_t>::length(c.sent)));
        Answer a;
        // Starting from 0 makes the check for VARIANT_TRUE, which is -1, prove that the method
        // wrote the value.
        VARIANT_BOOL ok = 0;
        ASSERT_EQ(S_OK, (k->*c.m)(a.rezultat.out(), a.status.out(), &ok));
        EXPECT_EQ(VARIANT_TRUE, ok);
        EXPECT_EQ(c.sent, a.rezultat.text());
        EXPECT_EQ(kNoFlags, a.status.text());
    }

    {
        Answer a;
        VARIANT_BOOL ok = 0;
        // Amounts are sent with two decimals: 12.5 becomes "F12.50".
        ASSERT_EQ(S_OK, k->VnesPari(12.5f, a.rezultat.out(), a.status.out(), &ok));
        EXPECT_EQ(VARIANT_TRUE, ok);
        EXPECT_EQ(u"F12.50", a.rezultat.text());
    }
    {
        Answer a;
        Bstr opis(u"Leb");
        VARIANT_BOOL ok = 0;
        // The sent line is "1", the description, a tab, the group letter, then the price with its
        // sign and two decimals. A quantity of 2 is appended as "*2.000", while a quantity of 1 is
        // left out, as the next two calls show. PecatiRedMK puts an "@" before the group letter.
        ASSERT_EQ(S_OK,
                  k->PecatiRed(opis.get(), 2, 35.5f, 18, a.rezultat.out(), a.status.out(), &ok));
        EXPECT_EQ(VARIANT_TRUE, ok);
        EXPECT_EQ(std::u16string(u"1Leb\t") + kGroupA + u"+35.50*2.000", a.rezultat.text());
        ASSERT_EQ(S_OK,
                  k->PecatiRedMK(opis.get(), 1, 35.5f, 5, a.rezultat.out(), a.status.out(), &ok));
        EXPECT_EQ(std::u16string(u"1Leb\t@") + kGroupB + u"+35.50", a.rezultat.text());
        // A null BSTR is the empty description.
        ASSERT_EQ(S_OK, k->PecatiRed(nullptr, 1, 10, 18, a.rezultat.out(), a.status.out(), &ok));
        EXPECT_EQ(std::u16string(u"1\t") + kGroupA + u"+10.00", a.rezultat.text());
    }
    {
        Answer a;
        // p2 stays a null BSTR and is passed by address, so the driver has to read a null text
        // behind a valid pointer as empty. A null pointer in the same place is a different case
        // and gives E_POINTER.
        Bstr p1(u"Hvala"), p2, nacin(u"P");
        VARIANT_BOOL ok = 0;
        ASSERT_EQ(S_OK,
                  k->PlakanjeNaSmetka(p1.out(), p2.out(), a.rezultat.out(), a.status.out(), &ok));
        EXPECT_EQ(u"5Hvala\t", a.rezultat.text());
        float iznos = 250;
        Bstr empty(u"");
        // The payment form and amount follow the tab: "P" and 250 become "P+250.00". Without them,
        // as in the call before, the command ends at the tab.
        ASSERT_EQ(S_OK, k->PlakanjeNaSmetkaSoNacin(empty.out(), p2.out(), nacin.out(), &iznos,
                                                   a.rezultat.out(), a.status.out(), &ok));
        EXPECT_EQ(u"5\tP+250.00", a.rezultat.text());
        EXPECT_EQ(250.0f, iznos); // read, never written
        EXPECT_EQ(u"P", nacin.text());
    }
    {
        Answer a;
        Bstr lines;
        // Each line starts with the number of a status byte and of a bit in it. The double answers
        // with the bytes 0x83, 0x80, 0x81, 0x80, 0x80, 0x80: 0x83 has bits 0 and 1 set and gives
        // "0.0" and "0.1", 0x81 in byte 2 gives "2.0", and 0x80 adds no line.
        ASSERT_EQ(S_OK, k->DijagnostikaEkran(a.rezultat.out(), a.status.out(), lines.out()));
        EXPECT_EQ(u"0.0 Sintaksna greska \r\n0.1 Nevaliden kod na naredba\r\n2.0 Nema hartija\r\n",
                  lines.text());
        Bstr flags(kNoFlags), none;
        ASSERT_EQ(S_OK, k->DijagnostikaPrevedi(flags.get(), none.out()));
        EXPECT_EQ(u"", none.text());
        EXPECT_NE(nullptr, none.get()); // an empty text, not a null one
    }
    {
        Answer a;
        Bstr when;
        ASSERT_EQ(S_OK, k->Procitaj_DatumCas(a.rezultat.out(), a.status.out(), when.out()));
        EXPECT_EQ(u">", when.text());
        EXPECT_EQ(u">", a.rezultat.text());

        Bstr datum(u"05-03-09"), vreme(u"14:30"), badTime(u"24:00");
        // Comparing the pointer is stricter than comparing the text: it also notices a string that
        // was replaced by an equal one.
        BSTR datumBefore = datum.get();
        VARIANT_BOOL ok = 0;
        ASSERT_EQ(S_OK, k->Namesti_DatumCas(datum.out(), badTime.out(), a.rezultat.out(),
                                            a.status.out(), &ok));
        EXPECT_EQ(VARIANT_FALSE, ok);
        EXPECT_EQ(u">", a.rezultat.text()); // nothing sent, the pair untouched
        ASSERT_EQ(S_OK, k->Namesti_DatumCas(datum.out(), vreme.out(), a.rezultat.out(),
                                            a.status.out(), &ok));
        // The test does not fix whether this date and time is accepted, so it checks both
        // outcomes. A success must show the whole command, and a refusal must leave the ">" of the
        // earlier read in the pair.
        if (ok == VARIANT_TRUE) {
            EXPECT_EQ(u"=05-03-09 14:30", a.rezultat.text());
        } else {
            EXPECT_EQ(u">", a.rezultat.text());
        }
        EXPECT_EQ(datumBefore, datum.get()); // inputs by reference are not written
    }
    {
        Answer a;
        Bstr od(u"010126"), doo(u"311226"), text;
        // None of the expected totals is -1, so a value that the method forgot to write cannot
        // pass the checks below.
        float prodA = -1, prodB = -1, stornoA = -1, stornoB = -1, smetki = -1;
        ASSERT_EQ(S_OK, k->FinIzvEkran(od.out(), doo.out(), &prodA, &prodB, &stornoA, &stornoB,
                                       &smetki, a.rezultat.out(), a.status.out(), text.out()));
        EXPECT_EQ(u"", text.text());
        EXPECT_EQ(100.5f, prodA);
        EXPECT_EQ(200.25f, prodB);
        EXPECT_EQ(10.0f, stornoA);
        EXPECT_EQ(20.0f, stornoB);
        EXPECT_EQ(42.0f, smetki);

        VARIANT_BOOL ok = 0;
        Bstr od2(u"010109"), do2(u"311209");
        ASSERT_EQ(S_OK,
                  k->FinIzvPrnSkraten(od2.out(), do2.out(), a.rezultat.out(), a.status.out(), &ok));
        EXPECT_EQ(u"O010109,311209", a.rezultat.text());
        ASSERT_EQ(S_OK,
                  k->FinIzvPrnDetalen(od2.out(), do2.out(), a.rezultat.out(), a.status.out(), &ok));
        EXPECT_EQ(u"^010109,311209", a.rezultat.text());
        // Receipt numbers are padded with zeros to four digits, so 1 and 120 are sent as
        // "_0001,0120". The detailed report uses the same form behind the letter "I".
        LONG from = 1, to = 120;
        ASSERT_EQ(S_OK, k->FinIzvPrnSkrSm(&from, &to, a.rezultat.out(), a.status.out(), &ok));
        EXPECT_EQ(u"_0001,0120", a.rezultat.text());
        from = 3, to = 9999;
        ASSERT_EQ(S_OK, k->FinIzvPrnDetSm(&from, &to, a.rezultat.out(), a.status.out(), &ok));
        EXPECT_EQ(u"I0003,9999", a.rezultat.text());
        EXPECT_EQ(VARIANT_TRUE, ok);
        EXPECT_EQ(3, from);
    }
    {
        Answer a;
        Bstr naslov(u"  Zdravo  ");
        SHORT red = 1;
        VARIANT_BOOL ok = 0;
        ASSERT_EQ(S_OK,
                  k->PostNaslovSka(naslov.out(), &red, a.rezultat.out(), a.status.out(), &ok));
        EXPECT_EQ(VARIANT_TRUE, ok);
        EXPECT_EQ(u"+0Zdravo", a.rezultat.text());
        EXPECT_EQ(u"  Zdravo  ", naslov.text());
        red = 7;
        BSTR before = a.rezultat.get();
        ASSERT_EQ(S_OK,
                  k->PostNaslovSka(naslov.out(), &red, a.rezultat.out(), a.status.out(), &ok));
        EXPECT_EQ(VARIANT_FALSE, ok);
        EXPECT_EQ(before, a.rezultat.get()); // refused before sending: untouched
    }
    {
        Bstr s;
        LONG w = 7;
        SHORT width = 4;
        // Pads with zeros on the left up to the given width, so 7 with width 4 gives "0007". The
        // sign is treated as an ordinary character: lateCases expects "00-5" for -5.
        ASSERT_EQ(S_OK, k->LNStr(&w, &width, s.out()));
        EXPECT_EQ(u"0007", s.text());
    }
    {
        Bstr cmd(u"Xyz");
        VARIANT_BOOL ok = 0;
        ASSERT_EQ(S_OK, k->PratiSirovaKomanda(cmd.get(), &ok));
        EXPECT_EQ(VARIANT_TRUE, ok);
        ASSERT_EQ(S_OK, k->PratiSirovaKomanda(nullptr, &ok)); // empty command: refused
        EXPECT_EQ(VARIANT_FALSE, ok);

        Answer a;
        Bstr flex(u"Kabc");
        ASSERT_EQ(S_OK,
                  k->PratiKomandaSoRezultatFlex(flex.get(), a.rezultat.out(), a.status.out(), &ok));
        EXPECT_EQ(VARIANT_TRUE, ok);
        EXPECT_EQ(u"Kabc", a.rezultat.text());
        EXPECT_EQ(kNoFlags, a.status.text());
        // The test double fails the exchange for the command "!". The method itself still returns
        // S_OK; the caller learns of the failure from VARIANT_FALSE and from the fixed texts
        // placed in the answer pair.
        Bstr fail(u"!");
        ASSERT_EQ(S_OK,
                  k->PratiKomandaSoRezultatFlex(fail.get(), a.rezultat.out(), a.status.out(), &ok));
        EXPECT_EQ(VARIANT_FALSE, ok);
        EXPECT_EQ(u"Neuspeshno prakjanje/primanje na podatoci", a.rezultat.text());
        EXPECT_EQ(u"GRESKA", a.status.text());
    }
    {
        Answer a;
        Bstr text;
        float prod = 0, prodA = 0, prodB = 0;
        ASSERT_EQ(S_OK, k->DnevenEkran(&prod, &prodA, &prodB, a.rezultat.out(), a.status.out(),
                                       text.out()));
        EXPECT_EQ(u"", text.text());
        // The floats are compared exactly. This works because a literal such as 279.70f and the
        // driver's conversion of the answer both give the same nearest float; a detour with other
        // rounding would break it.
        EXPECT_EQ(279.70f, prod);
        EXPECT_EQ(146.70f, prodA);
        EXPECT_EQ(133.00f, prodB);
    }
    ASSERT_EQ(S_OK, k->ZatvoriPort(&closed));
    EXPECT_EQ(0, closed);
}

TEST_F(KasixHost, VtableNullPointersAreRefused) {
    Answer a;
    VARIANT_BOOL ok = 1;
    EXPECT_EQ(E_POINTER, k->VnesPari(1, a.rezultat.out(), a.status.out(), nullptr));
    // ok starts at 1, so the next check shows that the result is set to VARIANT_FALSE even when
    // another pointer is refused.
    EXPECT_EQ(E_POINTER, k->VnesPari(1, nullptr, a.status.out(), &ok));
    EXPECT_EQ(VARIANT_FALSE, ok);
    Bstr p;
    EXPECT_EQ(E_POINTER,
              k->PlakanjeNaSmetka(nullptr, p.out(), a.rezultat.out(), a.status.out(), &ok));
    SHORT red = 1;
    EXPECT_EQ(E_POINTER, k->PostNaslovSka(p.out(), nullptr, a.rezultat.out(), a.status.out(), &ok));
    (void)red;
    // Both slots of the pair are valid in several of these calls, yet nothing reaches them: the
    // pointers are checked before any output is written.
    EXPECT_EQ(nullptr, a.rezultat.get()); // nothing was written
}

// ---- run-time failures of the driver ----------------------------------------------

TEST_F(KasixHost, VtableFailureCodesLeaveTheObjectUsable) {
    Bstr shortStatus(u"abc"), out;
    // The literal 0x800A0005 does not fit a signed 32-bit integer and would be unsigned, so it is
    // cast to HRESULT before the comparison. The error arises because a status text must hold six
    // characters and "abc" has three; a null text fails the same way.
    EXPECT_EQ(HRESULT(0x800A0005), k->DijagnostikaPrevedi(shortStatus.get(), out.out()));
    EXPECT_EQ(nullptr, out.get()); // the retval is null after a failure
    EXPECT_EQ(HRESULT(0x800A0005), k->DijagnostikaPrevedi(nullptr, out.out()));

    // A description too long to be cut into the printer's text lines.
    LONG handle = 0;
    // The port is opened first so that the failure below comes from the text's length and not from
    // a closed port.
    ASSERT_EQ(S_OK, k->InicirajPort(1, &handle));
    Bstr longText(std::u16string(40000, u'x'));
    Bstr keep(u"keep"), keepStatus(u"keep too");
    BSTR before = keep.get();
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(HRESULT(0x800A0006),
              k->PecatiRed(longText.get(), 1, 1, 18, keep.out(), keepStatus.out(), &ok));
    EXPECT_EQ(VARIANT_FALSE, ok);
    EXPECT_EQ(before, keep.get()); // the answer pair is left as it was
    EXPECT_EQ(u"keep", keep.text());

    // A failed call must not leave the object in a broken state. One method without an exchange
    // and one with an exchange are tried afterwards, and the second also shows that the port is
    // still open.
    Bstr version;
    EXPECT_EQ(S_OK, k->VerzijaKasix(version.out()));
    Answer a;
    Bstr flex(u"Zok");
    EXPECT_EQ(S_OK,
              k->PratiKomandaSoRezultatFlex(flex.get(), a.rezultat.out(), a.status.out(), &ok));
    EXPECT_EQ(u"Zok", a.rezultat.text());
}

TEST_F(KasixHost, InvokeFailureIsAnExceptionWithSourceAndDescription) {
    Outcome o;
    // Through Invoke the driver's code does not come back as the return value. It travels in
    // EXCEPINFO's scode, which the invoke helper copies out when the return value is
    // DISP_E_EXCEPTION.
    invoke(k, DISPID_Kasix_DijagnostikaPrevedi, {text(u"abc")}, o);
    ASSERT_EQ(DISP_E_EXCEPTION, o.hr);
    EXPECT_EQ(HRESULT(0x800A0005), o.scode);
    EXPECT_EQ(u"KasixProj.Kasix", o.source);
    EXPECT_FALSE(o.description.empty());
    EXPECT_EQ(VT_EMPTY, o.result.v.vt);

    // The by-reference answer pair is not written after a failure.
    Outcome port;
    invoke(k, DISPID_Kasix_InicirajPort, {ui1(1)}, port);
    ASSERT_EQ(S_OK, port.hr);
    Var rez, stat;
    // Assigning to the variant inside a Var does not free what it held, so this form is right just
    // for a Var that is still empty. From then on the Var owns the text and frees it.
    rez.v = text(u"keep");
    stat.v = i4(5);
    Outcome f;
    // The two variables of the answer pair hold different types on purpose: after the failure,
    // both the text and the integer must still be there in their old form.
    invoke(k, DISPID_Kasix_PecatiRed,
           {text(std::u16string(40000, u'x')), r4(1), r4(1), r4(18), refVar(rez.v), refVar(stat.v)},
           f);
    ASSERT_EQ(DISP_E_EXCEPTION, f.hr);
    EXPECT_EQ(HRESULT(0x800A0006), f.scode);
    EXPECT_EQ(u"keep", textOf(rez.v));
    EXPECT_EQ(VT_I4, stat.v.vt);

    // ...and the object goes on working.
    Outcome v;
    invoke(k, DISPID_Kasix_VerzijaKasix, {}, v);
    ASSERT_EQ(S_OK, v.hr);
    EXPECT_EQ(u"8208/140508", textOf(v.result.v));
}

// ---- every method through Invoke, by DISPID and by name ---------------------------

namespace {

// Storage for the variables that a call passes by reference. The arguments hold pointers into it,
// so it must live until invoke has returned and the results are checked. The highest slot in use
// is x[6], in FinIzvEkran.
struct Vars {
    Var rez, stat;
    Var x[8];
};

// One late-bound call and what it must give. args is a function and not a ready list because
// invoke frees the argument variants, so every run needs new texts, and because the references
// must point into the Vars of that run.
struct LateCase {
    const char16_t *name;
    DISPID id;
    std::function<std::vector<VARIANT>(Vars &)> args;
    VARTYPE resultVt;
    std::u16string result;   // the result as text
    std::u16string rezultat; // the answer's data part; empty: not checked
};

// Adds the answer pair as the last two arguments in natural order. After invoke has reversed the
// list they are entries 1 and 0 of rgvarg, which is why the argument indexes expected elsewhere
// are shifted by two.
std::vector<VARIANT> withPair(Vars &v, std::vector<VARIANT> args) {
    args.push_back(refVar(v.rez.v));
    args.push_back(refVar(v.stat.v));
    return args;
}

// VARIANT_TRUE is stored as -1, and asText converts it without asking for words, so a true result
// reads "-1" and a false one "0".
const std::u16string kTrue = u"-1";

// The cases run in this order on one object. InicirajPort must stay first because the exchanges
// need an open port, and ZatvoriPort must stay last, where it gives 0.
std::vector<LateCase> lateCases() {
    return {
        {u"InicirajPort", DISPID_Kasix_InicirajPort, [](Vars &) { return std::vector{ui1(1)}; },
         VT_I4, u"41", u""},
        {u"VerzijaKasix", DISPID_Kasix_VerzijaKasix, [](Vars &) { return std::vector<VARIANT>{}; },
         VT_BSTR, u"8208/140508", u""},
        {u"VnesPari", DISPID_Kasix_VnesPari, [](Vars &v) { return withPair(v, {r4(1500)}); },
         VT_BOOL, kTrue, u"F1500.00"},
        {u"PecatiRed", DISPID_Kasix_PecatiRed,
         [](Vars &v) {
             return withPair(v, {text(u"Leb"), r4(2), r4(35.5f), r4(18)});
         },
         VT_BOOL, kTrue, std::u16string(u"1Leb\t") + kGroupA + u"+35.50*2.000"},
        {u"PecatiRedMK", DISPID_Kasix_PecatiRedMK,
         [](Vars &v) {
             return withPair(v, {text(u"Leb"), r4(2), r4(35.5f), r4(5)});
         },
         VT_BOOL, kTrue, std::u16string(u"1Leb\t@") + kGroupB + u"+35.50*2.000"},
        {u"PocniSmetka", DISPID_Kasix_PocniSmetka, [](Vars &v) { return withPair(v, {}); }, VT_BOOL,
         kTrue, u"01,5823,1"},
        {u"PocniStornoSmetka", DISPID_Kasix_PocniStornoSmetka,
         [](Vars &v) { return withPair(v, {}); }, VT_BOOL, kTrue, u"U1,5823,1"},
        {u"PlakanjeNaSmetka", DISPID_Kasix_PlakanjeNaSmetka,
         [](Vars &v) {
             v.x[0].v = text(u"Hvala");
             v.x[1].v = text(u"");
             return withPair(v, {refVar(v.x[0].v), refVar(v.x[1].v)});
         },
         VT_BOOL, kTrue, u"5Hvala\t"},
        {u"PlakanjeNaSmetkaSoNacin", DISPID_Kasix_PlakanjeNaSmetkaSoNacin,
         [](Vars &v) {
             v.x[0].v = text(u"");
             v.x[1].v = text(u"");
             v.x[2].v = text(u"P");
             v.x[3].v = r8(250);
             return withPair(
                 v, {refVar(v.x[0].v), refVar(v.x[1].v), refVar(v.x[2].v), refVar(v.x[3].v)});
         },
         VT_BOOL, kTrue, u"5\tP+250.00"},
        {u"ZatvaranjeNaSmetka", DISPID_Kasix_ZatvaranjeNaSmetka,
         [](Vars &v) { return withPair(v, {}); }, VT_BOOL, kTrue, u"8"},
        {u"ZatvaranjeNaStornoSmetka", DISPID_Kasix_ZatvaranjeNaStornoSmetka,
         [](Vars &v) { return withPair(v, {}); }, VT_BOOL, kTrue, u"V"},
        {u"PecatiBezNuliranje", DISPID_Kasix_PecatiBezNuliranje,
         [](Vars &v) { return withPair(v, {}); }, VT_BOOL, kTrue, u"E2"},
        {u"PecatiSoNuliranje", DISPID_Kasix_PecatiSoNuliranje,
         [](Vars &v) { return withPair(v, {}); }, VT_BOOL, kTrue, u"E1"},
        {u"DijagnostikaEkran", DISPID_Kasix_DijagnostikaEkran,
         [](Vars &v) { return withPair(v, {}); }, VT_BSTR,
         u"0.0 Sintaksna greska \r\n0.1 Nevaliden kod na naredba\r\n2.0 Nema hartija\r\n",
         u"\u0453\u0402\u0403\u0402\u0402\u0402"},
        {u"DijagnostikaPrevedi", DISPID_Kasix_DijagnostikaPrevedi,
         [](Vars &) { return std::vector{text(kNoFlags)}; }, VT_BSTR, u"", u""},
        {u"DijagnostikaPrinter", DISPID_Kasix_DijagnostikaPrinter,
         [](Vars &v) { return withPair(v, {}); }, VT_BOOL, kTrue, u"G"},
        {u"Procitaj_DatumCas", DISPID_Kasix_Procitaj_DatumCas,
         [](Vars &v) { return withPair(v, {}); }, VT_BSTR, u">", u">"},
        {u"Namesti_DatumCas", DISPID_Kasix_Namesti_DatumCas,
         [](Vars &v) {
             v.x[0].v = text(u"05-03-09");
             v.x[1].v = text(u"99:00"); // refused before sending
             // Preloaded so that the refusal can be seen: the result is false and the variable
             // still reads "kept".
             v.rez.v = text(u"kept");
             return withPair(v, {refVar(v.x[0].v), refVar(v.x[1].v)});
         },
         VT_BOOL, u"0", u"kept"},
        {u"FinIzvEkran", DISPID_Kasix_FinIzvEkran,
         [](Vars &v) {
             v.x[0].v = text(u"010126");
             v.x[1].v = text(u"311226");
             std::vector<VARIANT> a{refVar(v.x[0].v), refVar(v.x[1].v)};
             // Slots 2 to 6 are left empty and receive the five totals, which runLateCases then
             // checks as floats.
             for (int i = 2; i < 7; ++i)
                 a.push_back(refVar(v.x[i].v));
             return withPair(v, a);
         },
         VT_BSTR, u"", u"0000000000042"},
        {u"FinIzvPrnSkraten", DISPID_Kasix_FinIzvPrnSkraten,
         [](Vars &v) {
             v.x[0].v = text(u"010109");
             v.x[1].v = text(u"311209");
             return withPair(v, {refVar(v.x[0].v), refVar(v.x[1].v)});
         },
         VT_BOOL, kTrue, u"O010109,311209"},
        {u"FinIzvPrnDetalen", DISPID_Kasix_FinIzvPrnDetalen,
         [](Vars &v) {
             v.x[0].v = text(u"010109");
             v.x[1].v = text(u"311209");
             return withPair(v, {refVar(v.x[0].v), refVar(v.x[1].v)});
         },
         VT_BOOL, kTrue, u"^010109,311209"},
        {u"FinIzvPrnSkrSm", DISPID_Kasix_FinIzvPrnSkrSm,
         [](Vars &v) {
             v.x[0].v = i4(1);
             v.x[1].v = i2(120); // any integer variable does
             return withPair(v, {refVar(v.x[0].v), refVar(v.x[1].v)});
         },
         VT_BOOL, kTrue, u"_0001,0120"},
        {u"FinIzvPrnDetSm", DISPID_Kasix_FinIzvPrnDetSm,
         [](Vars &v) {
             v.x[0].v = i4(3);
             // A text variable serves for an integer parameter as long as it holds a number:
             // "9999" is sent as 9999.
             v.x[1].v = text(u"9999");
             return withPair(v, {refVar(v.x[0].v), refVar(v.x[1].v)});
         },
         VT_BOOL, kTrue, u"I0003,9999"},
        {u"PostNaslovSka", DISPID_Kasix_PostNaslovSka,
         [](Vars &v) {
             v.x[0].v = text(u" Dobredojdovte ");
             v.x[1].v = i4(6);
             return withPair(v, {refVar(v.x[0].v), refVar(v.x[1].v)});
         },
         VT_BOOL, kTrue, u"+5Dobredojdovte"},
        {u"LNStr", DISPID_Kasix_LNStr,
         [](Vars &v) {
             v.x[0].v = i4(-5);
             v.x[1].v = i4(4);
             return std::vector{refVar(v.x[0].v), refVar(v.x[1].v)};
         },
         VT_BSTR, u"00-5", u""},
        {u"PratiSirovaKomanda", DISPID_Kasix_PratiSirovaKomanda,
         [](Vars &) { return std::vector{text(u"Q")}; }, VT_BOOL, kTrue, u""},
        {u"PratiKomandaSoRezultatFlex", DISPID_Kasix_PratiKomandaSoRezultatFlex,
         [](Vars &v) { return withPair(v, {text(u"Kxy")}); }, VT_BOOL, kTrue, u"Kxy"},
        {u"DnevenEkran", DISPID_Kasix_DnevenEkran,
         [](Vars &v) {
             return withPair(v, {refVar(v.x[0].v), refVar(v.x[1].v), refVar(v.x[2].v)});
         },
         VT_BSTR, u"", u"0000000279.70,0000000146.70,0000000133.00"},
        {u"ZatvoriPort", DISPID_Kasix_ZatvoriPort, [](Vars &) { return std::vector<VARIANT>{}; },
         VT_I2, u"0", u""},
    };
}

// Brings results of different types to one comparable form, so that LateCase needs a single
// expected text: the LONG 41 becomes "41". It converts into its own variant, and a failed
// conversion gives a text that no case expects.
std::u16string asText(const VARIANT &v) {
    Var t;
    if (FAILED(VariantChangeType(&t.v, &v, 0, VT_BSTR)))
        return u"<no text>";
    return textOf(t.v);
}

// Cuts each UTF-16 unit down to one byte. That suits the ASCII method names and serves for
// messages alone; comparisons use the full text.
std::string narrow(const std::u16string &s) {
    return std::string(s.begin(), s.end());
}

void runLateCases(IDispatch *d, bool byName) {
    std::vector<LateCase> cases = lateCases();
    // Makes the test fail when a case is dropped, or when one is added without raising this
    // number.
    ASSERT_EQ(29u, cases.size()); // every method of _Kasix
    for (const LateCase &c : cases) {
        SCOPED_TRACE(narrow(c.name));
        DISPID id = byName ? idOf(d, c.name) : c.id;
        EXPECT_EQ(c.id, id);
        // Declared inside the loop, so each case starts with empty variables and their contents
        // are freed before the next one.
        Vars vars;
        Outcome o;
        invoke(d, id, c.args(vars), o);
        // This ends the whole run and not just the one case, since the cases build on each other:
        // if opening the port fails, the exchanges after it would fail too.
        ASSERT_EQ(S_OK, o.hr) << std::hex << o.scode << " " << narrow(o.description);
        EXPECT_EQ(c.resultVt, o.result.v.vt);
        EXPECT_EQ(c.result, asText(o.result.v));
        if (!c.rezultat.empty()) {
            EXPECT_EQ(c.rezultat, textOf(vars.rez.v));
        }
        if (c.id == DISPID_Kasix_DnevenEkran) {
            // Empty script variables take the parameter's type.
            EXPECT_EQ(VT_R4, vars.x[0].v.vt);
            EXPECT_EQ(279.70f, vars.x[0].v.fltVal);
            EXPECT_EQ(146.70f, vars.x[1].v.fltVal);
            EXPECT_EQ(133.00f, vars.x[2].v.fltVal);
        }
        if (c.id == DISPID_Kasix_FinIzvEkran) {
            EXPECT_EQ(100.5f, vars.x[2].v.fltVal);
            EXPECT_EQ(200.25f, vars.x[3].v.fltVal);
            EXPECT_EQ(10.0f, vars.x[4].v.fltVal);
            EXPECT_EQ(20.0f, vars.x[5].v.fltVal);
            EXPECT_EQ(42.0f, vars.x[6].v.fltVal);
        }
        if (c.id == DISPID_Kasix_PostNaslovSka) {
            // Inputs by reference keep the caller's value and type.
            EXPECT_EQ(u" Dobredojdovte ", textOf(vars.x[0].v));
            EXPECT_EQ(VT_I4, vars.x[1].v.vt);
        }
    }
}

} // namespace

TEST_F(KasixHost, InvokeEveryMethodByDispid) {
    runLateCases(k, false);
}

TEST_F(KasixHost, InvokeEveryMethodByName) {
    runLateCases(k, true);
}

TEST_F(KasixHost, NamesAreCaseInsensitiveAndParameterNamesMapToPositions) {
    EXPECT_EQ(DISPID_Kasix_VerzijaKasix, idOf(k, u"verzijakasix"));
    EXPECT_EQ(DISPID_Kasix_PratiKomandaSoRezultatFlex, idOf(k, u"PRATIKOMANDASOREZULTATFLEX"));

    std::u16string unknown = u"PecatiFaktura";
    LPOLESTR one[] = {unknown.data()};
    DISPID id = 0;
    EXPECT_EQ(DISP_E_UNKNOWNNAME, k->GetIDsOfNames(IID_NULL, one, 1, LOCALE_USER_DEFAULT, &id));
    EXPECT_EQ(DISPID_UNKNOWN, id);

    // The first name is the method, the others are its parameters. "CENA" is found in spite of its
    // case and gives 2, its position counted from 0 after the description and the quantity. One
    // unknown name makes the whole call fail, but the names that were found still receive their
    // numbers.
    std::u16string m = u"pecatired", p1 = u"CENA", p2 = u"Nepoznat";
    LPOLESTR three[] = {m.data(), p1.data(), p2.data()};
    DISPID ids[3] = {};
    EXPECT_EQ(DISP_E_UNKNOWNNAME, k->GetIDsOfNames(IID_NULL, three, 3, LOCALE_USER_DEFAULT, ids));
    EXPECT_EQ(DISPID_Kasix_PecatiRed, ids[0]);
    EXPECT_EQ(2, ids[1]);
    EXPECT_EQ(DISPID_UNKNOWN, ids[2]);

    const IID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(DISP_E_UNKNOWNINTERFACE, k->GetIDsOfNames(other, one, 1, 0, &id));
    UINT count = 7;
    EXPECT_EQ(S_OK, k->GetTypeInfoCount(&count));
    EXPECT_EQ(0u, count);
    ITypeInfo *info = reinterpret_cast<ITypeInfo *>(1);
    EXPECT_TRUE(FAILED(k->GetTypeInfo(0, 0, &info)));
    EXPECT_EQ(nullptr, info);
}

// ---- coercions and by-reference forms -------------------------------------------------

TEST_F(KasixHost, ArgumentsByValueAreCoerced) {
    // The port number is a byte parameter, and the text " 2 " is converted to 2 in spite of the
    // spaces. The handle 42 confirms that port 2 was opened.
    Outcome port;
    invoke(k, DISPID_Kasix_InicirajPort, {text(u" 2 ")}, port);
    ASSERT_EQ(S_OK, port.hr);
    EXPECT_EQ(42, port.result.v.lVal);

    // A float parameter takes I4, R8 and a text holding a number alike.
    Vars v;
    Outcome o;
    invoke(k, DISPID_Kasix_PecatiRed, withPair(v, {text(u"Leb"), i4(2), text(u"35.5"), r8(18.0)}),
           o);
    ASSERT_EQ(S_OK, o.hr);
    EXPECT_EQ(std::u16string(u"1Leb\t") + kGroupA + u"+35.50*2.000", textOf(v.rez.v));

    // Script hosts pass variables by reference even to by-value parameters.
    Var opis, cena;
    // The two Vars keep ownership. Clearing a by-reference variant, as invoke does at its end,
    // does not touch the variable it refers to, so opis and cena can still be examined afterwards.
    opis.v = text(u"Sok");
    cena.v = i2(40);
    Vars w;
    invoke(k, DISPID_Kasix_PecatiRed, withPair(w, {refVar(opis.v), r4(1), refVar(cena.v), r4(5)}),
           o);
    ASSERT_EQ(S_OK, o.hr);
    EXPECT_EQ(std::u16string(u"1Sok\t") + kGroupB + u"+40.00", textOf(w.rez.v));
    EXPECT_EQ(VT_I2, cena.v.vt); // by-value parameters are never written back
}

TEST_F(KasixHost, ImpossibleArgumentsGiveTheirIndex) {
    // Arguments are stored in reverse in DISPPARAMS, so the index is the argument count minus 1
    // minus the natural position. The price of PecatiRed is at position 2 of 6 arguments and gives
    // 6 - 1 - 2 = 3; the quantity at position 1 gives 4.
    struct Bad {
        const char *what;
        DISPID id;
        std::function<std::vector<VARIANT>(Vars &)> args;
        HRESULT hr;
        UINT argErr; // index in DISPPARAMS::rgvarg (last argument = 0)
    } cases[] = {
        {"port number above 255", DISPID_Kasix_InicirajPort,
         [](Vars &) { return std::vector{i4(300)}; }, DISP_E_OVERFLOW, 0},
        {"negative port number", DISPID_Kasix_InicirajPort,
         [](Vars &) { return std::vector{i4(-1)}; }, DISP_E_OVERFLOW, 0},
        {"price that is no number", DISPID_Kasix_PecatiRed,
         [](Vars &v) {
             return withPair(v, {text(u"Leb"), r4(1), text(u"abc"), r4(18)});
         },
         DISP_E_TYPEMISMATCH, 3},
        {"quantity beyond a float", DISPID_Kasix_PecatiRed,
         [](Vars &v) {
             return withPair(v, {text(u"Leb"), r8(1e300), r4(1), r4(18)});
         },
         DISP_E_OVERFLOW, 4},
        {"null as an amount", DISPID_Kasix_VnesPari,
         [](Vars &v) {
             VARIANT n;
             VariantInit(&n);
             n.vt = VT_NULL;
             return withPair(v, {n});
         },
         DISP_E_TYPEMISMATCH, 2},
        {"line number beyond 16 bits", DISPID_Kasix_PostNaslovSka,
         [](Vars &v) {
             v.x[0].v = text(u"x");
             // 70000 exceeds 32767, the largest SHORT, so the conversion fails before the method
             // could judge whether the line exists.
             v.x[1].v = i4(70000);
             return withPair(v, {refVar(v.x[0].v), refVar(v.x[1].v)});
         },
         DISP_E_OVERFLOW, 2},
        {"omitted argument", DISPID_Kasix_DijagnostikaPrevedi,
         [](Vars &) {
             // Automation marks an omitted argument with a VT_ERROR variant that carries
             // DISP_E_PARAMNOTFOUND. The count is therefore correct, and the refusal concerns the
             // parameter itself.
             VARIANT missing;
             VariantInit(&missing);
             missing.vt = VT_ERROR;
             missing.scode = DISP_E_PARAMNOTFOUND;
             return std::vector{missing};
         },
         DISP_E_PARAMNOTOPTIONAL, 0},
        {"typed reference of another type for a written parameter", DISPID_Kasix_DnevenEkran,
         [](Vars &v) {
             // Static because the reference is used after this lambda has returned.
             static double wrong = 0;
             VARIANT r;
             VariantInit(&r);
             r.vt = VT_BYREF | VT_R8;
             r.pdblVal = &wrong;
             // A typed reference fixes the type in the caller's memory, so a float cannot be
             // stored through it as a double. A VARIANT that holds a double is accepted, since its
             // content can be converted on writing.
             return withPair(v, {refVar(v.x[0].v), r, refVar(v.x[2].v)});
         },
         DISP_E_TYPEMISMATCH, 3},
    };
    for (const Bad &c : cases) {
        SCOPED_TRACE(c.what);
        Vars v;
        // Set before the arguments are built and passed by reference in most cases. If the method
        // ran in spite of the bad argument, this text would be replaced by the answer.
        v.rez.v = text(u"untouched");
        Outcome o;
        invoke(k, c.id, c.args(v), o);
        EXPECT_EQ(c.hr, o.hr);
        EXPECT_EQ(c.argErr, o.argErr);
        EXPECT_EQ(u"untouched", textOf(v.rez.v)); // nothing ran
    }
}

TEST_F(KasixHost, ByReferenceFormsAndWriteBackInTheCallersForm) {
    Outcome port;
    invoke(k, DISPID_Kasix_InicirajPort, {ui1(1)}, port);
    ASSERT_EQ(S_OK, port.hr);

    // The answer pair as typed references, as an early-bound host's BSTRs.
    BSTR rez = SysAllocString(u"old"), stat = nullptr;
    // One slot starts with a text and the other is null, so both starting states of a typed BSTR
    // reference are covered. After the call the test frees whatever the slots then hold.
    Outcome o;
    invoke(k, DISPID_Kasix_VnesPari, {r4(3), refBstr(&rez), refBstr(&stat)}, o);
    ASSERT_EQ(S_OK, o.hr);
    EXPECT_EQ(u"F3.00", std::u16string(rez, SysStringLen(rez)));
    EXPECT_EQ(6u, SysStringLen(stat));
    SysFreeString(rez);
    SysFreeString(stat);

    // Variants of other types: kept when they hold the answer, else replaced.
    Var r, s;
    r.v = i4(0); // a number variable cannot hold the text "F4.00"
    s.v = text(u"x");
    invoke(k, DISPID_Kasix_VnesPari, {r4(4), refVar(r.v), refVar(s.v)}, o);
    ASSERT_EQ(S_OK, o.hr);
    EXPECT_EQ(VT_BSTR, r.v.vt);
    EXPECT_EQ(u"F4.00", textOf(r.v));

    // Floats written into the caller's variables.
    float prodTyped = 0;
    Var asDouble, asShort, rz, st;
    asDouble.v = r8(0);
    asShort.v = i2(0);
    // Three forms of output in one call: the typed float is written directly, the double variable
    // takes the value widened, and the 16-bit variable stays an integer because 133.00 has no
    // fraction to lose.
    invoke(k, DISPID_Kasix_DnevenEkran,
           {refR4(&prodTyped), refVar(asDouble.v), refVar(asShort.v), refVar(rz.v), refVar(st.v)},
           o);
    ASSERT_EQ(S_OK, o.hr);
    EXPECT_EQ(279.70f, prodTyped);
    EXPECT_EQ(VT_R8, asDouble.v.vt); // a double holds every float exactly
    // The expected value is the float widened to double. The double literal 146.70 would differ
    // slightly, because the float has already been rounded to fewer digits.
    EXPECT_EQ(double(146.70f), asDouble.v.dblVal);
    EXPECT_EQ(VT_I2, asShort.v.vt); // 133.00 fits a 16-bit integer exactly
    EXPECT_EQ(133, asShort.v.iVal);

    Var a1, a2, a3;
    a1.v = i2(0);     // 279.70 does not fit: the variable becomes a float
    a2.v = text(u""); // a text variable keeps its form (its "" is no number)
    invoke(k, DISPID_Kasix_DnevenEkran,
           {refVar(a1.v), refVar(a2.v), refVar(a3.v), refVar(rz.v), refVar(st.v)}, o);
    ASSERT_EQ(S_OK, o.hr);
    EXPECT_EQ(VT_R4, a1.v.vt);
    EXPECT_EQ(279.70f, a1.v.fltVal);
    EXPECT_EQ(VT_BSTR, a2.v.vt);
    // The text is the short form of the float, without the trailing zero that the printer's answer
    // carries.
    EXPECT_EQ(u"146.7", textOf(a2.v));
    EXPECT_EQ(VT_R4, a3.v.vt);

    // By-value variants for the answer pair are accepted; the answer is dropped.
    invoke(k, DISPID_Kasix_VnesPari, {r4(5), text(u""), text(u"")}, o);
    EXPECT_EQ(S_OK, o.hr);
    EXPECT_EQ(VT_BOOL, o.result.v.vt);
    EXPECT_EQ(VARIANT_TRUE, o.result.v.boolVal);

    // Inputs by reference in typed form are read and left alone.
    BSTR naslov = SysAllocString(u"Naslov");
    BSTR before = naslov;
    SHORT red = 2;
    // Built by hand because host.h has no helper for a typed reference to a 16-bit integer.
    VARIANT redRef;
    VariantInit(&redRef);
    redRef.vt = VT_BYREF | VT_I2;
    redRef.piVal = &red;
    Vars v;
    invoke(k, DISPID_Kasix_PostNaslovSka, withPair(v, {refBstr(&naslov), redRef}), o);
    ASSERT_EQ(S_OK, o.hr);
    EXPECT_EQ(u"+1Naslov", textOf(v.rez.v));
    EXPECT_EQ(before, naslov);
    EXPECT_EQ(2, red);
    SysFreeString(naslov);
}

TEST_F(KasixHost, FailedExchangeLeavesTheOutParametersAsTheyWere) {
    // The port is not open: the exchange fails, the totals are not written.
    Var a1, a2, a3, rz, st;
    // One variable holds an integer, one a text and one is empty, so that the checks below can see
    // any write to each of the three forms.
    a1.v = i2(5);
    a2.v = text(u"x");
    BSTR before = a2.v.bstrVal;
    Outcome o;
    // A failed exchange is no exception in this method: Invoke returns S_OK and the result text
    // names the error. After a successful exchange that text is empty, as the cases above expect.
    invoke(k, DISPID_Kasix_DnevenEkran,
           {refVar(a1.v), refVar(a2.v), refVar(a3.v), refVar(rz.v), refVar(st.v)}, o);
    ASSERT_EQ(S_OK, o.hr);
    EXPECT_EQ(u"GRESKA VO KOMUNIKACIJA SO PRINTEROT", textOf(o.result.v));
    EXPECT_EQ(VT_I2, a1.v.vt);
    EXPECT_EQ(5, a1.v.iVal);
    EXPECT_EQ(before, a2.v.bstrVal); // not even replaced by an equal text
    EXPECT_EQ(VT_EMPTY, a3.v.vt);
    // The answer pair holds what the channel left: 256 zero characters each.
    EXPECT_EQ(std::u16string(256, u'\0'), textOf(rz.v));
    // The comparison covers all 256 characters because textOf takes the length from SysStringLen
    // and does not stop at the first zero character.
    EXPECT_EQ(std::u16string(256, u'\0'), textOf(st.v));
}

TEST_F(KasixHost, EmptyVariablesReceiveOnlyWhatTheMethodStores) {
    Outcome port;
    invoke(k, DISPID_Kasix_InicirajPort, {ui1(1)}, port);
    ASSERT_EQ(S_OK, port.hr);
    // Refused before sending: the empty answer variables stay empty.
    Var naslov, red, rez, stat;
    naslov.v = text(u"x");
    red.v = i4(7);
    Outcome o;
    invoke(k, DISPID_Kasix_PostNaslovSka,
           {refVar(naslov.v), refVar(red.v), refVar(rez.v), refVar(stat.v)}, o);
    ASSERT_EQ(S_OK, o.hr);
    EXPECT_EQ(VARIANT_FALSE, o.result.v.boolVal);
    EXPECT_EQ(VT_EMPTY, rez.v.vt);
    EXPECT_EQ(VT_EMPTY, stat.v.vt);
    // Sent: they receive the answer as texts.
    invoke(k, DISPID_Kasix_VnesPari, {r4(2), refVar(rez.v), refVar(stat.v)}, o);
    ASSERT_EQ(S_OK, o.hr);
    EXPECT_EQ(u"F2.00", textOf(rez.v));
    EXPECT_EQ(kNoFlags, textOf(stat.v));
}

TEST_F(KasixHost, DispatchErrorCodes) {
    Outcome o;
    // DISPIDs in the gaps of the table and far away.
    for (DISPID id : {DISPID(0x6003000e), DISPID(0x60030021), DISPID(0), DISPID(-1)}) {
        invoke(k, id, {}, o);
        EXPECT_EQ(DISP_E_MEMBERNOTFOUND, o.hr) << std::hex << id;
    }
    // Methods are not properties.
    Outcome put;
    {
        // The invoke helper passes no named arguments, but a property assignment must name its
        // value with DISPID_PROPERTYPUT. The call is therefore made directly, in the correct form,
        // so that the refusal is due to the member being a method.
        VARIANT value = text(u"x");
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS params{&value, &named, 1, 1};
        put.hr = k->Invoke(DISPID_Kasix_VerzijaKasix, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params,
                           nullptr, nullptr, nullptr);
        VariantClear(&value);
    }
    EXPECT_EQ(DISP_E_MEMBERNOTFOUND, put.hr);
    invoke(k, DISPID_Kasix_VerzijaKasix, {}, o, DISPATCH_PROPERTYGET);
    EXPECT_EQ(DISP_E_MEMBERNOTFOUND, o.hr);
    // Script hosts that cannot tell a method call from a property read set both flags. The method
    // bit is enough for the call to go through, while the property bit alone was refused above.
    invoke(k, DISPID_Kasix_VerzijaKasix, {}, o, DISPATCH_METHOD | DISPATCH_PROPERTYGET);
    EXPECT_EQ(S_OK, o.hr);

    // Wrong counts.
    invoke(k, DISPID_Kasix_VerzijaKasix, {i4(1)}, o);
    EXPECT_EQ(DISP_E_BADPARAMCOUNT, o.hr);
    // Five arguments where PecatiRed takes six. The count must match exactly, and the answer pair
    // counts as well.
    invoke(k, DISPID_Kasix_PecatiRed, {text(u"a"), r4(1), r4(1), r4(1), text(u"")}, o);
    EXPECT_EQ(DISP_E_BADPARAMCOUNT, o.hr);

    // Named arguments are not taken.
    {
        VARIANT arg = text(u"abc");
        // The name 0 is the position that GetIDsOfNames gives for the method's single parameter,
        // so the argument would fit. It is refused purely because it is named.
        DISPID named = 0;
        DISPPARAMS params{&arg, &named, 1, 1};
        VARIANT result;
        // The result is cleared below whatever the call did, and clearing needs an initialised
        // variant.
        VariantInit(&result);
        EXPECT_EQ(DISP_E_NONAMEDARGS,
                  k->Invoke(DISPID_Kasix_DijagnostikaPrevedi, IID_NULL, 0, DISPATCH_METHOD, &params,
                            &result, nullptr, nullptr));
        VariantClear(&arg);
        VariantClear(&result);
    }
    // Only IID_NULL, and DISPPARAMS are required.
    {
        const IID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        EXPECT_EQ(DISP_E_UNKNOWNINTERFACE,
                  k->Invoke(DISPID_Kasix_VerzijaKasix, other, 0, DISPATCH_METHOD, &none, nullptr,
                            nullptr, nullptr));
        EXPECT_EQ(E_INVALIDARG, k->Invoke(DISPID_Kasix_VerzijaKasix, IID_NULL, 0, DISPATCH_METHOD,
                                          nullptr, nullptr, nullptr, nullptr));
        // No result wanted: the text made for it is freed by the component.
        EXPECT_EQ(S_OK, k->Invoke(DISPID_Kasix_VerzijaKasix, IID_NULL, 0, DISPATCH_METHOD, &none,
                                  nullptr, nullptr, nullptr));
    }
    // A failure without EXCEPINFO still reports DISP_E_EXCEPTION.
    {
        // Two characters are too few for a status text, so the method fails at run time. With null
        // for EXCEPINFO the component has nowhere to put the details and must not try to write
        // them.
        VARIANT arg = text(u"ab");
        DISPPARAMS params{&arg, nullptr, 1, 0};
        EXPECT_EQ(DISP_E_EXCEPTION, k->Invoke(DISPID_Kasix_DijagnostikaPrevedi, IID_NULL, 0,
                                              DISPATCH_METHOD, &params, nullptr, nullptr, nullptr));
        VariantClear(&arg);
    }
}

TEST_F(KasixHost, ObjectsKeepTheirOwnConnection) {
    _Kasix *other = createKasix();
    ASSERT_NE(nullptr, other);
    LONG h = 0;
    // k opens port 3 and keeps it while the other object closes. A -1 from the second object shows
    // that the connection is state of the object and not of the library.
    ASSERT_EQ(S_OK, k->InicirajPort(3, &h));
    EXPECT_EQ(43, h);
    SHORT closed = 0;
    ASSERT_EQ(S_OK, other->ZatvoriPort(&closed));
    EXPECT_EQ(-1, closed); // the second object never opened a port
    // The second object has to be released before the fixture's TearDown, which expects the
    // library to have nothing alive.
    EXPECT_EQ(0u, other->Release());
}

// ---- the registration command -----------------------------------------------------------

TEST(Regsvr, RegistersUnregistersAndFailsClearly) {
    std::string dir = registry->dir() + "/regsvr";
    // The variable is set in front of the command, so it applies to that one process. The record
    // that the other tests use stays as it is, and the subdirectory disappears with the registry
    // directory at the end.
    std::string env = "AUTOMATION_REGISTRY='" + dir + "' ";
    std::string cmd = env + "'" REGSVR_PATH "' ";
    auto run = [](const std::string &c) {
        // std::system returns a wait status and not the exit code, so the code is extracted from
        // it. A command that was ended by a signal gives -1, which matches none of the expected
        // codes.
        int status = std::system((c + " >/dev/null 2>&1").c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    const std::string record = dir + "/{A4E1B584-02ED-40DC-AB21-27619CE3A49A}.class";
    // The exit codes checked here fall into three groups: 0 for success, 1 when the library cannot
    // be loaded, lacks the export or fails to register, and 2 when the command line itself is
    // wrong, such as no library or an unknown option.
    EXPECT_EQ(0, run(cmd + "'" + kasixLibrary() + "'"));
    EXPECT_TRUE(std::filesystem::exists(record));
    EXPECT_EQ(0, run(cmd + "-u '" + kasixLibrary() + "'"));
    EXPECT_FALSE(std::filesystem::exists(record));
    EXPECT_EQ(1, run(cmd + "/nonexistent/libNema.so"));
    EXPECT_EQ(1, run(cmd + "'" AUTOMATION_LIBRARY_PATH "'")); // no DllRegisterServer
    EXPECT_EQ(2, run(cmd));
    EXPECT_EQ(2, run(cmd + "-x lib.so"));
    // cmd already contains a setting of the variable, so this command is put together anew with a
    // directory that cannot be created.
    EXPECT_EQ(1, run("AUTOMATION_REGISTRY=/proc/nema '" REGSVR_PATH "' '" +
                     std::string(kasixLibrary()) + "'"));
}
