// tlb_model.h - what the IDL reader hands to the type library writer.
//
// The model covers exactly what the driver's interface description uses: a
// library of modules, each holding int constants and static functions with
// plain parameters.
#ifndef KT5241_TLB_MODEL_H
#define KT5241_TLB_MODEL_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tlbgen {

// The automation VARTYPE numbers the writer needs.
enum VarType : std::uint16_t {
    VT_EMPTY = 0,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_BSTR = 8,
    VT_INT = 22,
    VT_VOID = 24,
    VT_PTR = 26,
    VT_LPSTR = 30,
};

// A GUID as the file stores it: Data1..Data3 little endian, then Data4.
struct Guid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::array<std::uint8_t, 8> data4{};

    bool operator==(const Guid &o) const {
        return data1 == o.data1 && data2 == o.data2 && data3 == o.data3 && data4 == o.data4;
    }
};

// A parameter, return or constant type: a base type behind zero or more
// pointers.  LPSTR counts as a base type of its own.
struct TypeRef {
    VarType base = VT_INT;
    int pointers = 0;
};

// The value of a custom attribute: a 16- or 32-bit integer or a string.
struct CustomValue {
    VarType type = VT_I4;  // VT_I2, VT_I4 or VT_BSTR
    std::int32_t number = 0;
    std::string text;
};

struct CustomAttribute {
    Guid guid;
    CustomValue value;
};

struct Param {
    std::string name;
    TypeRef type;
    bool in = false;
    bool out = false;
    std::vector<CustomAttribute> custom;
};

enum class CallConv : std::uint8_t { Cdecl = 1, Stdcall = 4 };

struct Function {
    std::string name;
    TypeRef result;
    CallConv callConv = CallConv::Stdcall;
    std::optional<std::string> entry;
    std::optional<std::string> helpString;
    std::uint32_t helpContext = 0;
    std::vector<Param> params;
    int line = 0;
};

struct Constant {
    std::string name;
    TypeRef type;
    std::int32_t value = 0;
    std::optional<std::string> helpString;
    std::uint32_t helpContext = 0;
    int line = 0;
};

struct Module {
    std::string name;
    std::optional<std::string> helpString;
    std::uint32_t helpContext = 0;
    std::optional<std::string> dllName;
    std::vector<Constant> constants;
    std::vector<Function> functions;
    int line = 0;
};

struct Library {
    std::string name;
    Guid uuid;
    std::uint16_t versionMajor = 0;
    std::uint16_t versionMinor = 0;
    std::uint32_t lcid = 0;
    std::optional<std::string> helpString;
    std::optional<std::string> helpFile;
    std::uint32_t helpContext = 0;
    std::vector<Module> modules;
};

}  // namespace tlbgen

#endif  // KT5241_TLB_MODEL_H
