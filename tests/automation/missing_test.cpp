// Run-time failures of the serial library reaching the host as failure codes,
// each in a process of its own (a library, once loaded, stays loaded):
//   MissingLibrary.*  with an unloadable libKorvan.so first on LD_LIBRARY_PATH
//   MissingEntry.*    with a libKorvan.so that lacks WriteCommand
#include "host.h"

using namespace host;

namespace {

class Session {
public:
    Session() {
        setenv("KASIX_OPERATOR_PASSWORD", "5823", 1);
        ok_ = library().handle != nullptr && library().registerServer() == S_OK &&
              CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) == S_OK;
    }
    ~Session() {
        CoUninitialize();
        library().unregisterServer();
    }
    bool ok() const { return ok_; }

private:
    Registry registry_;
    bool ok_ = false;
};

// The thread's error object as (source, description); false when there is none.
bool takeErrorObject(GUID &guid, std::u16string &source, std::u16string &description) {
    IErrorInfo *info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK || info == nullptr)
        return false;
    BSTR s = nullptr, d = nullptr;
    info->GetGUID(&guid);
    info->GetSource(&s);
    info->GetDescription(&d);
    source = s == nullptr ? u"" : std::u16string(s, SysStringLen(s));
    description = d == nullptr ? u"" : std::u16string(d, SysStringLen(d));
    SysFreeString(s);
    SysFreeString(d);
    info->Release();
    return true;
}

} // namespace

TEST(MissingLibrary, FailureCodeThroughBothInterfacesAndTheObjectStaysUsable) {
    Session session;
    ASSERT_TRUE(session.ok());
    _Kasix *k = createKasix();
    ASSERT_NE(nullptr, k);

    LONG handle = 7;
    EXPECT_EQ(HRESULT(0x800A0035), k->InicirajPort(1, &handle));
    EXPECT_EQ(0, handle);
    // A caller through the vtable finds the failure in the error object.
    GUID guid{};
    std::u16string source, description;
    ASSERT_TRUE(takeErrorObject(guid, source, description));
    EXPECT_EQ(IID__Kasix, guid);

    Outcome o;
    invoke(k, DISPID_Kasix_InicirajPort, {ui1(1)}, o);
    ASSERT_EQ(DISP_E_EXCEPTION, o.hr);
    EXPECT_EQ(HRESULT(0x800A0035), o.scode);
    EXPECT_EQ(u"KasixProj.Kasix", o.source);
    EXPECT_FALSE(o.description.empty());
    EXPECT_EQ(o.source, source);
    EXPECT_EQ(o.description, description);

    ISupportErrorInfo *support = nullptr;
    ASSERT_EQ(S_OK, k->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void **>(&support)));
    EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(IID__Kasix));
    EXPECT_EQ(S_FALSE, support->InterfaceSupportsErrorInfo(IID_IDispatch));
    support->Release();

    // Methods that need no library go on working.
    Bstr version;
    EXPECT_EQ(S_OK, k->VerzijaKasix(version.out()));
    EXPECT_EQ(u"8208/140508", version.text());
    EXPECT_EQ(HRESULT(0x800A0035), k->InicirajPort(1, &handle));
    Bstr again;
    EXPECT_EQ(S_OK, k->VerzijaKasix(again.out())); // the failure before is gone
    EXPECT_FALSE(takeErrorObject(guid, source, description));
    // No handle: the command is not sent, the answer pair holds 256 zeros.
    Bstr cmd(u"X"), rez, stat;
    VARIANT_BOOL ok = VARIANT_TRUE;
    ASSERT_EQ(S_OK, k->PratiKomandaSoRezultatFlex(cmd.get(), rez.out(), stat.out(), &ok));
    EXPECT_EQ(VARIANT_FALSE, ok);
    EXPECT_EQ(std::u16string(256, u'\0'), rez.text());
    EXPECT_EQ(std::u16string(256, u'\0'), stat.text());
    // The port number was kept, so closing calls the library and fails again.
    SHORT closed = 0;
    EXPECT_EQ(HRESULT(0x800A0035), k->ZatvoriPort(&closed));

    EXPECT_EQ(0u, k->Release());
    EXPECT_EQ(S_OK, library().canUnloadNow());
}

TEST(MissingEntry, FailureCodeThroughBothInterfacesAndTheObjectStaysUsable) {
    Session session;
    ASSERT_TRUE(session.ok());
    _Kasix *k = createKasix();
    ASSERT_NE(nullptr, k);

    LONG handle = 0;
    ASSERT_EQ(S_OK, k->InicirajPort(1, &handle)); // InitComm is there
    EXPECT_EQ(41, handle);

    Bstr cmd(u"X");
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(HRESULT(0x800A01C5), k->PratiSirovaKomanda(cmd.get(), &ok));
    EXPECT_EQ(VARIANT_FALSE, ok);

    Var rez, stat;
    rez.v = text(u"keep");
    Outcome o;
    invoke(k, DISPID_Kasix_DijagnostikaEkran, {refVar(rez.v), refVar(stat.v)}, o);
    ASSERT_EQ(DISP_E_EXCEPTION, o.hr);
    EXPECT_EQ(HRESULT(0x800A01C5), o.scode);
    EXPECT_FALSE(o.description.empty());
    EXPECT_EQ(u"keep", textOf(rez.v)); // nothing written back after a failure
    EXPECT_EQ(VT_EMPTY, stat.v.vt);

    SHORT closed = -9;
    EXPECT_EQ(S_OK, k->ZatvoriPort(&closed)); // CloseComm is there
    EXPECT_EQ(0, closed);
    EXPECT_EQ(0u, k->Release());
    EXPECT_EQ(S_OK, library().canUnloadNow());
}
