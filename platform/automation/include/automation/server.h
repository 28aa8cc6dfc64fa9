// Server-side machinery for in-process automation components (static library
// `automation_server`). Written only in terms of the COM names of com.h, so a
// component built on it compiles against the real COM headers too.
//
// How a component uses it (see kasix/automation for a complete one):
//
//   1. Declare the dual interface as a pure virtual class derived from
//      IDispatch; every method returns HRESULT, the result goes into a last
//      [out, retval] pointer.
//
//   2. Describe its members once, in slot order, in a DispatchTable:
//
//        static const automation::DispatchTable &table() {
//            using namespace automation;
//            static const DispatchTable t{
//                method<&_Foo::Bar>(u"Bar", 0x60030000, In(VT_BSTR, u"Text"),
//                                   InOut(VT_BSTR, u"Answer"), Ret(VT_BOOL)),
//                propertyGet<&_Foo::get_xx>(u"xx", 0x40030000, Ret(VT_R4)),
//                propertyPut<&_Foo::put_xx>(u"xx", 0x40030000, In(VT_R4, u"value")),
//            };
//            return t;
//        }
//
//      One descriptor per C++ parameter of the interface method, in order:
//        In(vt)    by value (BSTR, FLOAT, SHORT, LONG, BYTE, DOUBLE, VARIANT_BOOL)
//        Ref(vt)   by reference, only read (BSTR*, FLOAT*, ...); never written back
//        InOut(vt) by reference, written by the method (BSTR* in/out: the method
//                  frees the old text and stores a new one)
//        Ret(vt)   the [out, retval] pointer, always last
//      The descriptor's vt must match the C++ type (VT_BOOL for VARIANT_BOOL,
//      VT_I2 for SHORT, ...); the table checks count and widths when built and
//      aborts on a mismatch, so every test catches it.
//
//   3. Derive the object from DualObject<_Foo>, pass its IID, the table and the
//      source name for EXCEPINFO (the ProgID), and implement each interface
//      method as
//
//        STDMETHODIMP Bar(BSTR Text, BSTR *Answer, VARIANT_BOOL *ret) override {
//            return guarded(ret, [&] { ...; return S_OK; });
//        }
//
//      guarded() never lets an exception out: platform::Failure becomes its code
//      (its description is kept for Invoke), std::bad_alloc E_OUTOFMEMORY,
//      anything else E_UNEXPECTED. The retval is reset (0 / null BSTR) before
//      the body runs, so a failed call leaves nothing to free.
//      Error objects for callers through the vtable: guarded() clears the
//      thread's error object (SetErrorInfo(0, nullptr)) when the method
//      starts, and when it fails sets a new one with the interface's IID, the
//      source name and the same description Invoke puts in EXCEPINFO (the
//      failure's own, else the generic text for the code). The object answers
//      ISupportErrorInfo: S_OK for its dual interface, S_FALSE for any other.
//
//   4. List the library's classes (ProgID, CLSID, threading model, and
//      createObject<FooObject> to make one) and define the four exported
//      functions from that list with AUTOMATION_COMPONENT_EXPORTS (exports.h).
//
// What Invoke does (dispatchInvoke()): finds the member by DISPID and call
// kind (DISP_E_MEMBERNOTFOUND), refuses named arguments except the
// DISPID_PROPERTYPUT of a property put (DISP_E_NONAMEDARGS), checks the count
// (DISP_E_BADPARAMCOUNT), takes the arguments last-first as DISPPARAMS holds
// them, coerces each as VariantChangeType does (DISP_E_TYPEMISMATCH or
// DISP_E_OVERFLOW, with *puArgErr = the argument's index in rgvarg), accepts
// every argument also by reference (VT_BYREF|type, or VT_BYREF|VT_VARIANT
// holding any coercible value, as script hosts pass variables), calls the
// vtable method, and after success writes InOut results back into the
// caller's variable: a typed reference must be of the parameter's own type; a
// VT_BYREF|VT_VARIANT keeps the caller's type when that holds the result
// exactly, else it takes the parameter's type (an empty variant always does).
// A variable the method left unchanged (same BSTR with the same text, same
// number) is not written at all. An InOut variable that is empty, or whose
// value cannot be coerced (a script's "" for a number), only receives: the
// method starts from NaN (floats), a null BSTR or zero, and the variable is
// written when the method stores something else there.
// A failed method gives DISP_E_EXCEPTION with EXCEPINFO (scode = the method's
// HRESULT, bstrSource, bstrDescription; the caller frees both) and writes
// nothing back; the error object the method set is dropped, as its failure
// went back in EXCEPINFO. GetIDsOfNames is case-insensitive (DISP_E_UNKNOWNNAME);
// names after the first are parameter names and map to their positions.
//
// Objects and lifetime: every DualObject and ClassFactory alive, and every
// LockServer(TRUE), holds the server lock; canUnloadNow() is S_OK only at zero.
#pragma once

#include "automation/com.h"

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace automation {

// ---- texts --------------------------------------------------------------

// The text of a BSTR (a null BSTR is the empty text; embedded zeros kept).
std::u16string toText(BSTR b);
// A new BSTR holding `t`; throws std::bad_alloc when none can be allocated.
BSTR newBstr(const std::u16string &t);

// ---- arguments --------------------------------------------------------------

// Ends a method with E_POINTER (thrown as platform::Failure, which the
// interface turns into the method's result).
[[noreturn]] void throwNullPointer();
// A pointer argument a method cannot do without.
template <class T>
T *required(T *p) {
    if (p == nullptr) {
        throwNullPointer();
    }
    return p;
}

// ---- server lock (objects alive + LockServer locks) ----------------------

void lockServer();
void unlockServer();
long serverLockCount();
// S_OK when nothing holds the server, else S_FALSE.
HRESULT canUnloadNow();

// ---- errors: the per-thread description of the last failed call ----------

// Remembers the failure of the call that is ending on this thread, for Invoke.
void setErrorInfo(const char16_t *source, std::u16string description);
void clearErrorInfo();
// Moves the remembered description out; false when there is none.
bool takeErrorInfo(std::u16string &source, std::u16string &description);

namespace detail {
// An interface method starts: no remembered description, no error object.
void beginCall() noexcept;
// An interface method failed with `hr`: the thread's error object becomes one
// with `iid`, `source` and the remembered description (else the generic one).
void publishFailure(REFIID iid, const char16_t *source, HRESULT hr) noexcept;
} // namespace detail

// The description Invoke and the error object give for a failure that came
// with none of its own ("The method failed" for a code without one).
const char16_t *genericDescription(HRESULT hr) noexcept;

// Runs `body` (returning HRESULT) and turns every exception into an HRESULT
// (see the header comment). Never throws.
template <class F>
HRESULT guardedCall(const char16_t *source, F &&body) noexcept;

// ---- dispatch tables ------------------------------------------------------

enum class ParamKind : unsigned char { In, Ref, InOut, Ret };

struct Param {
    VARTYPE vt;
    ParamKind kind;
    const char16_t *name; // may be null
};

inline constexpr Param In(VARTYPE vt, const char16_t *name = nullptr) {
    return {vt, ParamKind::In, name};
}
inline constexpr Param Ref(VARTYPE vt, const char16_t *name = nullptr) {
    return {vt, ParamKind::Ref, name};
}
inline constexpr Param InOut(VARTYPE vt, const char16_t *name = nullptr) {
    return {vt, ParamKind::InOut, name};
}
inline constexpr Param Ret(VARTYPE vt) {
    return {vt, ParamKind::Ret, nullptr};
}

// One slot per C++ parameter; the call thunk passes each slot's value (or its
// address, for pointer parameters) to the vtable method.
using CallThunk = HRESULT (*)(IDispatch *self, VARIANT *slots);

// What the thunk knows of one C++ parameter, checked against its Param.
struct ArgShape {
    bool pointer;
    std::size_t size;
};

struct Member {
    const char16_t *name;
    DISPID dispid;
    WORD kind;                 // DISPATCH_METHOD, DISPATCH_PROPERTYGET or DISPATCH_PROPERTYPUT
    std::vector<Param> params; // C++ order, Ret last when there is one
    CallThunk call;
    std::vector<ArgShape> shapes;
};

class DispatchTable {
public:
    DispatchTable(std::initializer_list<Member> members);
    const std::vector<Member> &members() const { return members_; }
    // The member for this DISPID and call kind, or null.
    const Member *find(DISPID id, WORD flags) const;
    bool hasDispid(DISPID id) const;

private:
    std::vector<Member> members_;
};

namespace detail {

template <class T>
struct Field;
#define AUTOMATION_FIELD(type, member)                                                             \
    template <>                                                                                    \
    struct Field<type> {                                                                           \
        static type &of(VARIANT &v) { return v.member; }                                           \
    };
AUTOMATION_FIELD(BSTR, bstrVal)
AUTOMATION_FIELD(FLOAT, fltVal)
AUTOMATION_FIELD(DOUBLE, dblVal)
AUTOMATION_FIELD(SHORT, iVal) // also VARIANT_BOOL: the same 16-bit storage
AUTOMATION_FIELD(LONG, lVal)
AUTOMATION_FIELD(BYTE, bVal)
#undef AUTOMATION_FIELD

// A pointer parameter is by reference, except BSTR itself (a text by value).
template <class A>
inline constexpr bool isReference = std::is_pointer_v<A> && !std::is_same_v<A, BSTR>;

template <class A>
decltype(auto) argFrom(VARIANT &slot) {
    if constexpr (isReference<A>) {
        return &Field<std::remove_cv_t<std::remove_pointer_t<A>>>::of(slot);
    } else {
        return static_cast<A>(Field<std::remove_cv_t<A>>::of(slot));
    }
}

template <class A>
ArgShape shapeOf() {
    if constexpr (isReference<A>)
        return {true, sizeof(std::remove_pointer_t<A>)};
    else
        return {false, sizeof(A)};
}

template <auto M>
struct Thunk;

template <class I, class... A, HRESULT (STDMETHODCALLTYPE I::*M)(A...)>
struct Thunk<M> {
    static constexpr std::size_t arity = sizeof...(A);
    static HRESULT call(IDispatch *self, VARIANT *slots) {
        return callWith(static_cast<I *>(self), slots, std::index_sequence_for<A...>{});
    }
    template <std::size_t... K>
    static HRESULT callWith(I *obj, VARIANT *slots, std::index_sequence<K...>) {
        (void)slots;
        return (obj->*M)(argFrom<A>(slots[K])...);
    }
    static std::vector<ArgShape> shapes() { return {shapeOf<A>()...}; }
};

} // namespace detail

template <auto M, class... P>
Member method(const char16_t *name, DISPID id, P... params) {
    static_assert(sizeof...(P) == detail::Thunk<M>::arity,
                  "one Param per parameter of the interface method");
    return Member{name,
                  id,
                  DISPATCH_METHOD,
                  {params...},
                  &detail::Thunk<M>::call,
                  detail::Thunk<M>::shapes()};
}
template <auto M>
Member propertyGet(const char16_t *name, DISPID id, Param ret) {
    static_assert(detail::Thunk<M>::arity == 1, "a property get takes only its retval");
    return Member{
        name, id, DISPATCH_PROPERTYGET, {ret}, &detail::Thunk<M>::call, detail::Thunk<M>::shapes()};
}
template <auto M>
Member propertyPut(const char16_t *name, DISPID id, Param value) {
    static_assert(detail::Thunk<M>::arity == 1, "a property put takes only its value");
    return Member{name,
                  id,
                  DISPATCH_PROPERTYPUT,
                  {value},
                  &detail::Thunk<M>::call,
                  detail::Thunk<M>::shapes()};
}

// IDispatch::GetIDsOfNames and IDispatch::Invoke over a table (see the header
// comment). `source` goes into EXCEPINFO::bstrSource.
HRESULT dispatchGetIDsOfNames(const DispatchTable &table, REFIID riid, LPOLESTR *names, UINT count,
                              DISPID *ids) noexcept;
HRESULT dispatchInvoke(const DispatchTable &table, IDispatch *self, const char16_t *source,
                       DISPID id, REFIID riid, WORD flags, DISPPARAMS *params, VARIANT *result,
                       EXCEPINFO *excep, UINT *argErr) noexcept;

// ---- type information ---------------------------------------------------------

// The description of the dual interface `iid` from the type library the
// component carries (on Windows the DLL's resource TYPELIB 1, which
// registration also registers), for IDispatch::GetTypeInfo: S_OK with a new
// reference, or DISP_E_BADINDEX where there is none (POSIX components carry no
// type library).
bool hasComponentTypeInfo(REFIID iid) noexcept;
HRESULT componentTypeInfo(REFIID iid, ITypeInfo **info) noexcept;

// ---- the dual-object base ---------------------------------------------------

// Reference-counted object implementing IUnknown and IDispatch for the dual
// interface I (derived from IDispatch). Created with a count of 1; deleted at
// the last Release. Holds the server lock while alive.
template <class I>
class DualObject : public I {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
            IsEqualIID(riid, iid_)) {
            *ppv = static_cast<I *>(this);
            this->AddRef();
            return S_OK;
        }
        if (IsEqualIID(riid, IID_ISupportErrorInfo)) {
            *ppv = static_cast<ISupportErrorInfo *>(&support_);
            this->AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override {
        ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }
    STDMETHODIMP GetTypeInfoCount(UINT *pctinfo) override {
        if (pctinfo == nullptr)
            return E_POINTER;
        *pctinfo = hasComponentTypeInfo(iid_) ? 1 : 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT index, LCID, ITypeInfo **ppTInfo) override {
        if (ppTInfo == nullptr)
            return E_POINTER;
        *ppTInfo = nullptr;
        if (index != 0)
            return DISP_E_BADINDEX;
        return componentTypeInfo(iid_, ppTInfo);
    }
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR *names, UINT count, LCID,
                               DISPID *ids) override {
        return dispatchGetIDsOfNames(table_, riid, names, count, ids);
    }
    STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS *params,
                        VARIANT *result, EXCEPINFO *excep, UINT *argErr) override {
        return dispatchInvoke(table_, static_cast<I *>(this), source_, id, riid, flags, params,
                              result, excep, argErr);
    }

protected:
    DualObject(const IID &iid, const DispatchTable &table, const char16_t *source)
        : iid_(iid), table_(table), source_(source), support_(*this) {
        lockServer();
    }
    virtual ~DualObject() { unlockServer(); }
    DualObject(const DualObject &) = delete;
    DualObject &operator=(const DualObject &) = delete;

    const char16_t *source() const { return source_; }

    // Runs an interface method's body; see the header comment.
    template <class F>
    HRESULT guarded(F &&body) noexcept {
        detail::beginCall();
        HRESULT hr = guardedCall(source_, std::forward<F>(body));
        if (FAILED(hr))
            detail::publishFailure(iid_, source_, hr);
        return hr;
    }
    template <class R, class F>
    HRESULT guarded(R *ret, F &&body) noexcept {
        detail::beginCall();
        if (ret == nullptr) {
            detail::publishFailure(iid_, source_, E_POINTER);
            return E_POINTER;
        }
        *ret = R{};
        HRESULT hr = guardedCall(source_, std::forward<F>(body));
        if (FAILED(hr)) {
            if constexpr (std::is_same_v<R, BSTR>) {
                SysFreeString(*ret);
            }
            *ret = R{};
            detail::publishFailure(iid_, source_, hr);
        }
        return hr;
    }

private:
    // ISupportErrorInfo, sharing the object's identity and count.
    class SupportErrorInfo final : public ISupportErrorInfo {
    public:
        explicit SupportErrorInfo(DualObject &owner) : owner_(owner) {}
        STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
            return owner_.QueryInterface(riid, ppv);
        }
        STDMETHODIMP_(ULONG) AddRef() override { return owner_.AddRef(); }
        STDMETHODIMP_(ULONG) Release() override { return owner_.Release(); }
        STDMETHODIMP InterfaceSupportsErrorInfo(REFIID riid) override {
            return IsEqualIID(riid, owner_.iid_) ? S_OK : S_FALSE;
        }

    private:
        DualObject &owner_;
    };

    std::atomic<ULONG> refs_{1};
    const IID iid_;
    const DispatchTable &table_;
    const char16_t *source_;
    SupportErrorInfo support_;
};

// ---- the class factory ------------------------------------------------------

// Creates one object and hands out the interface asked for; null when out of
// memory. The object starts with a count of 1, which CreateInstance releases.
using CreateObject = IUnknown *(*)();

// The CreateObject of a DualObject class made by its default constructor: null
// when that throws (no memory, a resource the object needs is missing), which
// the class factory answers with E_OUTOFMEMORY.
template <class Object>
IUnknown *createObject() noexcept {
    try {
        return static_cast<IUnknown *>(new Object());
    } catch (...) {
        return nullptr;
    }
}

class ClassFactory final : public IClassFactory {
public:
    explicit ClassFactory(CreateObject create);
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP CreateInstance(IUnknown *outer, REFIID riid, void **ppv) override;
    STDMETHODIMP LockServer(BOOL lock) override;

private:
    ~ClassFactory();
    std::atomic<ULONG> refs_{1};
    CreateObject create_;
};

// ---- guardedCall ------------------------------------------------------------

namespace detail {
// Turns the exception being handled into an HRESULT, remembering its
// description; called only inside a catch block.
HRESULT currentExceptionToHresult(const char16_t *source) noexcept;
} // namespace detail

template <class F>
HRESULT guardedCall(const char16_t *source, F &&body) noexcept {
    clearErrorInfo();
    try {
        return body();
    } catch (...) {
        return detail::currentExceptionToHresult(source);
    }
}

} // namespace automation
