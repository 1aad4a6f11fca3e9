// The shared library exports the driver's sixteen C functions and nothing
// else, under the SONAME of major version 1.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// Reads the built library's ELF section tables directly and compares the names found there with
// this list, then loads the same file and looks each name up. The direct reading finds surplus
// exports, which dlsym cannot enumerate; the loading shows that the dynamic linker accepts the
// file and resolves the names.
const std::set<std::string> kExpected = {
    "kt5241_init_gpib",       "kt5241_init_serial",     "kt5241_local_gpib",
    "kt5241_set_volt_config", "kt5241_get_volt_config", "kt5241_set_curr_config",
    "kt5241_get_curr_config", "kt5241_set_volt_value",  "kt5241_get_volt_value",
    "kt5241_set_curr_value",  "kt5241_get_curr_value",  "kt5241_system_error",
    "kt5241_system_keyboard", "kt5241_send_scpi",       "kt5241_receive_scpi",
    "kt5241_close",
};

struct DynamicSymbols {
    std::set<std::string> defined;
    std::string soname;
};

template <typename T>
T at(const std::vector<char> &file, size_t offset) {
    // A range past the end of the file yields zeros, and memcpy spares the offset from having to
    // be aligned for T.
    T value{};
    if (offset + sizeof(T) <= file.size()) std::memcpy(&value, file.data() + offset, sizeof(T));
    return value;
}

DynamicSymbols read_dynamic_symbols(const char *path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)), {});
    DynamicSymbols out;
    const auto header = at<Elf64_Ehdr>(file, 0);
    // A file that is missing or empty gives a zeroed header, which fails here; the empty result
    // then fails the test's comparisons.
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return out;
    for (int i = 0; i < header.e_shnum; ++i) {
        const auto section = at<Elf64_Shdr>(file, header.e_shoff + i * header.e_shentsize);
        // For the symbol table and the dynamic section, sh_link is the index of the string table
        // that their name offsets refer to.
        const auto strings = at<Elf64_Shdr>(file, header.e_shoff + section.sh_link * header.e_shentsize);
        auto name = [&](size_t index) { return std::string(file.data() + strings.sh_offset + index); };
        if (section.sh_type == SHT_DYNSYM) {
            // Entry 0 is the reserved null symbol: a table of 72 bytes with 24-byte entries yields
            // symbols 1 and 2.
            for (size_t s = 1; s < section.sh_size / sizeof(Elf64_Sym); ++s) {
                const auto sym = at<Elf64_Sym>(file, section.sh_offset + s * sizeof(Elf64_Sym));
                const int bind = ELF64_ST_BIND(sym.st_info);
                // Undefined symbols are imports. Weak ones count as exports too, since inline
                // functions and template instances of C++ code would leak out that way.
                if (sym.st_shndx != SHN_UNDEF && (bind == STB_GLOBAL || bind == STB_WEAK) &&
                    ELF64_ST_VISIBILITY(sym.st_other) == STV_DEFAULT) {
                    out.defined.insert(name(sym.st_name));
                }
            }
        } else if (section.sh_type == SHT_DYNAMIC) {
            for (size_t d = 0; d < section.sh_size / sizeof(Elf64_Dyn); ++d) {
                const auto dyn = at<Elf64_Dyn>(file, section.sh_offset + d * sizeof(Elf64_Dyn));
                if (dyn.d_tag == DT_SONAME) out.soname = name(dyn.d_un.d_val);
            }
        }
    }
    return out;
}

TEST(Exports, ExactlyTheDriversFunctions) {
    const DynamicSymbols symbols = read_dynamic_symbols(KT5241_LIBRARY_FILE);
    // Set equality fails for a missing name as well as for an extra one.
    EXPECT_EQ(symbols.defined, kExpected);
    EXPECT_EQ(symbols.soname, "libkt5241.so.1");

    // RTLD_NOW resolves function references during loading, so one that cannot be resolved fails
    // here and not at a later call.
    void *handle = dlopen(KT5241_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    for (const std::string &name : kExpected) EXPECT_NE(dlsym(handle, name.c_str()), nullptr) << name;
}

}  // namespace
