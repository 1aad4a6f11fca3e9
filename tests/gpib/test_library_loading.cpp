// The shared library as a program uses it: loaded with dlopen, binding the
// GPIB controller library file named by KT5241_GPIB_LIBRARY.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "kt5241.h"

namespace {

// RTLD_LOCAL keeps the driver's symbols out of the global scope, so a test reaches its functions
// only through get, which needs the exact exported name.
struct Driver {
    void *handle = dlopen(KT5241_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    template <typename Fn>
    Fn get(const char *name) {
        return reinterpret_cast<Fn>(dlsym(handle, name));
    }
};

// RTLD_NOLOAD gives a handle only if the library is already in the process, so asking for the
// journal can't load it. An empty string therefore also stands for a library that isn't loaded.
const char *journal(const char *library) {
    void *stub = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
    if (stub == nullptr) return "";
    auto fn = reinterpret_cast<const char *(*)()>(dlsym(stub, "stub_gpib_journal"));
    return fn ? fn() : "";
}

TEST(LibraryLoading, BindsTheNamedGpibLibraryOnFirstUse) {
    setenv("KT5241_GPIB_LIBRARY", STUB_GPIB_LIBRARY, 1);
    Driver driver;
    ASSERT_NE(driver.handle, nullptr) << dlerror();
    auto init = driver.get<decltype(&kt5241_init_gpib)>("kt5241_init_gpib");
    auto close = driver.get<decltype(&kt5241_close)>("kt5241_close");
    ASSERT_TRUE(init && close);

    char idn[kt5241_MAX_CMD];
    int id = 0;
    ASSERT_EQ(init(9, 1, idn, &id), 0);
    EXPECT_EQ(id, 1);
    EXPECT_STREQ(idn, "STUB,GPIB,0,1.0\n");
    EXPECT_EQ(close(id), 0);
    // The journal is one string in call order, so an extra, missing or reordered GPIB call fails
    // here. The address 9 given to init shows up in "ibpad 3 9".
    EXPECT_EQ(std::string(journal(STUB_GPIB_LIBRARY)),
              "ibdev 0;timo 13 eot;pad 0 eos;ibpad 3 9;ibclr 3;ibwrt 3 5;ibwrt 3 6;ibrd 3 99;"
              "ibeos 3 1034;ibwait 3 0;ibstop 3;ibloc 3;ibonl 3 0;");
}

TEST(LibraryLoading, ALibraryLackingACallIsRefusedAndAnotherTriedLater) {
    setenv("KT5241_GPIB_LIBRARY", STUB_GPIB_LIBRARY_INCOMPLETE, 1);
    Driver driver;
    auto init = driver.get<decltype(&kt5241_init_gpib)>("kt5241_init_gpib");
    char idn[kt5241_MAX_CMD];
    int id = 0;
    EXPECT_EQ(init(9, 0, idn, &id), kt5241_ERR_NO_SLOT);
    EXPECT_STREQ(journal(STUB_GPIB_LIBRARY_INCOMPLETE), "");  // unloaded again, or never called
    // The same loaded driver gets the second attempt, so a failed binding must neither be
    // remembered nor use up the instrument slot.
    setenv("KT5241_GPIB_LIBRARY", STUB_GPIB_LIBRARY, 1);
    EXPECT_EQ(init(9, 0, idn, &id), 0);
}

TEST(LibraryLoading, NoLibraryAtAllGives220) {
    setenv("KT5241_GPIB_LIBRARY", "/nonexistent/libgpib.so.0", 1);
    Driver driver;
    auto init = driver.get<decltype(&kt5241_init_gpib)>("kt5241_init_gpib");
    char idn[kt5241_MAX_CMD];
    int id = 0;
    EXPECT_EQ(init(9, 0, idn, &id), kt5241_ERR_NO_SLOT);
}

}  // namespace
