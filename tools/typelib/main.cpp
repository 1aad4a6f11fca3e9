// kt5241_tlbgen - builds the driver's type library from its IDL file.
//
//   kt5241_tlbgen [--syskind win32|win64] -o OUTPUT.tlb INPUT.idl
//
// Exit status 0 on success; 1 with a message "file:line:column: error: ..."
// when the IDL is outside the supported subset; 2 on a usage or I/O error.
// The output is written completely or not at all.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "idl_parser.h"
#include "msft_writer.h"

namespace {

int usage() {
    std::cerr << "usage: kt5241_tlbgen [--syskind win32|win64] -o OUTPUT.tlb INPUT.idl\n";
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    std::string input, output;
    tlbgen::SysKind sys = tlbgen::SysKind::Win32;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "-o" || arg == "--output") && i + 1 < argc) {
            output = argv[++i];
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
    if (input.empty() || output.empty()) return usage();

    std::ifstream in(input, std::ios::binary);
    if (!in) {
        std::cerr << input << ": error: cannot read the file\n";
        return 2;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    std::vector<std::uint8_t> bytes;
    try {
        bytes = tlbgen::write_msft(tlbgen::parse_idl(text), sys);
    } catch (const tlbgen::ParseError &e) {
        std::cerr << input << ":" << e.line() << ":" << e.column() << ": error: " << e.what() << "\n";
        return 1;
    } catch (const tlbgen::WriteError &e) {
        std::cerr << input << ": error: " << e.what() << "\n";
        return 1;
    }

    // Write beside the target and rename, so that an interrupted run leaves
    // no truncated type library behind.
    const std::string temp = output + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            std::remove(temp.c_str());
            std::cerr << output << ": error: cannot write the file\n";
            return 2;
        }
    }
    std::remove(output.c_str());
    if (std::rename(temp.c_str(), output.c_str()) != 0) {
        std::remove(temp.c_str());
        std::cerr << output << ": error: cannot write the file\n";
        return 2;
    }
    return 0;
}
