// dll_check - checks what the Windows library carries beside its code.
//
//   dll_check [--stub] DLL TLB
//   dll_check --program EXE
//
//   - version information: the fixed part and every string value, read with
//     GetFileVersionInfo / VerQueryValue; the version is the project's, given
//     by the build (KT5241_VERSION_MAJOR, _MINOR, _PATCH, _TEXT);
//   - TYPELIB resource 1: byte for byte the type library TLB;
//   - exports: exactly the sixteen functions under their plain names, in a
//     library named kt5241.dll, for this program's own machine type;
//   - imports: no MinGW runtime DLL (lib*.dll), since libgcc, libstdc++ and
//     winpthreads are linked in;
//   - with --stub (the test stand-in of tests/windows/kt5241_stub.cpp): every
//     export, called through the header's prototype, returns its own number;
//   - with --program: the version information of the tool kt5241.exe only.
// Every mismatch is printed; the exit status is 0 only when all match.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "kt5241.h"

namespace {

// One name and value pair of the StringFileInfo block, wide because it is compared with what the W
// functions return.
struct VersionString {
    const wchar_t *name;
    const wchar_t *value;
};

// These texts have to equal the library's version resource character for character, so a change
// there needs the same change here. The two version entries follow the build's
// KT5241_VERSION_TEXT.
const VersionString kStrings[] = {
    {L"Comments", L"Instrument driver for kt5241 DC voltage and current sources over GPIB and RS-232"},
    {L"CompanyName", L"the kt5241 authors"},
    {L"FileDescription", L"kt5241 programmable DC voltage and current source driver"},
    {L"FileVersion", KT5241_VERSION_TEXT},
    {L"InternalName", L"kt5241"},
    {L"LegalCopyright", L"Copyright (C) the kt5241 authors, MIT licence"},
    {L"OriginalFilename", L"kt5241.dll"},
    {L"ProductName", L"kt5241 driver"},
    {L"ProductVersion", KT5241_VERSION_TEXT},
};

// The same keys as for the library; only the comments, the description and the original file name
// differ.
const VersionString kProgramStrings[] = {
    {L"Comments", L"Sets and reads kt5241 DC voltage and current sources over GPIB and RS-232"},
    {L"CompanyName", L"the kt5241 authors"},
    {L"FileDescription", L"kt5241 command-line tool"},
    {L"FileVersion", KT5241_VERSION_TEXT},
    {L"InternalName", L"kt5241"},
    {L"LegalCopyright", L"Copyright (C) the kt5241 authors, MIT licence"},
    {L"OriginalFilename", L"kt5241.exe"},
    {L"ProductName", L"kt5241 driver"},
    {L"ProductVersion", KT5241_VERSION_TEXT},
};

// What a file's version information holds beside the version.
struct VersionKind {
    DWORD fileType;
    const char *fileTypeName;
    const VersionString *strings;
    // The length travels with the pointer, since an array passed as a pointer no longer knows its
    // size.
    std::size_t count;
};
// The count is computed from the array, so an entry added to the table is checked without another
// change.
const VersionKind kLibrary = {VFT_DLL, "file type (VFT_DLL)", kStrings, sizeof kStrings / sizeof kStrings[0]};
const VersionKind kProgram = {VFT_APP, "file type (VFT_APP)", kProgramStrings,
                              sizeof kProgramStrings / sizeof kProgramStrings[0]};

// tables() compares these names as a set, so their order does not matter here. stubCalls() keeps a
// list of its own, where the order does matter.
const char *const kExports[] = {
    "kt5241_init_gpib",       "kt5241_init_serial",     "kt5241_local_gpib",     "kt5241_set_volt_config",
    "kt5241_get_volt_config", "kt5241_set_curr_config", "kt5241_get_curr_config", "kt5241_set_volt_value",
    "kt5241_get_volt_value",  "kt5241_set_curr_value",  "kt5241_get_curr_value", "kt5241_system_error",
    "kt5241_system_keyboard", "kt5241_send_scpi",       "kt5241_receive_scpi",   "kt5241_close",
};

// Shared by all the checks and changed only in expect(); wmain() derives the closing line and the
// exit status from them.
int failures = 0;
int checks = 0;

std::string utf8(const wchar_t *w) {
    if (!w) return "(none)";
    // With a length of -1 the count includes the terminating null: "kt5241" gives 7, and the
    // string gets 6 characters. A failed conversion gives 0 and so an empty string.
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, &s[0], n, nullptr, nullptr);
    return s;
}

// Silent on success and printed on failure. The result is handed back so that a caller can stop,
// or skip the checks that depend on this one.
bool expect(bool ok, const std::string &where, const std::string &what) {
    ++checks;
    if (!ok) {
        ++failures;
        std::printf("MISMATCH %s: %s\n", where.c_str(), what.c_str());
    }
    return ok;
}

// Both numbers are shown in hexadecimal, also counts: sixteen exports appear as 0x10.
bool expectNum(const std::string &where, const char *what, unsigned long expected, unsigned long actual) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s: expected 0x%lx, got 0x%lx", what, expected, actual);
    return expect(expected == actual, where, buf);
}

bool readFile(const std::wstring &path, std::vector<unsigned char> &bytes) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size;
    // The bound of 1 GiB keeps the size within the DWORD that ReadFile takes.
    bool ok = GetFileSizeEx(h, &size) && size.QuadPart < (1 << 30);
    if (ok) {
        bytes.resize(static_cast<std::size_t>(size.QuadPart));
        DWORD got = 0;
        // An empty file counts as read, without a call to ReadFile. A read that returns fewer
        // bytes than the file's size is a failure, so callers never compare a partial file.
        ok = bytes.empty() || (ReadFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) &&
                               got == bytes.size());
    }
    CloseHandle(h);
    return ok;
}

// ---- version information -------------------------------------------------------

void versionInfo(const std::wstring &dll, const VersionKind &kind) {
    const std::string where = "version information";
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(dll.c_str(), &ignored);
    if (!expect(size != 0, where, "no version resource")) return;
    // VerQueryValueW hands out pointers into this block instead of copies, so it has to live as
    // long as fixed, tr and value are used.
    std::vector<unsigned char> block(size);
    if (!expect(GetFileVersionInfoW(dll.c_str(), 0, size, block.data()) != 0, where, "GetFileVersionInfo failed"))
        return;

    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT len = 0;
    // The query "\\" names the root block, which is the VS_FIXEDFILEINFO. Its fields are read only
    // if the pointer is set and the length covers the whole structure.
    if (expect(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void **>(&fixed), &len) && fixed &&
                   len >= sizeof(VS_FIXEDFILEINFO),
               where, "no fixed part")) {
        expectNum(where, "signature", VS_FFI_SIGNATURE, fixed->dwSignature);
        // MAKELONG takes the low word first, so the major number lands in the high word: version
        // 1.1 becomes 0x00010001.
        const DWORD high = MAKELONG(KT5241_VERSION_MINOR, KT5241_VERSION_MAJOR);  // 1.1
        // The patch number is the high word here, and the fourth part of the version, in the low
        // word, is always 0.
        const DWORD low = MAKELONG(0, KT5241_VERSION_PATCH);                      // .0.0
        expectNum(where, "file version (high)", high, fixed->dwFileVersionMS);
        expectNum(where, "file version (low)", low, fixed->dwFileVersionLS);
        expectNum(where, "product version (high)", high, fixed->dwProductVersionMS);
        expectNum(where, "product version (low)", low, fixed->dwProductVersionLS);
        expectNum(where, "flags mask", VS_FFI_FILEFLAGSMASK, fixed->dwFileFlagsMask);
        // No flag may be set, so a file marked as a debug or prerelease build is a mismatch.
        expectNum(where, "flags", 0, fixed->dwFileFlags);
        expectNum(where, "operating system (VOS_NT_WINDOWS32)", VOS_NT_WINDOWS32, fixed->dwFileOS);
        expectNum(where, kind.fileTypeName, kind.fileType, fixed->dwFileType);
        expectNum(where, "file subtype", VFT2_UNKNOWN, fixed->dwFileSubtype);
    }

    // The layout of one entry in the resource: two 16-bit words, language first, 4 bytes together.
    struct Translation {
        WORD language, codePage;
    } *tr = nullptr;
    // The length must equal one entry. A second translation would make it 8 bytes and fail the
    // check.
    if (expect(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void **>(&tr), &len) &&
                   tr && len == sizeof(Translation),
               where, "not exactly one translation")) {
        expectNum(where, "language (U.S. English)", 0x0409, tr->language);
        expectNum(where, "code page (Unicode)", 1200, tr->codePage);
    }

    for (std::size_t i = 0; i < kind.count; ++i) {
        const VersionString &s = kind.strings[i];
        // The key joins the language and the code page checked above, in hexadecimal: 0x0409 and
        // 1200, which is 0x04B0, give 040904B0.
        const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + s.name;
        wchar_t *value = nullptr;
        len = 0;
        const bool found = VerQueryValueW(block.data(), key.c_str(), reinterpret_cast<void **>(&value), &len) &&
                           value != nullptr;
        const std::string at = where + " " + utf8(s.name);
        // The comparison is nested because value is null when the string is missing.
        if (expect(found, at, "missing")) {
            expect(std::wcscmp(value, s.value) == 0, at,
                   "expected \"" + utf8(s.value) + "\", got \"" + utf8(value) + "\"");
        }
    }
}

// ---- type library resource ------------------------------------------------------

void typeLibraryResource(const std::wstring &dll, const std::wstring &tlb) {
    const std::string where = "TYPELIB resource 1";
    std::vector<unsigned char> expected;
    if (!expect(readFile(tlb, expected), where, "cannot read the type library " + utf8(tlb.c_str()))) return;
    // As a data file the library is mapped for its resources only: its DllMain does not run and
    // its imports are not loaded.
    HMODULE module = LoadLibraryExW(dll.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!expect(module != nullptr, where, "cannot load the library as a data file")) return;
    HRSRC res = FindResourceW(module, MAKEINTRESOURCEW(1), L"TYPELIB");
    if (expect(res != nullptr, where, "missing")) {
        const DWORD size = SizeofResource(module, res);
        HGLOBAL global = LoadResource(module, res);
        const unsigned char *data = global ? static_cast<const unsigned char *>(LockResource(global)) : nullptr;
        // The sizes are compared first, which keeps std::equal from reading past the end of the
        // resource when the file is longer.
        expect(data && size == expected.size() && std::equal(expected.begin(), expected.end(), data), where,
               "differs from " + utf8(tlb.c_str()) + " (" + std::to_string(size) + " bytes, file " +
                   std::to_string(expected.size()) + ")");
    }
    // The data pointer belongs to the module, so the module is freed only after the comparison;
    // the resource itself needs no release.
    FreeLibrary(module);
}

// ---- export and import tables ----------------------------------------------------

class PeImage {
public:
    explicit PeImage(std::vector<unsigned char> bytes) : b_(std::move(bytes)) { parse(); }

    bool valid() const { return valid_; }
    WORD machine() const { return machine_; }

    std::string exportName() const { return dirName_; }
    // Names in the order of the file's table, duplicates included. An entry exported by ordinal
    // alone has no name and does not appear.
    const std::vector<std::string> &exports() const { return exports_; }
    const std::vector<std::string> &imports() const { return imports_; }

private:
    // Little-endian, as PE files are. A position past the end reads as 0, which parse() takes for
    // a missing directory or the end of a list.
    DWORD rd32(std::size_t at) const {
        if (at + 4 > b_.size()) return 0;
        // The top byte is cast before its shift because a byte of 0x80 or more, moved up by 24
        // bits, does not fit a signed int.
        return b_[at] | (b_[at + 1] << 8) | (b_[at + 2] << 16) | (static_cast<DWORD>(b_[at + 3]) << 24);
    }
    WORD rd16(std::size_t at) const { return at + 2 > b_.size() ? 0 : static_cast<WORD>(b_[at] | (b_[at + 1] << 8)); }

    // File offset of a relative virtual address, or 0.
    std::size_t offset(DWORD rva) const {
        for (WORD i = 0; i < sections_; ++i) {
            // A section header is 40 bytes. The fields used are the virtual size at 8, the address
            // at 12, the raw size at 16 and the file position at 20.
            const std::size_t s = sectionTable_ + i * 40u;
            const DWORD va = rd32(s + 12), vsize = std::max(rd32(s + 8), rd32(s + 16)), raw = rd32(s + 20);
            if (rva >= va && rva < va + vsize) return raw + (rva - va);
        }
        return 0;
    }

    // Reads up to the terminating null or the end of the file. An address in no section gives an
    // empty string.
    std::string text(DWORD rva) const {
        std::string s;
        for (std::size_t at = offset(rva); at && at < b_.size() && b_[at]; ++at) s += static_cast<char>(b_[at]);
        return s;
    }

    void parse() {
        // 0x40 is the size of the DOS header, whose last field, at 0x3c, gives the position of the
        // PE header.
        if (b_.size() < 0x40 || b_[0] != 'M' || b_[1] != 'Z') return;
        const std::size_t nt = rd32(0x3c);
        if (rd32(nt) != 0x00004550) return;  // "PE\0\0"
        machine_ = rd16(nt + 4);
        sections_ = rd16(nt + 6);
        // The optional header follows the 4-byte signature and the 20-byte file header.
        const std::size_t optional = nt + 24;
        const WORD magic = rd16(optional);
        // The data directories start later in a 64-bit image (magic 0x20b) than in a 32-bit one
        // (0x10b), since some header fields are wider there.
        const std::size_t dirs = optional + (magic == 0x20b ? 112 : 96);
        // The section table follows the optional header, whose size is stored at nt + 20. It has
        // to be known before the directories are read, because offset() searches it.
        sectionTable_ = optional + rd16(nt + 20);
        valid_ = magic == 0x10b || magic == 0x20b;
        if (!valid_) return;

        // The first directory is the export table; an address of 0 means that the image has none,
        // and the list stays empty.
        if (const DWORD exportRva = rd32(dirs)) {
            const std::size_t e = offset(exportRva);
            dirName_ = text(rd32(e + 12));
            // The number of names, not of functions, goes with the table of name addresses, 4
            // bytes for each name.
            const DWORD count = rd32(e + 24), namesRva = rd32(e + 32);
            // The fixed bound ends the loop when a damaged header claims a huge count.
            for (DWORD i = 0; i < count && i < 10000; ++i) exports_.push_back(text(rd32(offset(namesRva) + i * 4)));
        }
        if (const DWORD importRva = rd32(dirs + 8)) {
            // Import descriptors are 20 bytes each, with the address of the DLL's name at 12. The
            // list carries no count; an entry whose name address is 0 ends it.
            for (std::size_t d = offset(importRva); d && rd32(d + 12) != 0 && imports_.size() < 1000; d += 20)
                imports_.push_back(text(rd32(d + 12)));
        }
    }

    std::vector<unsigned char> b_;
    bool valid_ = false;
    WORD machine_ = 0;
    WORD sections_ = 0;
    std::size_t sectionTable_ = 0;
    std::string dirName_;
    std::vector<std::string> exports_;
    std::vector<std::string> imports_;
};

// Reads the file as it lies on disk. Where it cannot be read or is no PE image, the table checks
// are left out, since they would only repeat that failure.
void tables(const std::wstring &dll) {
    std::vector<unsigned char> bytes;
    if (!expect(readFile(dll, bytes), "image", "cannot read the library")) return;
    const PeImage pe(std::move(bytes));
    if (!expect(pe.valid(), "image", "not a PE image")) return;
#if defined(_WIN64)
    // The expected machine is the one this program was built for: a process can load only
    // libraries of its own type, which stubCalls() relies on.
    expectNum("image", "machine (AMD64)", IMAGE_FILE_MACHINE_AMD64, pe.machine());
#else
    expectNum("image", "machine (I386)", IMAGE_FILE_MACHINE_I386, pe.machine());
#endif
    expect(pe.exportName() == "kt5241.dll", "exports", "library name \"" + pe.exportName() + "\"");
    const std::set<std::string> expected(std::begin(kExports), std::end(kExports));
    const std::set<std::string> actual(pe.exports().begin(), pe.exports().end());
    // Counted on the list rather than the set, because a set would hide a name that is exported
    // twice.
    expectNum("exports", "count", expected.size(), pe.exports().size());
    // The two loops look in both directions, so a renamed export shows up twice: the old name as
    // missing and the new one as unexpected.
    for (const std::string &name : expected) expect(actual.count(name) == 1, "exports", name + " missing");
    for (const std::string &name : actual) expect(expected.count(name) == 1, "exports", "unexpected " + name);

    std::string list;
    for (const std::string &name : pe.imports()) {
        list += (list.empty() ? "" : ", ") + name;
        // Windows ignores case in DLL names, so the prefix is tested on a lower-case copy, while
        // the message keeps the name as it stands in the file.
        std::string lower = name;
        for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        expect(lower.compare(0, 3, "lib") != 0, "imports", name + " is a MinGW runtime library");
    }
    // Printed even when every check passes, so the log shows what the library depends on.
    std::printf("imports: %s\n", list.c_str());
}

// ---- calls into the stand-in -------------------------------------------------------

template <class F>
F entry(HMODULE module, const char *name) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

void stubCalls(const std::wstring &dll) {
    // A real load, unlike the one in typeLibraryResource(): the library's code has to run for
    // these calls.
    HMODULE module = LoadLibraryW(dll.c_str());
    if (!expect(module != nullptr, "calls", "cannot load the library")) return;
    // The calls share these variables as their output arguments; only the return values are
    // checked.
    char text[kt5241_MAX_CMD] = "";
    int i = 0;
    double d = 0.0;
    // Each export, through its prototype, and the number it must return.
    const std::vector<std::pair<const char *, std::function<int()>>> calls = {
        {"kt5241_init_gpib", [&] { return entry<decltype(&kt5241_init_gpib)>(module, "kt5241_init_gpib")(1, 0, text, &i); }},
        {"kt5241_init_serial", [&] { return entry<decltype(&kt5241_init_serial)>(module, "kt5241_init_serial")(1, 9600, 1.0, 0, 0, 0, text, 0, &i); }},
        {"kt5241_local_gpib", [&] { return entry<decltype(&kt5241_local_gpib)>(module, "kt5241_local_gpib")(1); }},
        {"kt5241_set_volt_config", [&] { return entry<decltype(&kt5241_set_volt_config)>(module, "kt5241_set_volt_config")(1, 0, 1.0, 0); }},
        {"kt5241_get_volt_config", [&] { return entry<decltype(&kt5241_get_volt_config)>(module, "kt5241_get_volt_config")(1, &i, &d, &i); }},
        {"kt5241_set_curr_config", [&] { return entry<decltype(&kt5241_set_curr_config)>(module, "kt5241_set_curr_config")(1, 0, 1.0); }},
        {"kt5241_get_curr_config", [&] { return entry<decltype(&kt5241_get_curr_config)>(module, "kt5241_get_curr_config")(1, &i, &d); }},
        {"kt5241_set_volt_value", [&] { return entry<decltype(&kt5241_set_volt_value)>(module, "kt5241_set_volt_value")(1, 1.0, 2); }},
        {"kt5241_get_volt_value", [&] { return entry<decltype(&kt5241_get_volt_value)>(module, "kt5241_get_volt_value")(1, &d); }},
        {"kt5241_set_curr_value", [&] { return entry<decltype(&kt5241_set_curr_value)>(module, "kt5241_set_curr_value")(1, 1.0, 1); }},
        {"kt5241_get_curr_value", [&] { return entry<decltype(&kt5241_get_curr_value)>(module, "kt5241_get_curr_value")(1, &d); }},
        {"kt5241_system_error", [&] { return entry<decltype(&kt5241_system_error)>(module, "kt5241_system_error")(1, text); }},
        {"kt5241_system_keyboard", [&] { return entry<decltype(&kt5241_system_keyboard)>(module, "kt5241_system_keyboard")(1, 0); }},
        {"kt5241_send_scpi", [&] { return entry<decltype(&kt5241_send_scpi)>(module, "kt5241_send_scpi")(1, "*IDN?"); }},
        {"kt5241_receive_scpi", [&] { return entry<decltype(&kt5241_receive_scpi)>(module, "kt5241_receive_scpi")(1, "*IDN?", text); }},
        {"kt5241_close", [&] { return entry<decltype(&kt5241_close)>(module, "kt5241_close")(1); }},
    };
    int number = 0;
    for (const auto &call : calls) {
        // Counted before the lookup, so that a missing export does not shift the numbers expected
        // from the following ones.
        ++number;
        // The lookup is tested first because the lambda calls whatever address it gets, without a
        // test for null.
        if (!expect(GetProcAddress(module, call.first) != nullptr, "calls", std::string(call.first) + " not found"))
            continue;
        expectNum(std::string("calls ") + call.first, "result", static_cast<unsigned long>(number),
                  static_cast<unsigned long>(call.second()));
    }
    FreeLibrary(module);
}

// LoadLibraryW searches several folders for a bare file name. With a full path, the file that is
// loaded is the one named on the command line.
std::wstring fullPath(const wchar_t *path) {
    wchar_t full[MAX_PATH];
    return GetFullPathNameW(path, MAX_PATH, full, nullptr) ? std::wstring(full) : std::wstring(path);
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
    bool stub = false, program = false;
    std::vector<std::wstring> files;
    // Options and files may come in any order; whatever is not one of the two options counts as a
    // file.
    for (int i = 1; i < argc; ++i) {
        if (std::wcscmp(argv[i], L"--stub") == 0) stub = true;
        else if (std::wcscmp(argv[i], L"--program") == 0) program = true;
        else files.push_back(fullPath(argv[i]));
    }
    // --program takes exactly one file and excludes --stub; otherwise both DLL and TLB are needed.
    // Status 2 keeps a wrong call apart from a mismatch, which gives 1.
    if (program ? files.size() != 1 || stub : files.size() != 2) {
        std::fprintf(stderr, "usage: dll_check [--stub] DLL TLB\n       dll_check --program EXE\n");
        return 2;
    }
    if (program) {
        versionInfo(files[0], kProgram);
    } else {
        versionInfo(files[0], kLibrary);
        typeLibraryResource(files[0], files[1]);
        tables(files[0]);
        if (stub) stubCalls(files[0]);
    }
    const std::string shown = utf8(files[0].c_str());
    if (failures) {
        std::printf("dll_check: %s: %d of %d checks failed\n", shown.c_str(), failures, checks);
        return 1;
    }
    std::printf("dll_check: %s: all %d checks match\n", shown.c_str(), checks);
    return 0;
}
