// typelib_check - compares the driver's type library, as the system's
// automation library reads it, with the expected interface description.
//
//   typelib_check [--syskind win32|win64] FILE
//
// FILE is the .tlb itself or a module (the DLL) whose TYPELIB resource 1 is
// read the same way by LoadTypeLibEx.  Every mismatch is printed; the exit
// status is 0 only when everything matches (1 on mismatches, 2 when the
// library cannot be loaded at all).
//
// Besides the automation interfaces the file's own tables are read for what
// the interfaces do not show: the library help context (Wine's reader reports
// another header field there) and the name and GUID hash chains that
// ITypeLib::FindName on Windows relies on.
#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

// ---- expected description --------------------------------------------------

const GUID kLibraryId = {0xa086b570, 0xb416, 0x4db7, {0x83, 0xdd, 0xfa, 0xcc, 0x69, 0xa4, 0xa5, 0xae}};
const wchar_t kLibraryName[] = L"Kt5241";
const wchar_t kLibraryDoc[] = L"kt5241 programmable DC voltage and current source driver";
const wchar_t kHelpFile[] = L"Kt5241.hlp";
// One past the sixteen function contexts. The five modules that hold functions carry the same 17
// in modules(), while the constants module carries 0.
const DWORD kLibraryHelpContext = 17;
const LCID kLcid = 0x409;
// GetDllEntry must name this module for each function, since a caller that binds through the type
// library loads the DLL under that name.
const wchar_t kDllName[] = L"kt5241.dll";

// The development environment's parameter annotations.
const GUID kFlagAttribute = {0x53d57340, 0x9a16, 0x11d0, {0xa6, 0x2c, 0x00, 0x20, 0xaf, 0x16, 0xf7, 0x8e}};
const GUID kCharArrayAttribute = {0x746b27e2, 0xfbd7, 0x11d1, {0xb3, 0x11, 0x00, 0x60, 0x97, 0x05, 0x35, 0xcb}};

// A named integer of the constants module. The value is a LONG because the library is expected to
// store it as VT_I4, although the constant itself is declared as VT_INT; constant() checks the two
// types separately.
struct Constant {
    const wchar_t *name;
    LONG value;
};

// The order counts: entry i is compared with the variable the type library returns at index i, so
// a constant in the wrong place shows up as a wrong name and usually a wrong value. The number of
// entries is also the expected variable count of the constants module.
const Constant kConstants[] = {
    {L"ACK", 6},
    {L"CR", 13},
    {L"ENQ", 5},
    {L"EOT", 4},
    {L"ETX", 3},
    {L"NAK", 21},
    {L"NUL", 0},
    {L"STX", 2},
    {L"kt5241_CURRENT_ERROR", 2},
    {L"kt5241_DEVICE_DEPT_ERROR", 8},
    {L"kt5241_EXECUTION_ERROR", 16},
    {L"kt5241_GPIB", 0},
    {L"kt5241_MAX_CMD", 100},
    {L"kt5241_MAX_INSTR", 10},
    {L"kt5241_SERIAL", 1},
    {L"kt5241_VOLTAGE_ERROR", 1},
};

// How a parameter is passed.
enum Kind { IntIn, LongIn, DoubleIn, TextIn, IntOut, DoubleOut, TextOut };

// What one Kind must look like in the type library: the variant type, the passing flags and the
// custom attributes that parameter() looks up.
struct KindInfo {
    const char *label;
    VARTYPE vt;       // of the parameter
    // Compared only when vt is VT_PTR, because a TYPEDESC has a target type only then; the other
    // kinds leave it at VT_EMPTY.
    VARTYPE pointee;  // for VT_PTR
    USHORT flags;
    // Zero is a real value here: numeric outputs carry the attribute with 0, strings carry it with
    // 1. Tests for its presence must therefore be ">= 0" and not "non-zero".
    int flagAttribute;  // the I2 value of the flag attribute, -1 for none
    bool charArray;     // carries the "[]" attribute
};

// Translates a Kind into its expected encoding. For example DoubleOut becomes a VT_PTR to VT_R8
// with the in and out flags together and a flag attribute of 0, while DoubleIn is a plain VT_R8
// with the in flag and no attribute.
KindInfo info(Kind k) {
    switch (k) {
    case IntIn: return {"int", VT_INT, VT_EMPTY, PARAMFLAG_FIN, -1, false};
    case LongIn: return {"long", VT_I4, VT_EMPTY, PARAMFLAG_FIN, -1, false};
    case DoubleIn: return {"double", VT_R8, VT_EMPTY, PARAMFLAG_FIN, -1, false};
    // Strings are VT_LPSTR in both directions, so TextIn and TextOut differ only in the out flag;
    // a mix-up between them is caught by the flags check and not by the type check.
    case TextIn: return {"text", VT_LPSTR, VT_EMPTY, PARAMFLAG_FIN, 1, true};
    case IntOut: return {"int out", VT_PTR, VT_INT, PARAMFLAG_FIN | PARAMFLAG_FOUT, 0, false};
    case DoubleOut: return {"double out", VT_PTR, VT_R8, PARAMFLAG_FIN | PARAMFLAG_FOUT, 0, false};
    case TextOut: return {"text out", VT_LPSTR, VT_EMPTY, PARAMFLAG_FIN | PARAMFLAG_FOUT, 1, true};
    }
    return {};
}

struct Param {
    const wchar_t *name;
    Kind kind;
};

// One expected entry point. The name serves both as the member name and as the DLL entry name. The
// parameters stand in call order and are compared by position, and helpContext runs from 1 to 16
// across the modules.
struct Function {
    const wchar_t *name;
    const wchar_t *help;
    DWORD helpContext;
    std::vector<Param> params;
};

// One expected type info. The constants module has its variables in kConstants and an empty
// function list; the others have functions and no variables.
struct Module {
    const wchar_t *name;
    const wchar_t *doc;  // nullptr: none
    DWORD helpContext;
    bool constants;      // the constants module
    std::vector<Function> functions;
};

// The table that drives the module checks, built on the first call and shared afterwards. A
// module's position is its expected type info index, and a function's position is its index within
// the module, so reordering entries here changes what is expected of the file.
const std::vector<Module> &modules() {
    static const std::vector<Module> m = {
        {L"DLLConstants", nullptr, 0, true, {}},
        {L"Initialize", L"Initialize", 17, false,
         {
             {L"kt5241_init_gpib", L"Initialize GPIB", 1,
              {{L"address", IntIn}, {L"reset", IntIn}, {L"instrumentIDString", TextOut}, {L"instrumentID", IntOut}}},
             {L"kt5241_init_serial", L"Initialize Serial", 2,
              {{L"COMPort", IntIn},
               {L"baudRate", LongIn},
               {L"timeout_seconds", DoubleIn},
               {L"blockCheck", IntIn},
               {L"groupAddress", IntIn},
               {L"userAddress", IntIn},
               {L"instrumentIDString", TextOut},
               {L"reset", IntIn},
               {L"instrumentID", IntOut}}},
             {L"kt5241_local_gpib", L"Local (GPIB only)", 3, {{L"instrumentID", IntIn}}},
         }},
        {L"Configure", L"Configure", 17, false,
         {
             {L"kt5241_set_volt_config", L"Sets Voltage Configure", 4,
              {{L"instrumentID", IntIn}, {L"voltageRange", IntIn}, {L"currentLimitmA", DoubleIn},
               {L"voltageSense", IntIn}}},
             {L"kt5241_get_volt_config", L"Gets Voltage Configure", 5,
              {{L"instrumentID", IntIn}, {L"voltageRange", IntOut}, {L"currentLimitmA", DoubleOut},
               {L"voltageSense", IntOut}}},
             {L"kt5241_set_curr_config", L"Sets Current Configure", 6,
              {{L"instrumentID", IntIn}, {L"currentRange", IntIn}, {L"voltageLimitV", DoubleIn}}},
             {L"kt5241_get_curr_config", L"Gets Current Configure", 7,
              {{L"instrumentID", IntIn}, {L"currentRange", IntOut}, {L"voltageLimitV", DoubleOut}}},
         }},
        {L"OutputValues", L"Output Values", 17, false,
         {
             {L"kt5241_set_volt_value", L"Sets Voltage Value", 8,
              {{L"instrumentID", IntIn}, {L"voltageValue", DoubleIn}, {L"voltageUnit", IntIn}}},
             {L"kt5241_get_volt_value", L"Gets Voltage Value", 9,
              {{L"instrumentID", IntIn}, {L"voltageValueV", DoubleOut}}},
             {L"kt5241_set_curr_value", L"Sets Current Value", 10,
              {{L"instrumentID", IntIn}, {L"currentValue", DoubleIn}, {L"currentUnit", IntIn}}},
             {L"kt5241_get_curr_value", L"Gets Current Value", 11,
              {{L"instrumentID", IntIn}, {L"currentValuemA", DoubleOut}}},
         }},
        {L"System", L"System", 17, false,
         {
             {L"kt5241_system_error", L"System Error", 12, {{L"instrumentID", IntIn}, {L"systemError", TextOut}}},
             {L"kt5241_system_keyboard", L"System Keyboard", 13, {{L"instrumentID", IntIn}, {L"keyboard", IntIn}}},
             {L"kt5241_send_scpi", L"Send a SCPI-Message", 14,
              {{L"instrumentID", IntIn}, {L"sendSCPIMessage", TextIn}}},
             {L"kt5241_receive_scpi", L"Receive a SCPI-Message", 15,
              {{L"instrumentID", IntIn}, {L"sendSCPIMessage", TextIn}, {L"instrumentAnswers", TextOut}}},
         }},
        {L"Close", L"Close", 17, false, {{L"kt5241_close", L"Close", 16, {{L"instrumentID", IntIn}}}}},
    };
    return m;
}

// ---- helpers -----------------------------------------------------------------

std::string utf8(const wchar_t *w) {
    // A null pointer gets a visible text, so that messages about missing names can be built
    // without a test at the caller.
    if (!w) return "(none)";
    // With a length of -1 the count includes the terminating zero: L"ACK" gives 4, and the string
    // is made 3 long. The second call writes those 4 bytes, the last one onto the string's own
    // terminator. A count of 0 (failure) or 1 (empty text) leaves the string empty.
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, &s[0], n, nullptr, nullptr);
    return s;
}

std::string utf8(const std::wstring &w) { return utf8(w.c_str()); }

// The quotes keep a text apart from no text at all: a null pointer prints as (none) without them.
std::string quoted(const wchar_t *w) { return w ? "\"" + utf8(w) + "\"" : "(none)"; }

std::string hex(unsigned long v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%lx", v);
    return buf;
}

std::string guidText(const GUID &g) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "{%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                  static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                  g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

// A BSTR that frees itself.
struct Bstr {
    // Owned by this object. Copying is deleted because two owners would free the same string
    // twice.
    BSTR b = nullptr;
    Bstr() = default;
    Bstr(const Bstr &) = delete;
    Bstr &operator=(const Bstr &) = delete;
    ~Bstr() { SysFreeString(b); }
    // Gives a call the address to store a new string in. What was held before is freed first, so
    // one object can be used for several calls without leaking.
    BSTR *out() {
        SysFreeString(b);
        b = nullptr;
        return &b;
    }
    // An empty BSTR and none at all both mean "no text".
    const wchar_t *text() const { return b && *b ? b : nullptr; }
};

// Holds one COM reference and gives it back at the end of the scope, which covers the early
// returns in the checks. It takes over the reference that the call filling out() has already
// added, so it does no AddRef itself.
template <class T>
struct Com {
    T *p = nullptr;
    Com() = default;
    Com(const Com &) = delete;
    Com &operator=(const Com &) = delete;
    ~Com() {
        if (p) p->Release();
    }
    // Releases the held reference before handing out the address, as the callee simply overwrites
    // the pointer. When the call fails, p stays null unless the callee stored something.
    T **out() {
        if (p) p->Release();
        p = nullptr;
        return &p;
    }
    // Does not test for null; use it after the call that filled the pointer has been seen to
    // succeed.
    T *operator->() const { return p; }
};

// Wine's ntdll exports wine_get_version and the one of Windows does not. GetModuleHandleW adds no
// reference to the module, so there is nothing to free.
bool runningOnWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// ---- the raw file ------------------------------------------------------------

bool readFile(const std::wstring &path, std::vector<unsigned char> &bytes) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size;
    // The limit of 1 GiB keeps the size within a DWORD, so the casts for ReadFile below lose
    // nothing.
    bool ok = GetFileSizeEx(h, &size) && size.QuadPart < (1 << 30);
    if (ok) {
        bytes.resize(static_cast<std::size_t>(size.QuadPart));
        DWORD got = 0;
        // An empty file counts as read, without a ReadFile call. A read that returns fewer bytes
        // than the file size counts as a failure, so the tables are not checked on half a file.
        ok = bytes.empty() || (ReadFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) &&
                               got == bytes.size());
    }
    CloseHandle(h);
    return ok;
}

// The type library bytes: the file itself, or its TYPELIB resource 1.
bool typeLibraryBytes(const std::wstring &path, std::vector<unsigned char> &bytes, std::string &error) {
    std::vector<unsigned char> file;
    if (!readFile(path, file)) {
        error = "cannot read the file";
        return false;
    }
    // "MZ" opens a Windows module. Anything else is passed on whole as a type library; whether it
    // really is one is decided later by LoadTypeLibEx and by the signature test in rawTables().
    if (file.size() < 2 || file[0] != 'M' || file[1] != 'Z') {
        bytes.swap(file);
        return true;
    }
    // Mapped as data, the module runs no start-up code and needs none of its imports, and a DLL of
    // the other bitness can be opened too. Its resources can still be found through the handle.
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) {
        error = "cannot load the module as a data file";
        return false;
    }
    bool ok = false;
    if (HRSRC res = FindResourceW(module, MAKEINTRESOURCEW(1), L"TYPELIB")) {
        if (HGLOBAL global = LoadResource(module, res)) {
            const unsigned char *data = static_cast<const unsigned char *>(LockResource(global));
            const DWORD size = SizeofResource(module, res);
            if (data && size) {
                // The bytes are copied because the resource memory belongs to the module mapping,
                // which FreeLibrary below may remove.
                bytes.assign(data, data + size);
                ok = true;
            }
        }
    }
    FreeLibrary(module);
    if (!ok) error = "the module has no TYPELIB resource 1";
    return ok;
}

// Reads a little-endian 32-bit value; the bytes 4d 53 46 54 give 0x5446534d. A position past the
// end yields 0xffffffff, the same value that marks an absent segment or the end of a hash chain,
// so callers that run off the data stop there.
std::uint32_t rd32(const std::vector<unsigned char> &b, std::size_t at) {
    if (at + 4 > b.size()) return 0xffffffffu;
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// ---- the checks ----------------------------------------------------------------

class Checker {
public:
    // sys is the system kind the library must declare, and it also selects the name hash in
    // rawTables(). wine only widens what libraryHelpContext() accepts; the other checks are the
    // same on both systems.
    Checker(SYSKIND sys, bool wine) : sys_(sys), wine_(wine) {}

    int mismatches() const { return mismatches_; }
    int checks() const { return checks_; }

    // Records and prints a mismatch but does not count a check. Most checks go through expect(),
    // which counts first and calls this on failure.
    void fail(const std::string &where, const std::string &what) {
        ++mismatches_;
        std::printf("MISMATCH %s: %s\n", where.c_str(), what.c_str());
    }

    void note(const std::string &text) { std::printf("note: %s\n", text.c_str()); }

    // Returns the condition, so that a caller can guard the code that depends on it: a failed
    // check is reported once and the values behind it are not touched.
    bool expect(bool ok, const std::string &where, const std::string &what) {
        ++checks_;
        if (!ok) fail(where, what);
        return ok;
    }

    // Signed values are cast by the callers and compared as bit patterns. With the 32-bit long of
    // Windows, -1 appears in a message as 4294967295 (0xffffffff).
    bool expectNum(const std::string &where, const char *what, unsigned long expected, unsigned long actual) {
        return expect(expected == actual, where,
                      std::string(what) + ": expected " + std::to_string(expected) + " (" + hex(expected) +
                          "), got " + std::to_string(actual) + " (" + hex(actual) + ")");
    }

    // Null stands for "no text" and matches only null. Texts that come through Bstr::text() have
    // empty strings turned into null already, so for them a missing and an empty help string
    // compare equal.
    bool expectText(const std::string &where, const char *what, const wchar_t *expected, const wchar_t *actual) {
        const bool same = (!expected && !actual) || (expected && actual && std::wcscmp(expected, actual) == 0);
        return expect(same, where, std::string(what) + ": expected " + quoted(expected) + ", got " + quoted(actual));
    }

    // Counts the call itself as a check. Its result guards the use of what the call returned, so a
    // failing call costs one mismatch and the checks that depend on it are skipped.
    bool ok(HRESULT hr, const std::string &where, const char *call) {
        return expect(SUCCEEDED(hr), where, std::string(call) + " failed with " + hex(static_cast<unsigned long>(hr)));
    }

    // -- library ---------------------------------------------------------------

    void library(ITypeLib *lib, const std::vector<unsigned char> &raw) {
        const std::string where = "library";
        TLIBATTR *attr = nullptr;
        if (ok(lib->GetLibAttr(&attr), where, "GetLibAttr")) {
            expect(IsEqualGUID(attr->guid, kLibraryId), where,
                   "identifier: expected " + guidText(kLibraryId) + ", got " + guidText(attr->guid));
            expectNum(where, "lcid", kLcid, attr->lcid);
            // The expected value comes from the command line, with win32 as the default, so a
            // 64-bit library needs --syskind win64 to match.
            expectNum(where, "syskind", sys_, attr->syskind);
            expectNum(where, "major version", 0, attr->wMajorVerNum);
            expectNum(where, "minor version", 0, attr->wMinorVerNum);
            // The reader adds LIBFLAG_FHASDISKIMAGE; the file itself sets none.
            expectNum(where, "library flags", 0, attr->wLibFlags & ~LIBFLAG_FHASDISKIMAGE);
            lib->ReleaseTLibAttr(attr);
        }
        Bstr name, doc, file;
        DWORD context = 0;
        // Index -1 asks for the documentation of the library itself and not of one of its type
        // infos.
        if (ok(lib->GetDocumentation(-1, name.out(), doc.out(), &context, file.out()), where, "GetDocumentation")) {
            expectText(where, "name", kLibraryName, name.text());
            expectText(where, "help string", kLibraryDoc, doc.text());
            expectText(where, "help file", kHelpFile, file.text());
            libraryHelpContext(context, raw);
        }
        Com<ITypeLib2> lib2;
        if (ok(lib->QueryInterface(IID_ITypeLib2, reinterpret_cast<void **>(lib2.out())), where,
               "QueryInterface(ITypeLib2)")) {
            CUSTDATA cust{};
            if (ok(lib2->GetAllCustData(&cust), where, "GetAllCustData")) {
                expectNum(where, "custom data items (none: no time stamps)", 0, cust.cCustData);
                // Frees the items the call allocated; the CUSTDATA structure itself lives on the
                // stack.
                ClearCustData(&cust);
            }
        }
        // A wrong count is reported here. allModules() then compares just the modules that exist
        // on both sides.
        expectNum(where, "type infos", modules().size(), lib->GetTypeInfoCount());
    }

    // The automation interface reports the library's help context; Wine's
    // reader takes it from the help string context field of the header, so
    // the header's own field is the reference.
    void libraryHelpContext(DWORD reported, const std::vector<unsigned char> &raw) {
        const std::string where = "library";
        // Read from the bytes and not through the interface. If the file is too short, rd32
        // returns 0xffffffff and the comparison below fails.
        const std::uint32_t headerContext = rd32(raw, 0x2c);
        const std::uint32_t headerStringContext = rd32(raw, 0x28);
        expectNum(where, "help context in the header", kLibraryHelpContext, headerContext);
        if (reported == kLibraryHelpContext) {
            ++checks_;
        } else if (wine_ && reported == headerStringContext) {
            // Counted as passed, with a note. If the header held 17 as its help context and 0 as
            // its help string context, a reported 0 would be accepted on Wine but would be a
            // mismatch on Windows.
            ++checks_;
            note("Wine reports the library help context from the help string context field (" +
                 std::to_string(reported) + "); the header's help context field is " + std::to_string(headerContext));
        } else {
            // The reported value is already known to differ here, so this call serves to record
            // the mismatch with both numbers.
            expectNum(where, "help context from GetDocumentation", kLibraryHelpContext, reported);
        }
    }

    // -- modules ---------------------------------------------------------------

    void allModules(ITypeLib *lib) {
        const UINT count = lib->GetTypeInfoCount();
        // Pairs type infos and expected modules by index and stops at the shorter list, so neither
        // is read past its end.
        for (UINT i = 0; i < count && i < modules().size(); ++i) module(lib, i, modules()[i]);
    }

    void module(ITypeLib *lib, UINT index, const Module &m) {
        const std::string where = "module " + std::to_string(index) + " (" + utf8(m.name) + ")";
        TYPEKIND kind;
        if (ok(lib->GetTypeInfoType(index, &kind), where, "GetTypeInfoType"))
            expectNum(where, "type kind (TKIND_MODULE)", TKIND_MODULE, kind);
        Bstr name, doc, file;
        DWORD context = 0;
        if (ok(lib->GetDocumentation(static_cast<INT>(index), name.out(), doc.out(), &context, file.out()), where,
               "ITypeLib::GetDocumentation")) {
            expectText(where, "name", m.name, name.text());
            expectText(where, "help string", m.doc, doc.text());
            expectNum(where, "help context", m.helpContext, context);
            expectText(where, "help file", kHelpFile, file.text());
        }
        Com<ITypeInfo> ti;
        // Nothing further can be asked without the type info. A failure ends the checks of this
        // module, and the loop goes on with the next.
        if (!ok(lib->GetTypeInfo(index, ti.out()), where, "GetTypeInfo")) return;
        {
            // The same texts are fetched a second time, now through the type info and not the
            // library, so that both ways of asking are covered.
            Bstr n2, d2, f2;
            DWORD c2 = 0;
            if (ok(ti->GetDocumentation(MEMBERID_NIL, n2.out(), d2.out(), &c2, f2.out()), where,
                   "ITypeInfo::GetDocumentation")) {
                expectText(where, "name from the type info", m.name, n2.text());
                expectText(where, "help string from the type info", m.doc, d2.text());
                expectNum(where, "help context from the type info", m.helpContext, c2);
            }
        }
        TYPEATTR *attr = nullptr;
        if (!ok(ti->GetTypeAttr(&attr), where, "GetTypeAttr")) return;
        // Copied out because attr may not be used after ReleaseTypeAttr, while the loops at the
        // end still need the counts.
        const UINT cFuncs = attr->cFuncs, cVars = attr->cVars;
        expectNum(where, "type kind in TYPEATTR", TKIND_MODULE, attr->typekind);
        expectNum(where, "functions", m.functions.size(), cFuncs);
        expectNum(where, "constants", m.constants ? sizeof kConstants / sizeof kConstants[0] : 0, cVars);
        expectNum(where, "implemented types", 0, attr->cImplTypes);
        expectNum(where, "type flags", 0, attr->wTypeFlags);
        ti->ReleaseTypeAttr(attr);

        // Stays null if the interface is missing. function() and parameter() then leave out their
        // custom data checks and still do the rest.
        Com<ITypeInfo2> ti2;
        if (ok(ti->QueryInterface(IID_ITypeInfo2, reinterpret_cast<void **>(ti2.out())), where,
               "QueryInterface(ITypeInfo2)")) {
            CUSTDATA cust{};
            if (ok(ti2->GetAllCustData(&cust), where, "GetAllCustData")) {
                expectNum(where, "custom data items of the module", 0, cust.cCustData);
                ClearCustData(&cust);
            }
        }
        if (m.constants) {
            for (UINT i = 0; i < cVars && i < sizeof kConstants / sizeof kConstants[0]; ++i)
                constant(lib, ti.p, index, i, kConstants[i]);
        }
        // Both limits are needed: the first keeps GetFuncDesc within the file's functions, the
        // second keeps the index within the expected list. A difference between the two was
        // reported above.
        for (UINT i = 0; i < cFuncs && i < m.functions.size(); ++i)
            function(lib, ti.p, ti2.p, index, m, i, m.functions[i]);
    }

    void constant(ITypeLib *lib, ITypeInfo *ti, UINT module, UINT index, const Constant &c) {
        const std::string where = "constant " + std::to_string(index) + " (" + utf8(c.name) + ")";
        VARDESC *vd = nullptr;
        if (!ok(ti->GetVarDesc(index, &vd), where, "GetVarDesc")) return;
        // Kept because the names, the documentation and FindName are asked for by member id after
        // the descriptor has been released.
        const MEMBERID id = vd->memid;
        expectNum(where, "variable kind (VAR_CONST)", VAR_CONST, vd->varkind);
        expectNum(where, "type (VT_INT)", VT_INT, vd->elemdescVar.tdesc.vt);
        expectNum(where, "variable flags", 0, vd->wVarFlags);
        // lpvarValue shares a union with another member and is a pointer only for VAR_CONST, so
        // the kind is tested before the pointer is used.
        if (expect(vd->varkind == VAR_CONST && vd->lpvarValue, where, "no value")) {
            expectNum(where, "value type (VT_I4)", VT_I4, V_VT(vd->lpvarValue));
            if (V_VT(vd->lpvarValue) == VT_I4) expectNum(where, "value", static_cast<unsigned long>(c.value),
                                                         static_cast<unsigned long>(V_I4(vd->lpvarValue)));
        }
        ti->ReleaseVarDesc(vd);
        // Room for two names although one is expected, so that a surplus name shows in the count.
        // The strings belong to the caller and are freed after the comparison.
        BSTR names[2] = {nullptr, nullptr};
        UINT got = 0;
        if (ok(ti->GetNames(id, names, 2, &got), where, "GetNames")) {
            expectNum(where, "names", 1, got);
            if (got >= 1) expectText(where, "name", c.name, names[0]);
            for (UINT i = 0; i < got; ++i) SysFreeString(names[i]);
        }
        Bstr name, doc, file;
        DWORD context = 0;
        if (ok(ti->GetDocumentation(id, name.out(), doc.out(), &context, file.out()), where, "GetDocumentation")) {
            expectText(where, "name from GetDocumentation", c.name, name.text());
            expectText(where, "help string", nullptr, doc.text());
            expectNum(where, "help context", 0, context);
        }
        findName(lib, where, c.name, module, id);
    }

    void function(ITypeLib *lib, ITypeInfo *ti, ITypeInfo2 *ti2, UINT module, const Module &m, UINT index,
                  const Function &f) {
        // Gives messages a prefix such as "System.kt5241_send_scpi", which parameter() extends
        // with the parameter's position, name and kind.
        const std::string where = utf8(m.name) + "." + utf8(f.name);
        FUNCDESC *fd = nullptr;
        if (!ok(ti->GetFuncDesc(index, &fd), where, "GetFuncDesc")) return;
        const MEMBERID id = fd->memid;
        const UINT cParams = static_cast<UINT>(fd->cParams);
        expectNum(where, "function kind (FUNC_STATIC)", FUNC_STATIC, fd->funckind);
        expectNum(where, "invoke kind (INVOKE_FUNC)", INVOKE_FUNC, fd->invkind);
        expectNum(where, "calling convention (CC_STDCALL)", CC_STDCALL, fd->callconv);
        expectNum(where, "result type (VT_INT)", VT_INT, fd->elemdescFunc.tdesc.vt);
        expectNum(where, "parameters", f.params.size(), cParams);
        expectNum(where, "optional parameters", 0, static_cast<unsigned long>(fd->cParamsOpt));
        expectNum(where, "function flags", 0, fd->wFuncFlags);
        // Must run before ReleaseFuncDesc, since the parameter descriptions are part of the
        // function descriptor. Only parameters present on both sides are compared; a differing
        // number was reported above.
        for (UINT p = 0; p < cParams && p < f.params.size(); ++p)
            parameter(where, ti2, index, p, fd->lprgelemdescParam[p], f.params[p]);
        ti->ReleaseFuncDesc(fd);

        // One place for the function name, one for each parameter and one spare that would reveal
        // an extra name. kt5241_init_gpib has four parameters, so six places are offered and five
        // names expected.
        std::vector<BSTR> names(f.params.size() + 2, nullptr);
        UINT got = 0;
        if (ok(ti->GetNames(id, names.data(), static_cast<UINT>(names.size()), &got), where, "GetNames")) {
            expectNum(where, "names (function and parameters)", f.params.size() + 1, got);
            if (got >= 1) expectText(where, "function name", f.name, names[0]);
            // The function's own name is names[0], so parameter p is found at p + 1. The second
            // condition stops at the names actually returned.
            for (UINT p = 0; p < f.params.size() && p + 1 < got; ++p)
                expectText(where + " parameter " + std::to_string(p), "name", f.params[p].name, names[p + 1]);
            for (UINT i = 0; i < got; ++i) SysFreeString(names[i]);
        }
        Bstr name, doc, file;
        DWORD context = 0;
        if (ok(ti->GetDocumentation(id, name.out(), doc.out(), &context, file.out()), where, "GetDocumentation")) {
            expectText(where, "name from GetDocumentation", f.name, name.text());
            expectText(where, "help string", f.help, doc.text());
            expectNum(where, "help context", f.helpContext, context);
        }
        Bstr dll, entry;
        WORD ordinal = 0;  // meaningful only for an entry by ordinal
        // Tells which DLL and which export a caller is bound to. The export must be the plain
        // function name, without any stdcall decoration.
        if (ok(ti->GetDllEntry(id, INVOKE_FUNC, dll.out(), entry.out(), &ordinal), where, "GetDllEntry")) {
            expectText(where, "DLL name", kDllName, dll.text());
            expectText(where, "entry name", f.name, entry.text());
        }
        // Looked up by the function's index and not by its member id, unlike the calls above.
        if (ti2) {
            CUSTDATA cust{};
            if (ok(ti2->GetAllFuncCustData(index, &cust), where, "GetAllFuncCustData")) {
                expectNum(where, "custom data items of the function", 0, cust.cCustData);
                ClearCustData(&cust);
            }
        }
        findName(lib, where, f.name, module, id);
    }

    void parameter(const std::string &function, ITypeInfo2 *ti2, UINT func, UINT index, const ELEMDESC &ed,
                   const Param &p) {
        const KindInfo k = info(p.kind);
        const std::string where = function + " parameter " + std::to_string(index) + " (" + utf8(p.name) + ", " +
                                  k.label + ")";
        // The target type is examined only if a pointer was both expected and found, because
        // lptdesc has a meaning only for VT_PTR. Otherwise the type mismatch alone is reported.
        if (expectNum(where, "type", k.vt, ed.tdesc.vt) && k.vt == VT_PTR) {
            if (expect(ed.tdesc.lptdesc != nullptr, where, "pointer without a target type"))
                expectNum(where, "pointer target type", k.pointee, ed.tdesc.lptdesc->vt);
        }
        expectNum(where, "parameter flags", k.flags, ed.paramdesc.wParamFlags);
        if (!ti2) return;

        VARIANT v;
        VariantInit(&v);
        // The lookup runs before custom() is entered, and v is passed by reference, so custom()
        // sees the value just fetched. The type is tested next, and V_I2 is read only once it is
        // known to be VT_I2.
        if (custom(where, "flag attribute", ti2->GetParamCustData(func, index, kFlagAttribute, &v), v,
                   k.flagAttribute >= 0) &&
            expectNum(where, "flag attribute type (VT_I2)", VT_I2, V_VT(&v))) {
            expectNum(where, "flag attribute value", static_cast<unsigned long>(k.flagAttribute),
                      static_cast<unsigned long>(V_I2(&v)));
        }
        // Releases the first value and sets v back to VT_EMPTY, so a failed second lookup cannot
        // be judged by what the first one left behind.
        VariantClear(&v);
        if (custom(where, "char array attribute", ti2->GetParamCustData(func, index, kCharArrayAttribute, &v), v,
                   k.charArray) &&
            expectNum(where, "char array attribute type (VT_BSTR)", VT_BSTR, V_VT(&v))) {
            expectText(where, "char array attribute", L"[]", V_BSTR(&v));
        }
        VariantClear(&v);
        CUSTDATA cust{};
        if (ok(ti2->GetAllParamCustData(func, index, &cust), where, "GetAllParamCustData")) {
            // The full count catches attributes that were not asked for by GUID. An IntIn has 0
            // items, an IntOut has 1 and a TextIn has 2.
            const unsigned long expected = (k.flagAttribute >= 0 ? 1u : 0u) + (k.charArray ? 1u : 0u);
            expectNum(where, "custom data items", expected, cust.cCustData);
            ClearCustData(&cust);
        }
    }

    // The outcome of a Get...CustData call: true when a value is there to be
    // compared.  An absent item comes back as VT_EMPTY (Windows) or as
    // TYPE_E_ELEMENTNOTFOUND (Wine).
    bool custom(const std::string &where, const char *what, HRESULT hr, const VARIANT &v, bool wanted) {
        const bool absent = hr == TYPE_E_ELEMENTNOTFOUND || (SUCCEEDED(hr) && V_VT(&v) == VT_EMPTY);
        // An error other than "not found" is recorded as a failed call, and it says nothing about
        // whether the attribute exists.
        if (!absent && FAILED(hr)) {
            ok(hr, where, what);
            return false;
        }
        // For an attribute that must not exist, absence is the passing case. The result is false
        // either way, because the caller has no value to compare.
        if (!wanted) {
            expect(absent, where, std::string("unexpected ") + what + " of type " + std::to_string(V_VT(&v)));
            return false;
        }
        return expect(!absent, where, std::string(what) + " missing");
    }

    // ITypeLib::FindName must find the name once, in the right module, as
    // the right member.
    void findName(ITypeLib *lib, const std::string &where, const wchar_t *name, UINT module, MEMBERID id) {
        // FindName takes a writable buffer, so it gets a copy and not the constant text of the
        // tables.
        std::wstring buffer = name;
        ITypeInfo *found[2] = {nullptr, nullptr};
        MEMBERID ids[2] = {0, 0};
        // On entry the size of the arrays, on return the number of matches. Asking for two rather
        // than one is what makes a duplicate name visible.
        USHORT count = 2;
        // A hash value of 0 leaves it to FindName to compute the hash of the name.
        if (!ok(lib->FindName(&buffer[0], 0, found, ids, &count), where, "FindName")) return;
        if (expectNum(where, "FindName matches", 1, count)) {
            expectNum(where, "FindName member id", static_cast<unsigned long>(id), static_cast<unsigned long>(ids[0]));
            ITypeLib *owner = nullptr;
            UINT at = 0xffffffffu;
            // Yields the library together with the index of the type info inside it, which is what
            // proves the match lies in the right module. It also adds a reference to the library,
            // released below.
            if (found[0] && SUCCEEDED(found[0]->GetContainingTypeLib(&owner, &at))) {
                expectNum(where, "FindName module index", module, at);
                owner->Release();
            } else {
                fail(where, "FindName gave no containing type library");
            }
        }
        // Releases each type info returned, including a second one when the count check has
        // failed.
        for (USHORT i = 0; i < count && i < 2; ++i)
            if (found[i]) found[i]->Release();
    }

    void moduleNames(ITypeLib *lib) {
        // A module's name belongs to the type info itself and to no member, so the expected member
        // id is MEMBERID_NIL and the expected index is the module's position in the table.
        for (UINT i = 0; i < modules().size(); ++i)
            findName(lib, "module " + utf8(modules()[i].name), modules()[i].name, i, MEMBERID_NIL);
    }

    // -- the file's own tables -------------------------------------------------

    void rawTables(const std::vector<unsigned char> &raw) {
        const std::string where = "file";
        // The size test comes first so that memcmp and the header fields below stay within the
        // bytes. Without a valid header the other offsets mean nothing, so the table checks end
        // here.
        if (!expect(raw.size() >= 0x54 && std::memcmp(raw.data(), "MSFT", 4) == 0, where, "no MSFT header")) return;
        const std::uint32_t lcid = rd32(raw, 0x0c);
        const std::uint32_t varflags = rd32(raw, 0x14);
        const std::uint32_t typeinfos = rd32(raw, 0x20);
        expectNum(where, "system kind in the header", static_cast<unsigned long>(sys_), varflags & 0x0f);
        expectNum(where, "custom data of the library (none)", 0xffffffffu, rd32(raw, 0x40));
        // The segment directory follows the header and one 4-byte entry for each type info, and
        // lies another 4 bytes further on when bit 0x100 is set. With six type infos it starts at
        // 0x6c, or at 0x70 with the bit.
        std::size_t dir = 0x54 + typeinfos * 4 + ((varflags & 0x100) ? 4 : 0);
        // Reads directory entry n, which is 16 bytes long with the offset first and the length
        // after it. With the directory at 0x70, entry 4 is read at 0xb0. The result is false for
        // an absent segment or one that ends beyond the file.
        auto segment = [&](int n, std::uint32_t &offset, std::uint32_t &length) {
            offset = rd32(raw, dir + n * 16);
            length = rd32(raw, dir + n * 16 + 4);
            return offset != 0xffffffffu && offset + length <= raw.size();
        };
        std::uint32_t guidHashAt, guidHashLen, guidAt, guidLen, nameHashAt, nameHashLen, nameAt, nameLen;
        // Entries 4 and 5 are the GUID hash table and the GUIDs, 6 and 7 the name hash table and
        // the names. The tests stop at the first failure and leave later variables unset, so the
        // return below is required.
        if (!expect(segment(4, guidHashAt, guidHashLen) && segment(5, guidAt, guidLen) &&
                        segment(6, nameHashAt, nameHashLen) && segment(7, nameAt, nameLen),
                    where, "segment directory out of the file"))
            return;

        // Every name carries the system's hash and is reachable from its
        // hash bucket.
        std::uint32_t names = 0, chars = 0;
        // Entries vary in length, so the step to the next one is taken at the end of the body. An
        // entry has a 12-byte head, with the link to the next entry of its chain at 4 and the
        // length and hash at 8; the characters follow.
        for (std::uint32_t at = 0; at + 12 <= nameLen;) {
            const std::uint32_t intro = rd32(raw, nameAt + at + 8);
            const std::uint32_t len = intro & 0xff;
            // Leaves the function rather than skipping the entry, because a wrong length also
            // loses the place where the next entry begins.
            if (!expect(at + 12 + len <= nameLen, where, "name table entry out of its segment")) return;
            const std::string name(reinterpret_cast<const char *>(&raw[nameAt + at + 12]), len);
            // Computed by the system with the file's own locale and the expected system kind. The
            // low 16 bits must equal the upper half of the stored word, whose lowest byte is the
            // name's length.
            const ULONG system = LHashValOfNameSysA(sys_, lcid, name.c_str());
            expectNum(where + " name \"" + name + "\"", "stored hash", LOWORD(system), intro >> 16);
            const std::uint32_t buckets = nameHashLen / 4;
            bool reached = false;
            if (buckets) {
                // The stored hash modulo the number of buckets picks the chain. Buckets and links
                // hold offsets from the start of the name segment, so they can be compared
                // directly with at.
                std::uint32_t link = rd32(raw, nameHashAt + ((intro >> 16) % buckets) * 4);
                // The chain ends at 0xffffffff or at a link outside the segment. The step limit
                // ends the walk when damaged links form a loop; the name then counts as not
                // reachable.
                for (int guard = 0; link != 0xffffffffu && link < nameLen && guard < 100000; ++guard) {
                    if (link == at) {
                        reached = true;
                        break;
                    }
                    link = rd32(raw, nameAt + link + 4);
                }
            }
            expect(reached, where + " name \"" + name + "\"", "not reachable from its hash bucket");
            ++names;
            chars += len;
            // Rounds the entry up to a multiple of 4: names of 3 or 4 characters take 16 bytes,
            // one of 5 takes 20.
            at += (12 + len + 3) & ~3u;
        }
        // The totals gathered in the walk must agree with the header, which also shows a name
        // segment that ends too early or runs on too long.
        expectNum(where, "name count in the header", names, rd32(raw, 0x30));
        expectNum(where, "name characters in the header", chars, rd32(raw, 0x34));

        // Every GUID is reachable from its hash bucket.
        for (std::uint32_t at = 0; at + 24 <= guidLen; at += 24) {
            // The GUID hash is the exclusive or of its eight 16-bit little-endian words. Unlike a
            // name's hash it is not compared with a stored copy, only used to pick the bucket.
            std::uint16_t x = 0;
            for (int i = 0; i < 16; i += 2)
                x = static_cast<std::uint16_t>(x ^ (raw[guidAt + at + i] | (raw[guidAt + at + i + 1] << 8)));
            const std::uint32_t buckets = guidHashLen / 4;
            bool reached = false;
            if (buckets) {
                std::uint32_t link = rd32(raw, guidHashAt + (x % buckets) * 4);
                for (int guard = 0; link != 0xffffffffu && link < guidLen && guard < 100000; ++guard) {
                    if (link == at) {
                        reached = true;
                        break;
                    }
                    // The link to the next GUID of the chain is the last of the entry's 24 bytes,
                    // at offset 20, and counts from the start of the GUID segment.
                    link = rd32(raw, guidAt + link + 20);
                }
            }
            expect(reached, where + " GUID at " + hex(at), "not reachable from its hash bucket");
        }
    }

private:
    SYSKIND sys_;
    bool wine_;
    int mismatches_ = 0;
    int checks_ = 0;
};

// Returns 2, the same status as a library that cannot be loaded, so a wrong command line is not
// mistaken for mismatches.
int usage() {
    std::fprintf(stderr, "usage: typelib_check [--syskind win32|win64] FILE\n");
    return 2;
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
    SYSKIND sys = SYS_WIN32;
    std::wstring path;
    for (int i = 1; i < argc; ++i) {
        if (std::wcscmp(argv[i], L"--syskind") == 0 && i + 1 < argc) {
            ++i;
            if (std::wcscmp(argv[i], L"win32") == 0) sys = SYS_WIN32;
            else if (std::wcscmp(argv[i], L"win64") == 0) sys = SYS_WIN64;
            else return usage();
        } else if (path.empty()) {
            path = argv[i];
        } else {
            // Only one file is accepted; a second name ends the program with the usage text.
            return usage();
        }
    }
    if (path.empty()) return usage();
    // Relative names would make LoadTypeLibEx search the path.
    wchar_t full[MAX_PATH];
    if (!GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr)) return usage();
    path = full;
    const std::string shown = utf8(path);

    std::vector<unsigned char> raw;
    std::string error;
    // The raw bytes are fetched before the library is loaded, because library() and rawTables()
    // need them next to the interface.
    if (!typeLibraryBytes(path, raw, error)) {
        std::printf("typelib_check: %s: %s\n", shown.c_str(), error.c_str());
        return 2;
    }
    ITypeLib *lib = nullptr;
    // REGKIND_NONE loads the library without registering it, so the check leaves the registry of
    // the machine as it was.
    const HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &lib);
    if (FAILED(hr) || !lib) {
        std::printf("typelib_check: %s: LoadTypeLibEx failed with 0x%08lx\n", shown.c_str(),
                    static_cast<unsigned long>(hr));
        return 2;
    }

    Checker check(sys, runningOnWine());
    check.library(lib, raw);
    check.allModules(lib);
    check.moduleNames(lib);
    // Looks at the bytes alone and needs no interface, so it also runs when checks through the
    // interface have failed.
    check.rawTables(raw);
    lib->Release();

    if (check.mismatches()) {
        std::printf("typelib_check: %s: %d of %d checks failed\n", shown.c_str(), check.mismatches(), check.checks());
        return 1;
    }
    std::printf("typelib_check: %s: all %d checks match\n", shown.c_str(), check.checks());
    return 0;
}
