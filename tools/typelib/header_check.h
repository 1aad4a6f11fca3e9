// header_check.h - a C++ translation unit that holds the C header to the
// interface description: it includes kt5241.h and asserts at compile time
// that every function of the IDL is declared there with the matching type
// and calling convention, and every constant with the same value.
#ifndef KT5241_HEADER_CHECK_H
#define KT5241_HEADER_CHECK_H

#include <string>

#include "tlb_model.h"

namespace tlbgen {

// The C++ text.  Types: int as int, long as a 32-bit integer, short as a
// 16-bit one, double, float; an [in] text as const char *, an [out] text as
// char *; a pointer as a pointer.
std::string header_check(const Library &lib, const std::string &header);

}  // namespace tlbgen

#endif  // KT5241_HEADER_CHECK_H
