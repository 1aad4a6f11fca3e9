/*
 * load_by_name - a program that finds the installed driver as a test
 * program on the bench does: LoadLibrary("kt5241.dll"), no path, from a
 * folder that has no copy of it.  It prints where the DLL was found, opens
 * the instrument at GPIB address 5 through the GPIB library that
 * KT5241_GPIB_LIBRARY names (the simulated one, in the tests) and prints
 * its identification.  Exit status 0 only when all of it worked.
 */
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "kt5241.h"

typedef __typeof__(kt5241_init_gpib) *init_gpib_function;
typedef __typeof__(kt5241_close) *close_function;

int main(void) {
    HMODULE driver = LoadLibraryA("kt5241.dll");
    if (!driver) {
        printf("LoadLibrary(\"kt5241.dll\") failed: error %lu\n", GetLastError());
        return 1;
    }
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(driver, path, sizeof path);
    printf("loaded %s\n", length ? path : "(no path)");

    init_gpib_function init_gpib = (init_gpib_function)(void (*)(void))GetProcAddress(driver, "kt5241_init_gpib");
    close_function close = (close_function)(void (*)(void))GetProcAddress(driver, "kt5241_close");
    if (!init_gpib || !close) {
        printf("kt5241.dll lacks kt5241_init_gpib or kt5241_close\n");
        return 1;
    }
    char identification[kt5241_MAX_CMD] = "";
    int instrument = 0;
    int status = init_gpib(5, 1, identification, &instrument);
    size_t end = strlen(identification);
    while (end > 0 && (identification[end - 1] == '\n' || identification[end - 1] == '\r')) identification[--end] = 0;
    printf("kt5241_init_gpib -> %d: %s\n", status, identification);
    if (status != 0) return 1;
    status = close(instrument);
    printf("kt5241_close -> %d\n", status);
    return status == 0 ? 0 : 1;
}
