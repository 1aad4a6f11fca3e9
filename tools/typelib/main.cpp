// kt5241_tlbgen - builds the driver's type library from its IDL file.
//
//   kt5241_tlbgen [--syskind win32|win64] [-o OUTPUT.tlb]
//                 [--header-check OUTPUT.cpp [--header kt5241.h]] INPUT.idl
//
//   -o               the type library (MSFT format)
//   --header-check   a C++ file that fails to compile unless the C header
//                    (--header, default kt5241.h) declares the IDL's
//                    functions and constants the same way
//
// Exit status 0 on success; 1 with a message "file:line:column: error: ..."
// when the IDL is outside the supported subset; 2 on a usage or I/O error.
// Each output is written completely or not at all.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "header_check.h"
#include "idl_parser.h"
#include "msft_writer.h"

namespace {

int usage() {
    std::cerr << "usage: kt5241_tlbgen [--syskind win32|win64] [-o OUTPUT.tlb]\n"
                 "                     [--header-check OUTPUT.cpp [--header kt5241.h]] INPUT.idl\n";
    return 2;
}

// Writes beside the target and renames, so that an interrupted run leaves
// no truncated file behind.
bool writeFile(const std::string &path, const char *data, std::size_t size) {
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(data, static_cast<std::streamsize>(size));
        out.close();
        if (!out) {
            std::remove(temp.c_str());
            return false;
        }
    }
    std::remove(path.c_str());
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    std::string input, output, check, header = "kt5241.h";
    tlbgen::SysKind sys = tlbgen::SysKind::Win32;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "-o" || arg == "--output") && i + 1 < argc) {
            output = argv[++i];
        } else if (arg == "--header-check" && i + 1 < argc) {
            check = argv[++i];
        } else if (arg == "--header" && i + 1 < argc) {
            header = argv[++i];
        } else if (arg == "--syskind" && i + 1 < argc) {
            const std::string kind = argv[++i];
            if (kind == "win32") sys = tlbgen::SysKind::Win32;
            else if (kind == "win64") sys = tlbgen::SysKind::Win64;
            else return usage();
        } else if (!arg.empty() && arg[0] == '-') {
            return usage();
        } else if (input.empty()) {
            input = arg;
        } else {
            return usage();
        }
    }
    if (input.empty() || (output.empty() && check.empty())) return usage();

    std::ifstream in(input, std::ios::binary);
    if (!in) {
        std::cerr << input << ": error: cannot read the file\n";
        return 2;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    std::vector<std::uint8_t> bytes;
    std::string checkText;
    try {
        const tlbgen::Library lib = tlbgen::parse_idl(text);
        if (!output.empty()) bytes = tlbgen::write_msft(lib, sys);
        if (!check.empty()) checkText = tlbgen::header_check(lib, header);
    } catch (const tlbgen::ParseError &e) {
        std::cerr << input << ":" << e.line() << ":" << e.column() << ": error: " << e.what() << "\n";
        return 1;
    } catch (const tlbgen::WriteError &e) {
        std::cerr << input << ": error: " << e.what() << "\n";
        return 1;
    }

    if (!output.empty() && !writeFile(output, reinterpret_cast<const char *>(bytes.data()), bytes.size())) {
        std::cerr << output << ": error: cannot write the file\n";
        return 2;
    }
    if (!check.empty() && !writeFile(check, checkText.data(), checkText.size())) {
        std::cerr << check << ": error: cannot write the file\n";
        return 2;
    }
    return 0;
}
