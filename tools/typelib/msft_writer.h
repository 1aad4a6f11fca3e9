// msft_writer.h - writes a tlbgen::Library as a type library file in the
// MSFT format (the format that LoadTypeLib/LoadTypeLibEx read, and that
// ICreateTypeLib2 and MIDL write).
//
// The output depends only on the model and the system kind: no time stamps,
// no host paths, no tool version, so equal sources give equal bytes.
#ifndef KT5241_MSFT_WRITER_H
#define KT5241_MSFT_WRITER_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "tlb_model.h"

namespace tlbgen {

// SYSKIND of the library: the pointer size it is described for.
enum class SysKind : std::uint32_t { Win32 = 1, Win64 = 3 };

class WriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The name hash that the file stores with every name: the low word of
// LHashValOfNameSysA(syskind, lcid, name).  Only locales whose hash table is
// the default one are supported (English and most western languages);
// others throw WriteError.
std::uint16_t name_hash(SysKind sys, std::uint32_t lcid, const std::string &name);

// Builds the complete file.  Throws WriteError when the model does not fit
// the format (for instance a name longer than 255 characters).
std::vector<std::uint8_t> write_msft(const Library &lib, SysKind sys);

}  // namespace tlbgen

#endif  // KT5241_MSFT_WRITER_H
