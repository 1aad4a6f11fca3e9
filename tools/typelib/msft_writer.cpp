// msft_writer.cpp - the MSFT type library layout.
//
// File layout, all integers little endian:
//   header (21 ints), offsets of the type infos in their segment (one int
//   each), segment directory (15 entries of offset, length, -1, 0x0f), the
//   segments in the order type infos, GUID hash, GUIDs, references, import
//   infos, import files, name hash, names, strings, type descriptions, array
//   descriptions, custom data, custom data GUID list; then one member block
//   per type info that has members.
//
// A member block: the byte count of the records, the function records, the
// variable records, then for functions and variables in turn their member
// ids, their name offsets and their record offsets.
//
// Unused bytes (padding of names and strings) hold 0x57, as the system's
// own writers leave them.
#include "msft_writer.h"

#include <algorithm>
#include <cctype>

namespace tlbgen {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::int32_t kNone = -1;
constexpr std::uint8_t kPad = 0x57;
constexpr int kTypeInfoSize = 0x64;

// TYPEKIND, FUNCKIND, INVOKEKIND, VARKIND and PARAMFLAG values.
constexpr std::uint32_t TKIND_MODULE = 2;
constexpr std::uint32_t FUNC_STATIC = 3;
constexpr std::uint32_t INVOKE_FUNC = 1;
constexpr std::uint32_t VAR_CONST = 2;
constexpr std::uint32_t PARAMFLAG_FIN = 1;
constexpr std::uint32_t PARAMFLAG_FOUT = 2;

// Sizes of the structures that LoadTypeLib rebuilds, as recorded in the
// records (the 32-bit layout, as the system's writers record it).
constexpr std::uint32_t kSizeofFuncDesc = 52;
constexpr std::uint32_t kSizeofElemDesc = 16;
constexpr std::uint32_t kSizeofTypeDesc = 8;
constexpr std::uint32_t kSizeofVarDesc = 36;
constexpr std::uint32_t kSizeofVariant = 16;

// Member ids of module members: functions 0x60000000 + n, variables
// 0x40000000 + n.
constexpr std::uint32_t kFuncIdBase = 0x60000000;
constexpr std::uint32_t kVarIdBase = 0x40000000;

// Segment indexes in directory order.
enum Segment {
    SEG_TYPEINFO,
    SEG_IMPORTINFO,
    SEG_IMPORTFILES,
    SEG_REFERENCES,
    SEG_GUIDHASH,
    SEG_GUID,
    SEG_NAMEHASH,
    SEG_NAME,
    SEG_STRING,
    SEG_TYPEDESC,
    SEG_ARRAYDESC,
    SEG_CUSTDATA,
    SEG_CUSTDATAGUID,
    SEG_UNKNOWN1,
    SEG_UNKNOWN2,
    SEG_COUNT
};

// The order of the segments in the file.
constexpr Segment kFileOrder[] = {SEG_TYPEINFO,   SEG_GUIDHASH, SEG_GUID,     SEG_REFERENCES, SEG_IMPORTINFO,
                                  SEG_IMPORTFILES, SEG_NAMEHASH, SEG_NAME,     SEG_STRING,     SEG_TYPEDESC,
                                  SEG_ARRAYDESC,   SEG_CUSTDATA, SEG_CUSTDATAGUID};

constexpr int kGuidHashBuckets = 0x20;   // 0x80 bytes
constexpr int kNameHashBuckets = 0x80;   // 0x200 bytes

void put16(Bytes &b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(Bytes &b, std::uint32_t v) {
    put16(b, v & 0xffff);
    put16(b, v >> 16);
}

void put32(Bytes &b, std::int32_t v) { put32(b, static_cast<std::uint32_t>(v)); }

void set32(Bytes &b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t get32(const Bytes &b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(b[at + i]) << (8 * i);
    return v;
}

void putGuid(Bytes &b, const Guid &g) {
    put32(b, g.data1);
    put16(b, g.data2);
    put16(b, g.data3);
    b.insert(b.end(), g.data4.begin(), g.data4.end());
}

void padTo4(Bytes &b) {
    while (b.size() % 4) b.push_back(kPad);
}

std::int32_t offsetOf(const Bytes &segment) {
    if (segment.size() > 0x7fffffff) throw WriteError("type library too large");
    return static_cast<std::int32_t>(segment.size());
}

std::string lower(const std::string &s) {
    std::string r = s;
    for (char &c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

// The ASCII half of the system's default hash table (the one used for
// English): upper case, with '/' as 0, 'W' as 'V' and 'Y' as 'U'.
std::uint8_t hashWeight(unsigned char c) {
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    switch (c) {
    case '/': return 0x00;
    case 'W': return 'V';
    case 'Y': return 'U';
    default: return c;
    }
}

class Writer {
public:
    Writer(const Library &lib, SysKind sys) : lib_(lib), sys_(sys) {}

    Bytes write() {
        seg_[SEG_GUIDHASH].assign(kGuidHashBuckets * 4, 0xff);
        seg_[SEG_NAMEHASH].assign(kNameHashBuckets * 4, 0xff);

        // Library attributes, in the order the system's writers store them.
        const std::int32_t helpFile = lib_.helpFile ? allocString(*lib_.helpFile) : kNone;
        const std::int32_t helpString = lib_.helpString ? allocString(*lib_.helpString) : kNone;
        const std::int32_t libGuid = allocGuid(lib_.uuid, -2);
        const std::int32_t libName = allocName(lib_.name);

        for (std::size_t i = 0; i < lib_.modules.size(); ++i) addModule(lib_.modules[i], static_cast<int>(i));

        // Header.
        Bytes header;
        put32(header, 0x5446534du);  // "MSFT"
        put32(header, 0x00010002u);
        put32(header, libGuid);
        put32(header, lib_.lcid);
        put32(header, lib_.lcid);  // lcid2
        put32(header, 0x40u | static_cast<std::uint32_t>(sys_) | (lib_.helpFile ? 0x10u : 0u));
        put32(header, static_cast<std::uint32_t>(lib_.versionMajor) | (static_cast<std::uint32_t>(lib_.versionMinor) << 16));
        put32(header, 0u);  // library flags
        put32(header, static_cast<std::uint32_t>(lib_.modules.size()));
        put32(header, helpString);
        put32(header, 0u);  // help string context
        put32(header, lib_.helpContext);
        put32(header, nameCount_);
        put32(header, nameChars_);
        put32(header, libName);
        put32(header, helpFile);
        put32(header, kNone);  // no custom data on the library
        put32(header, 0x20u);
        put32(header, 0x80u);
        put32(header, kNone);  // no IDispatch reference
        put32(header, 0u);     // no import infos
        for (std::size_t i = 0; i < lib_.modules.size(); ++i) put32(header, static_cast<std::uint32_t>(i * kTypeInfoSize));

        // Segment directory and segment positions.
        std::uint32_t pos = static_cast<std::uint32_t>(header.size()) + SEG_COUNT * 16;
        std::int32_t segOffset[SEG_COUNT];
        std::fill(std::begin(segOffset), std::end(segOffset), kNone);
        for (Segment s : kFileOrder) {
            if (seg_[s].empty()) continue;
            segOffset[s] = static_cast<std::int32_t>(pos);
            pos += static_cast<std::uint32_t>(seg_[s].size());
        }

        // Member blocks follow the segments; every type info points at its
        // own, or at where it would start when it has no members.
        for (std::size_t i = 0; i < blocks_.size(); ++i) {
            set32(seg_[SEG_TYPEINFO], i * kTypeInfoSize + 4, pos);
            pos += static_cast<std::uint32_t>(blocks_[i].size());
        }

        Bytes out = header;
        for (int s = 0; s < SEG_COUNT; ++s) {
            put32(out, segOffset[s]);
            put32(out, static_cast<std::uint32_t>(seg_[s].size()));
            put32(out, kNone);
            put32(out, 0x0fu);
        }
        for (Segment s : kFileOrder) out.insert(out.end(), seg_[s].begin(), seg_[s].end());
        for (const Bytes &block : blocks_) out.insert(out.end(), block.begin(), block.end());
        if (out.size() != pos) throw WriteError("internal: layout size mismatch");
        return out;
    }

private:
    // ---- tables ----------------------------------------------------------

    std::int32_t allocString(const std::string &s) {
        if (s.size() > 0xffff) throw WriteError("string too long: " + s.substr(0, 40) + "...");
        Bytes enc;
        put16(enc, static_cast<std::uint32_t>(s.size()));
        enc.insert(enc.end(), s.begin(), s.end());
        while (enc.size() < 8) enc.push_back(kPad);
        padTo4(enc);
        Bytes &strings = seg_[SEG_STRING];
        for (std::size_t at = 0; at < strings.size();) {
            const std::size_t len = strings[at] | (strings[at + 1] << 8);
            const std::size_t size = std::max<std::size_t>(8, (len + 2 + 3) & ~std::size_t{3});
            if (size == enc.size() && std::equal(enc.begin(), enc.end(), strings.begin() + at))
                return static_cast<std::int32_t>(at);
            at += size;
        }
        const std::int32_t offset = offsetOf(strings);
        strings.insert(strings.end(), enc.begin(), enc.end());
        return offset;
    }

    static int guidBucket(const Guid &g) {
        Bytes raw;
        putGuid(raw, g);
        std::uint16_t x = 0;
        for (int i = 0; i < 16; i += 2) x ^= static_cast<std::uint16_t>(raw[i] | (raw[i + 1] << 8));
        return x & (kGuidHashBuckets - 1);
    }

    std::int32_t allocGuid(const Guid &g, std::int32_t hreftype) {
        const int bucket = guidBucket(g);
        Bytes &guids = seg_[SEG_GUID];
        Bytes raw;
        putGuid(raw, g);
        for (std::int32_t at = static_cast<std::int32_t>(get32(seg_[SEG_GUIDHASH], bucket * 4)); at != kNone;
             at = static_cast<std::int32_t>(get32(guids, at + 20))) {
            if (std::equal(raw.begin(), raw.end(), guids.begin() + at)) return at;
        }
        const std::int32_t offset = offsetOf(guids);
        guids.insert(guids.end(), raw.begin(), raw.end());
        put32(guids, hreftype);
        put32(guids, get32(seg_[SEG_GUIDHASH], bucket * 4));  // chain to the bucket's former head
        set32(seg_[SEG_GUIDHASH], bucket * 4, static_cast<std::uint32_t>(offset));
        return offset;
    }

    // Names are shared between all uses that differ at most in case.
    std::int32_t allocName(const std::string &name) {
        if (name.empty() || name.size() > 0xff) throw WriteError("name must have 1 to 255 characters: " + name);
        const std::uint16_t hash = name_hash(sys_, lib_.lcid, name);
        const int bucket = hash & (kNameHashBuckets - 1);
        Bytes &names = seg_[SEG_NAME];
        for (std::int32_t at = static_cast<std::int32_t>(get32(seg_[SEG_NAMEHASH], bucket * 4)); at != kNone;
             at = static_cast<std::int32_t>(get32(names, at + 4))) {
            const std::uint32_t intro = get32(names, at + 8);
            if ((intro & 0xff) == name.size() && (intro >> 16) == hash &&
                lower(std::string(names.begin() + at + 12, names.begin() + at + 12 + name.size())) == lower(name))
                return at;
        }
        const std::int32_t offset = offsetOf(names);
        put32(names, kNone);  // hreftype of the type info the name belongs to
        put32(names, get32(seg_[SEG_NAMEHASH], bucket * 4));
        put32(names, static_cast<std::uint32_t>(name.size()) | (static_cast<std::uint32_t>(hash) << 16));
        names.insert(names.end(), name.begin(), name.end());
        padTo4(names);
        set32(seg_[SEG_NAMEHASH], bucket * 4, static_cast<std::uint32_t>(offset));
        ++nameCount_;
        nameChars_ += static_cast<std::uint32_t>(name.size());
        return offset;
    }

    // Marks a name as naming a type info (flags 0x38) or a member of one.
    // Members of modules are global names (0x20); 0x10 says the name belongs
    // to one type info only.
    void claimName(std::int32_t nameOffset, std::int32_t typeInfoOffset, std::uint8_t flags, bool typeInfoName) {
        Bytes &names = seg_[SEG_NAME];
        if (typeInfoName) {
            set32(names, nameOffset, static_cast<std::uint32_t>(typeInfoOffset));
            names[nameOffset + 9] = flags;
            return;
        }
        if (static_cast<std::int32_t>(get32(names, nameOffset)) == kNone) {
            set32(names, nameOffset, static_cast<std::uint32_t>(typeInfoOffset));
            names[nameOffset + 9] |= 0x10;
        } else {
            names[nameOffset + 9] &= static_cast<std::uint8_t>(~0x10);
        }
        names[nameOffset + 9] |= flags;
    }

    // The encoded form of a type: a built-in type in place (high bit set), or
    // the offset of its entry in the type description table.
    std::uint32_t encodeType(const TypeRef &t, std::uint32_t *descSize) {
        std::uint32_t base;
        switch (t.base) {
        case VT_INT: base = 0x80000000u | (VT_I4 << 16) | VT_INT; break;
        case VT_LPSTR: base = 0xfffe0000u | VT_LPSTR; break;
        case VT_VOID: base = 0x80000000u | (VT_EMPTY << 16) | VT_VOID; break;
        case VT_I2:
        case VT_I4:
        case VT_R4:
        case VT_R8: base = 0x80000000u | (static_cast<std::uint32_t>(t.base) << 16) | t.base; break;
        default: throw WriteError("internal: unsupported type");
        }
        if (t.pointers == 0) {
            *descSize = 0;
            return base;
        }
        Bytes &descs = seg_[SEG_TYPEDESC];
        std::int32_t at = 0;
        for (; at < offsetOf(descs); at += 8)
            if ((get32(descs, at) & 0xffff) == VT_PTR && get32(descs, at + 4) == base) break;
        if (at == offsetOf(descs)) {
            const std::uint32_t mix = ((base >> 16) & 0x3fff) | 0x4000;  // the pointee's VARTYPE | VT_BYREF
            put32(descs, (mix << 16) | VT_PTR);
            put32(descs, base);
        }
        *descSize = kSizeofTypeDesc;
        return static_cast<std::uint32_t>(at);
    }

    // A custom or constant value: small integers are stored in place, the
    // rest in the custom data segment.
    std::uint32_t encodeValue(const CustomValue &v) {
        Bytes &data = seg_[SEG_CUSTDATA];
        if (v.type == VT_BSTR) {
            const std::int32_t offset = offsetOf(data);
            put16(data, VT_BSTR);
            put32(data, static_cast<std::uint32_t>(v.text.size()));
            data.insert(data.end(), v.text.begin(), v.text.end());
            padTo4(data);
            return static_cast<std::uint32_t>(offset);
        }
        std::uint32_t bits = static_cast<std::uint32_t>(v.number);
        if (v.type == VT_I2) bits &= 0xffff;
        if ((bits & 0x3ffffff) == bits) return 0x80000000u | (static_cast<std::uint32_t>(v.type) << 26) | bits;
        const std::int32_t offset = offsetOf(data);
        put16(data, v.type);
        put32(data, static_cast<std::uint32_t>(v.number));
        put16(data, 0x5757);
        return static_cast<std::uint32_t>(offset);
    }

    // Returns the head of the list of custom data entries, or -1.
    std::int32_t encodeCustom(const std::vector<CustomAttribute> &attrs) {
        std::int32_t head = kNone;
        for (const CustomAttribute &a : attrs) {
            const std::int32_t guid = allocGuid(a.guid, kNone);
            const std::uint32_t value = encodeValue(a.value);
            Bytes &list = seg_[SEG_CUSTDATAGUID];
            const std::int32_t offset = offsetOf(list);
            put32(list, guid);
            put32(list, value);
            put32(list, head);
            head = offset;
        }
        return head;
    }

    // ---- type infos ------------------------------------------------------

    void addModule(const Module &m, int index) {
        const std::int32_t tiOffset = index * kTypeInfoSize;
        const std::int32_t name = allocName(m.name);
        claimName(name, tiOffset, 0x38, true);
        const std::int32_t doc = m.helpString ? allocString(*m.helpString) : kNone;
        const std::int32_t dll = m.dllName ? allocString(*m.dllName) : kNone;

        Bytes funcRecords, varRecords;
        std::vector<std::uint32_t> ids, names, offsets;
        std::uint32_t res2 = 0;
        std::int32_t res3 = kNone;

        for (std::size_t i = 0; i < m.functions.size(); ++i) {
            const std::uint32_t at = static_cast<std::uint32_t>(funcRecords.size());
            const int nparams = static_cast<int>(m.functions[i].params.size());
            addFunction(m.functions[i], static_cast<int>(i), tiOffset, funcRecords, names);
            ids.push_back(kFuncIdBase + static_cast<std::uint32_t>(i));
            offsets.push_back(at);
            // Reserved words whose meaning is not known; filled in as the
            // system's writers fill them.
            if (!res2) res2 = 0x20;
            res2 <<= 1;
            if (i < 2) res2 += static_cast<std::uint32_t>(nparams) << 4;
            if (res3 == kNone) res3 = 0;
            res3 += 0x38 + nparams * 0x10;
        }
        const std::uint32_t funcBytes = static_cast<std::uint32_t>(funcRecords.size());
        std::vector<std::uint32_t> varIds, varNames, varOffsets;
        for (std::size_t i = 0; i < m.constants.size(); ++i) {
            const std::uint32_t at = static_cast<std::uint32_t>(varRecords.size());
            addConstant(m.constants[i], static_cast<int>(i), tiOffset, varRecords, varNames);
            varIds.push_back(kVarIdBase + static_cast<std::uint32_t>(i));
            varOffsets.push_back(funcBytes + at);
            if (!res2) res2 = 0x1a;
            if (i == 0 || i == 1 || i == 2 || i == 4 || i == 9) res2 <<= 1;
            if (res3 == kNone) res3 = 0;
            res3 += 0x2c;
        }

        Bytes block;
        if (!m.functions.empty() || !m.constants.empty()) {
            put32(block, funcBytes + static_cast<std::uint32_t>(varRecords.size()));
            block.insert(block.end(), funcRecords.begin(), funcRecords.end());
            block.insert(block.end(), varRecords.begin(), varRecords.end());
            for (auto v : ids) put32(block, v);
            for (auto v : varIds) put32(block, v);
            for (auto v : names) put32(block, v);
            for (auto v : varNames) put32(block, v);
            for (auto v : offsets) put32(block, v);
            for (auto v : varOffsets) put32(block, v);
        }
        blocks_.push_back(block);

        if (m.functions.size() > 0xffff || m.constants.size() > 0xffff) throw WriteError("too many members");
        Bytes &ti = seg_[SEG_TYPEINFO];
        put32(ti, (static_cast<std::uint32_t>(index) << 16) | 0x0a00u | 0x20u | TKIND_MODULE);
        put32(ti, 0u);  // member block position, set when the layout is known
        put32(ti, res2);
        put32(ti, res3);
        put32(ti, 3u);
        put32(ti, 0u);
        put32(ti, static_cast<std::uint32_t>(m.functions.size()) | (static_cast<std::uint32_t>(m.constants.size()) << 16));
        put32(ti, 0u);
        put32(ti, 0u);
        put32(ti, 0u);
        put32(ti, 0u);
        put32(ti, kNone);  // no GUID
        put32(ti, 0u);     // type flags
        put32(ti, name);
        put32(ti, 0u);  // version
        put32(ti, doc);
        put32(ti, 0u);  // help string context
        put32(ti, m.helpContext);
        put32(ti, kNone);  // no custom data
        put32(ti, 0u);     // implemented interfaces, vtable size
        put32(ti, static_cast<std::uint32_t>(m.functions.size()));
        put32(ti, dll);  // a module's DLL name, in the string table
        put32(ti, 0u);
        put32(ti, 0u);
        put32(ti, kNone);
    }

    void addFunction(const Function &f, int index, std::int32_t tiOffset, Bytes &records,
                     std::vector<std::uint32_t> &names) {
        const std::int32_t name = allocName(f.name);
        claimName(name, tiOffset, 0x20, false);
        names.push_back(static_cast<std::uint32_t>(name));
        const std::int32_t entry = f.entry ? allocString(*f.entry) : kNone;
        const std::int32_t help = f.helpString ? allocString(*f.helpString) : kNone;

        const bool anyCustom = std::any_of(f.params.begin(), f.params.end(),
                                           [](const Param &p) { return !p.custom.empty(); });
        const std::size_t n = f.params.size();
        if (n > 0x7fff) throw WriteError("too many parameters: " + f.name);
        int extra = 0;  // optional words after the fixed part
        if (f.helpContext) extra = 1;
        if (f.helpString) extra = 2;
        if (f.entry) extra = 3;
        if (anyCustom) extra = 7 + static_cast<int>(n);

        std::uint32_t descSize = 0;
        const std::uint32_t result = encodeType(f.result, &descSize);
        std::uint32_t funcDescSize = kSizeofFuncDesc + descSize + kSizeofElemDesc * static_cast<std::uint32_t>(n);

        std::vector<std::uint32_t> paramWords;
        std::vector<std::int32_t> paramCustom;
        for (const Param &p : f.params) {
            std::uint32_t size = 0;
            paramWords.push_back(encodeType(p.type, &size));
            funcDescSize += size;
            paramWords.push_back(static_cast<std::uint32_t>(allocName(p.name)));
            paramWords.push_back((p.in ? PARAMFLAG_FIN : 0) | (p.out ? PARAMFLAG_FOUT : 0));
            paramCustom.push_back(encodeCustom(p.custom));
        }
        if (funcDescSize > 0xffff) throw WriteError("function too large: " + f.name);

        const std::uint32_t size = 0x18 + static_cast<std::uint32_t>(extra) * 4 + static_cast<std::uint32_t>(n) * 12;
        if (size > 0xffff) throw WriteError("function record too large: " + f.name);
        const std::uint32_t idx = static_cast<std::uint32_t>(index);
        put32(records, size | (idx << 16));
        put32(records, result);
        put32(records, 0u);  // function flags
        put32(records, funcDescSize << 16);  // and vtable offset 0: static
        put32(records, (idx << 16) | (static_cast<std::uint32_t>(f.callConv) << 8) | (anyCustom ? 0x80u : 0u) |
                           (INVOKE_FUNC << 3) | FUNC_STATIC);
        put32(records, static_cast<std::uint32_t>(n));  // and no optional parameters
        const std::uint32_t optional[] = {f.helpContext, static_cast<std::uint32_t>(help),
                                          static_cast<std::uint32_t>(entry), 0xffffffffu, 0xffffffffu, 0u,
                                          0xffffffffu /* no custom data on the function */};
        for (int i = 0; i < extra && i < 7; ++i) put32(records, optional[i]);
        if (anyCustom)
            for (std::int32_t c : paramCustom) put32(records, c);
        for (std::uint32_t w : paramWords) put32(records, w);
    }

    void addConstant(const Constant &c, int index, std::int32_t tiOffset, Bytes &records,
                     std::vector<std::uint32_t> &names) {
        const std::int32_t name = allocName(c.name);
        claimName(name, tiOffset, 0x20, false);
        names.push_back(static_cast<std::uint32_t>(name));
        const std::int32_t help = c.helpString ? allocString(*c.helpString) : kNone;
        int extra = 0;
        if (c.helpContext) extra = 1;
        if (c.helpString) extra = 2;

        std::uint32_t descSize = 0;
        const std::uint32_t type = encodeType(c.type, &descSize);
        const std::uint32_t value = encodeValue(CustomValue{c.type.base == VT_I2 ? VT_I2 : VT_I4, c.value, {}});
        const std::uint32_t size = 0x14 + static_cast<std::uint32_t>(extra) * 4;
        put32(records, size | (static_cast<std::uint32_t>(index) << 16));
        put32(records, type);
        put32(records, 0u);  // variable flags
        put32(records, ((kSizeofVarDesc + kSizeofVariant + descSize) << 16) | VAR_CONST);
        put32(records, value);
        if (extra >= 1) put32(records, c.helpContext);
        if (extra >= 2) put32(records, static_cast<std::uint32_t>(help));
    }

    const Library &lib_;
    SysKind sys_;
    Bytes seg_[SEG_COUNT];
    std::vector<Bytes> blocks_;
    std::uint32_t nameCount_ = 0;
    std::uint32_t nameChars_ = 0;
};

}  // namespace

std::uint16_t name_hash(SysKind sys, std::uint32_t lcid, const std::string &name) {
    (void)sys;  // only the Macintosh system kind hashes differently
    switch (lcid & 0x3ff) {  // primary language
    case 0x01: case 0x04: case 0x05: case 0x08: case 0x0a: case 0x0d: case 0x0e: case 0x0f:
    case 0x11: case 0x12: case 0x15: case 0x19: case 0x1b: case 0x1f: case 0x29:
        throw WriteError("the name hash of this lcid is not supported");
    case 0x14:  // Norwegian: Nynorsk has a table of its own
        if (((lcid & 0xffff) >> 10) == 2) throw WriteError("the name hash of this lcid is not supported");
        break;
    default: break;
    }
    std::uint32_t h = 0x0deadbee;
    for (unsigned char c : name) {
        if (c >= 0x80) throw WriteError("names must be ASCII: " + name);
        h = 37 * h + hashWeight(c);
    }
    return static_cast<std::uint16_t>((h % 65599) & 0xffff);
}

std::vector<std::uint8_t> write_msft(const Library &lib, SysKind sys) {
    Writer w(lib, sys);
    return w.write();
}

}  // namespace tlbgen
