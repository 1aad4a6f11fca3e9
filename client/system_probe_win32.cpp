// The system probes on Windows.  Windows does not tell which process holds
// a COM port.
#include "system_probe.h"

#include <windows.h>

#include <cstdlib>

namespace kt5241::client {

namespace {

// Gives the system's text without its final line break and full stop, so that it fits inside a
// sentence. A code without a text becomes "system error" and its number.
std::string systemMessage(DWORD code) {
    char text[512] = {};
    // Some messages hold placeholders such as %1. With no arguments to fill them,
    // FORMAT_MESSAGE_IGNORE_INSERTS must leave them as they are.
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                  sizeof text, nullptr);
    std::string message(text, length);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    if (message.empty()) message = "system error " + std::to_string(code);
    return message;
}

}  // namespace

std::vector<std::string> gpibLibraryNames() {
    // The pointer size tells whether this is a 64-bit program, which decides the name tried first.
    if (sizeof(void *) == 8) return {"ni4882.dll", "gpib-32.dll"};
    return {"gpib-32.dll", "ni4882.dll"};
}

LibraryLoad tryLoadLibrary(const std::string &file, const std::vector<std::string> &entries) {
    LibraryLoad result;
    HMODULE module = LoadLibraryA(file.c_str());
    if (!module) {
        // GetLastError must come directly after the failed call, before another system call
        // replaces its code.
        result.error = systemMessage(GetLastError());
        return result;
    }
    result.loaded = true;
    for (const std::string &entry : entries)
        if (!GetProcAddress(module, entry.c_str())) result.missing.push_back(entry);
    FreeLibrary(module);
    return result;
}

std::string environmentValue(const char *name) {
    char value[1024];
    const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    // When the buffer is too small, Windows returns the size needed, not the length copied. A
    // value of 1024 or more characters is therefore treated as unset.
    return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
}

std::string defaultSerialDevice(int port) { return "\\\\.\\COM" + std::to_string(port); }

std::string exampleSerialDevice() { return "\\\\.\\COM5"; }

DeviceOpen tryOpenSerialDevice(const std::string &path) {
    DeviceOpen result;
    // Windows requires a share mode of 0 and OPEN_EXISTING for COM ports, so the open fails while
    // another program has the port.
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        result.permission = code == ERROR_ACCESS_DENIED;
        result.gone = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_DEV_NOT_EXIST;
        result.error = systemMessage(code);
        return result;
    }
    result.opened = true;
    DCB settings{};
    // GetCommState expects the structure's size to be filled in beforehand. It fails on a handle
    // that is not a serial port, which leaves serialLine false.
    settings.DCBlength = sizeof settings;
    if (GetCommState(handle, &settings)) result.serialLine = true;
    else result.error = systemMessage(GetLastError());
    CloseHandle(handle);
    return result;
}

std::vector<DeviceHolder> deviceHolders(const std::string &) { return {}; }

}  // namespace kt5241::client
