// Dispatch tables: their checks against the interface methods, and
// IDispatch::GetIDsOfNames and IDispatch::Invoke over them.
#include "automation/server.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace automation {

namespace {

// Translates late-bound calls into calls on the members of a dispatch table. Names are first
// turned into ids; an invocation then finds the member by id and flags, converts each argument
// into a slot of the parameter's type, calls the member on the slots and moves results back to the
// caller. For each argument a Location remembers where a result would go, and a Start remembers
// the slot's first value, so that only changed variables are written. The slots own their values
// until these are handed over, and exceptions become HRESULTs before they reach the caller.
char16_t fold(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? char16_t(c - u'A' + u'a') : c;
}

bool sameName(const char16_t *a, const char16_t *b) {
    // A null name matches nothing, not even another null.
    if (a == nullptr || b == nullptr)
        return false;
    for (; *a != 0 && *b != 0; ++a, ++b)
        if (fold(*a) != fold(*b))
            return false;
    // Both must end together, otherwise "Val" would match "Value".
    return *a == 0 && *b == 0;
}

// Where a by-reference argument's value lives, for the write-back.
struct Location {
    enum Kind { ByValue, Typed, InVariant } kind = ByValue;
    void *typed = nullptr; // Typed: the caller's variable
    VARTYPE typedVt = VT_EMPTY;
    VARIANT *variant = nullptr; // InVariant: the caller's variant
};

bool locate(VARIANT *arg, Location &loc) {
    VARIANT *v = arg;
    // The argument itself takes the first of the eight rounds, so at most seven variant references
    // are followed; a variant that refers to itself ends in failure instead of an endless loop.
    for (int depth = 0; depth < 8; ++depth) {
        if ((v->vt & VT_BYREF) == 0) {
            // A plain value in the argument has no variable behind it. One reached through
            // VT_BYREF | VT_VARIANT sits in the caller's variant, which may change its type on
            // write-back.
            if (v == arg) {
                loc.kind = Location::ByValue;
            } else {
                loc.kind = Location::InVariant;
                loc.variant = v;
            }
            return true;
        }
        if (v->byref == nullptr)
            return false;
        VARTYPE base = v->vt & ~VT_BYREF;
        if (base == VT_VARIANT) {
            v = v->pvarVal;
            continue;
        }
        loc.kind = Location::Typed;
        loc.typed = v->byref;
        loc.typedVt = base;
        return true;
    }
    return false;
}

// The value variant behind the argument (for telling an omitted argument).
const VARIANT *valueOf(const VARIANT *arg, const Location &loc) {
    if (loc.kind == Location::InVariant)
        return loc.variant;
    return arg;
}

// The width of a parameter of this type (0: a type no table may use).
std::size_t sizeOfVt(VARTYPE vt) {
    switch (vt) {
    case VT_BSTR:
        return sizeof(BSTR);
    case VT_R4:
        return sizeof(FLOAT);
    case VT_R8:
        return sizeof(DOUBLE);
    case VT_I2:
        return sizeof(SHORT);
    case VT_BOOL:
        return sizeof(VARIANT_BOOL);
    case VT_I4:
        return sizeof(LONG);
    case VT_UI1:
        return sizeof(BYTE);
    default:
        return 0;
    }
}

bool sameValue(const VARIANT &a, const VARIANT &b) {
    if (a.vt != b.vt)
        return false;
    if (a.vt == VT_BSTR)
        return toText(a.bstrVal) == toText(b.bstrVal);
    std::size_t n = sizeOfVt(a.vt);
    return n != 0 && std::memcmp(&a.llVal, &b.llVal, n) == 0;
}

// Moves the slot's value into the caller's variant (the slot is left empty).
void moveInto(VARIANT &slot, VARIANT *target) {
    // The target's old value is freed first. The copy is shallow, so the slot must then be emptied
    // or the Slots destructor would free the same text again.
    VariantClear(target);
    *target = slot;
    VariantInit(&slot);
}

void writeBack(VARIANT &slot, const Location &loc) {
    switch (loc.kind) {
    case Location::ByValue:
        return;
    case Location::Typed:
        if (slot.vt == VT_BSTR) {
            BSTR *target = static_cast<BSTR *>(loc.typed);
            SysFreeString(*target);
            *target = slot.bstrVal;
            VariantInit(&slot);
        } else {
            std::memcpy(loc.typed, &slot.llVal, sizeOfVt(slot.vt));
        }
        return;
    case Location::InVariant: {
        VARIANT *target = loc.variant;
        VARTYPE callerVt = target->vt;
        if (callerVt == slot.vt || callerVt == VT_EMPTY || callerVt == VT_NULL) {
            moveInto(slot, target);
            return;
        }
        // The caller's own type, when it holds the result exactly.
        VARIANT conv, back;
        VariantInit(&conv);
        VariantInit(&back);
        bool exact = SUCCEEDED(VariantChangeType(&conv, &slot, 0, callerVt)) &&
                     SUCCEEDED(VariantChangeType(&back, &conv, 0, slot.vt)) &&
                     sameValue(back, slot);
        VariantClear(&back);
        if (exact) {
            moveInto(conv, target);
        } else {
            VariantClear(&conv);
            moveInto(slot, target);
        }
        return;
    }
    }
}

void fillException(EXCEPINFO *excep, const char16_t *source, HRESULT hr) {
    std::u16string src, desc;
    // Comes before the null check so that the pending error information is fetched even when the
    // caller wants no details.
    bool have = takeErrorInfo(src, desc);
    if (excep == nullptr)
        return;
    std::memset(excep, 0, sizeof *excep);
    excep->scode = hr;
    // Source and description fall back separately, so a method that set only one of them keeps it.
    if (!have || src.empty())
        src = source == nullptr ? u"" : source;
    if (!have || desc.empty())
        desc = genericDescription(hr);
    excep->bstrSource =
        SysAllocStringLen(reinterpret_cast<const OLECHAR *>(src.data()), UINT(src.size()));
    excep->bstrDescription =
        SysAllocStringLen(reinterpret_cast<const OLECHAR *>(desc.data()), UINT(desc.size()));
}

// What an InOut slot held before the call: a shallow copy and, for a text,
// the text itself (the method may free the old BSTR and get the same address
// back for a new one).
struct Start {
    VARIANT value{};
    std::u16string text;
};

// True when the method left the slot as it found it: the same text in the
// same BSTR, or the same bits of a number.
bool unchanged(const VARIANT &now, const Start &before) {
    if (now.vt != before.value.vt)
        return false;
    if (now.vt == VT_BSTR)
        return now.bstrVal == before.value.bstrVal && toText(now.bstrVal) == before.text;
    std::size_t n = sizeOfVt(now.vt);
    return n != 0 && std::memcmp(&now.llVal, &before.value.llVal, n) == 0;
}

struct Slots {
    std::vector<VARIANT> v;
    explicit Slots(std::size_t n) : v(n) {
        for (VARIANT &x : v)
            VariantInit(&x);
    }
    // Frees what is left on every way out, early returns included. Values handed to the caller
    // have been reset to empty by then.
    ~Slots() {
        for (VARIANT &x : v)
            VariantClear(&x);
    }
};

HRESULT invokeMember(const Member &m, IDispatch *self, const char16_t *source, DISPPARAMS *params,
                     VARIANT *result, EXCEPINFO *excep, UINT *argErr) {
    std::size_t inputs = m.params.size();
    if (inputs > 0 && m.params.back().kind == ParamKind::Ret)
        --inputs;
    if (params->cArgs != inputs)
        return DISP_E_BADPARAMCOUNT;
    if (params->cArgs > 0 && params->rgvarg == nullptr)
        return E_INVALIDARG;

    Slots slots(m.params.size());
    std::vector<Start> start(inputs); // what each InOut slot held before the call
    std::vector<Location> where(inputs);
    for (std::size_t i = 0; i < inputs; ++i) {
        const Param &p = m.params[i];
        UINT index = UINT(params->cArgs - 1 - i); // DISPPARAMS holds them last-first
        VARIANT *arg = &params->rgvarg[index];
        auto fail = [&](HRESULT hr) {
            if (argErr != nullptr)
                *argErr = index;
            return hr;
        };
        if (!locate(arg, where[i]))
            return fail(DISP_E_TYPEMISMATCH);
        const VARIANT *value = valueOf(arg, where[i]);
        if (value->vt == VT_ERROR && value->scode == DISP_E_PARAMNOTFOUND)
            return fail(DISP_E_PARAMNOTOPTIONAL); // no parameter is optional
        if (p.kind == ParamKind::InOut && where[i].kind == Location::Typed &&
            where[i].typedVt != p.vt)
            return fail(DISP_E_TYPEMISMATCH); // cannot be written back in its type
        // An empty variable (a script's fresh variable) or one whose value
        // cannot be taken (a script's "" for a number) only receives a
        // result: the method starts from a mark (NaN for floats, else zero)
        // and the variable is written only when the method stores a result.
        const bool receiveOnly = p.kind == ParamKind::InOut && value->vt == VT_EMPTY &&
                                 where[i].kind == Location::InVariant;
        HRESULT hr =
            receiveOnly ? DISP_E_TYPEMISMATCH : VariantChangeType(&slots.v[i], arg, 0, p.vt);
        if (hr == E_OUTOFMEMORY)
            return hr;
        if (FAILED(hr) && p.kind == ParamKind::InOut) {
            VariantClear(&slots.v[i]);
            slots.v[i].vt = p.vt;
            if (p.vt == VT_R4)
                slots.v[i].fltVal = std::numeric_limits<float>::quiet_NaN();
            else if (p.vt == VT_R8)
                slots.v[i].dblVal = std::numeric_limits<double>::quiet_NaN();
        } else if (FAILED(hr)) {
            return fail(hr == DISP_E_OVERFLOW ? DISP_E_OVERFLOW : DISP_E_TYPEMISMATCH);
        }
        if (p.kind != ParamKind::InOut) {
            where[i].kind = Location::ByValue; // read-only: never written back
        } else {
            start[i].value = slots.v[i];
            if (slots.v[i].vt == VT_BSTR)
                start[i].text = toText(slots.v[i].bstrVal);
        }
    }
    if (inputs < m.params.size())
        slots.v[inputs].vt = m.params[inputs].vt; // the retval, zero

    clearErrorInfo();
    HRESULT hr;
    try {
        hr = m.call(self, slots.v.data());
    } catch (...) {
        hr = detail::currentExceptionToHresult(source);
    }
    if (FAILED(hr)) {
        fillException(excep, source, hr);
        SetErrorInfo(0, nullptr); // delivered in EXCEPINFO
        return DISP_E_EXCEPTION;
    }
    // A variable the method did not change is left exactly as it was.
    for (std::size_t i = 0; i < inputs; ++i)
        if (where[i].kind != Location::ByValue && !unchanged(slots.v[i], start[i]))
            writeBack(slots.v[i], where[i]);
    if (result != nullptr) {
        VariantInit(result);
        if (inputs < m.params.size()) {
            *result = slots.v[inputs];
            VariantInit(&slots.v[inputs]);
        }
    }
    return hr;
}

[[noreturn]] void badTable(const Member &m, const char *what) {
    std::string name;
    for (const char16_t *p = m.name; p != nullptr && *p != 0; ++p)
        name.push_back(*p < 0x80 ? char(*p) : '?');
    std::fprintf(stderr, "automation: dispatch table entry %s: %s\n", name.c_str(), what);
    std::abort();
}

} // namespace

// ---- the table ----------------------------------------------------------

DispatchTable::DispatchTable(std::initializer_list<Member> members) : members_(members) {
    for (const Member &m : members_) {
        if (m.params.size() != m.shapes.size())
            badTable(m, "parameter count differs from the interface method");
        for (std::size_t i = 0; i < m.params.size(); ++i) {
            const Param &p = m.params[i];
            bool pointer = p.kind != ParamKind::In;
            if (pointer != m.shapes[i].pointer)
                badTable(m, "by-value/by-reference differs from the interface method");
            if (sizeOfVt(p.vt) == 0 || sizeOfVt(p.vt) != m.shapes[i].size)
                badTable(m, "type differs from the interface method");
            if (p.kind == ParamKind::Ret && i + 1 != m.params.size())
                badTable(m, "the retval must be the last parameter");
        }
        if (m.kind == DISPATCH_PROPERTYGET &&
            (m.params.size() != 1 || m.params[0].kind != ParamKind::Ret))
            badTable(m, "a property get has only a retval");
        if (m.kind == DISPATCH_PROPERTYPUT &&
            (m.params.size() != 1 || m.params[0].kind != ParamKind::In))
            badTable(m, "a property put has only its value");
    }
}

const Member *DispatchTable::find(DISPID id, WORD flags) const {
    bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    for (const Member &m : members_) {
        if (m.dispid != id)
            continue;
        if (put) {
            if (m.kind == DISPATCH_PROPERTYPUT)
                return &m;
        } else if (((flags & DISPATCH_METHOD) && m.kind == DISPATCH_METHOD) ||
                   ((flags & DISPATCH_PROPERTYGET) && m.kind == DISPATCH_PROPERTYGET)) {
            return &m;
        }
    }
    return nullptr;
}

bool DispatchTable::hasDispid(DISPID id) const {
    for (const Member &m : members_)
        if (m.dispid == id)
            return true;
    return false;
}

// ---- GetIDsOfNames and Invoke -------------------------------------------

HRESULT dispatchGetIDsOfNames(const DispatchTable &table, REFIID riid, LPOLESTR *names, UINT count,
                              DISPID *ids) noexcept {
    if (!IsEqualIID(riid, IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    if (names == nullptr || ids == nullptr || count == 0)
        return E_INVALIDARG;
    const Member *member = nullptr;
    for (const Member &m : table.members()) {
        if (sameName(m.name, reinterpret_cast<const char16_t *>(names[0]))) {
            member = &m;
            break;
        }
    }
    HRESULT hr = S_OK;
    // The first name is the member; the names after it are looked up among that member's
    // parameters.
    ids[0] = member != nullptr ? member->dispid : DISPID_UNKNOWN;
    if (member == nullptr)
        hr = DISP_E_UNKNOWNNAME;
    // An unknown name does not end the loop, so each id is filled in even when the call fails.
    for (UINT k = 1; k < count; ++k) {
        ids[k] = DISPID_UNKNOWN;
        if (member != nullptr) {
            for (std::size_t i = 0; i < member->params.size(); ++i) {
                if (member->params[i].kind != ParamKind::Ret &&
                    sameName(member->params[i].name,
                             reinterpret_cast<const char16_t *>(names[k]))) {
                    // The id is the position from the left: for parameters a and b, the name "b"
                    // gives 1.
                    ids[k] = DISPID(i);
                    break;
                }
            }
        }
        if (ids[k] == DISPID_UNKNOWN)
            hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

HRESULT dispatchInvoke(const DispatchTable &table, IDispatch *self, const char16_t *source,
                       DISPID id, REFIID riid, WORD flags, DISPPARAMS *params, VARIANT *result,
                       EXCEPINFO *excep, UINT *argErr) noexcept {
    if (!IsEqualIID(riid, IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    if (params == nullptr)
        return E_INVALIDARG;
    const Member *m = table.find(id, flags);
    if (m == nullptr)
        return DISP_E_MEMBERNOTFOUND;
    // A property put carries its new value as the one named argument. It sits in rgvarg[0], which
    // invokeMember's reversed order assigns to the last input.
    if (m->kind == DISPATCH_PROPERTYPUT) {
        if (params->cNamedArgs != 1 || params->rgdispidNamedArgs == nullptr ||
            params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
            return DISP_E_PARAMNOTFOUND;
    } else if (params->cNamedArgs != 0) {
        return DISP_E_NONAMEDARGS;
    }
    try {
        // The method's own exceptions are dealt with inside; these handlers catch what preparing
        // the slots or storing results throws, which would end the process in a noexcept function.
        return invokeMember(*m, self, source, params, result, excep, argErr);
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

} // namespace automation
