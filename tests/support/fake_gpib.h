// A scripted NI-488.2 library: records every call and every byte written,
// hands out scripted answers, and fails any call on request.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "gpib/gpib_library.h"

namespace kt5241::testing {

struct GpibCall {
    std::string name;  // "ibdev", "ibwrt", ...
    int ud = 0;
    long arg = 0;       // pad, count, eos mode, ... as the call takes it
    std::string bytes;  // ibwrt: the bytes written
};

class FakeGpib {
public:
    static FakeGpib &instance();

    // Forgets every call, answer and injected failure; descriptors restart at 1.
    void reset();
    const GpibLibrary &library() const { return table_; }

    // Answers handed out by successive ibrd calls, each read taking what its
    // count allows (END with the answer's last byte, or at the end-of-string
    // byte once set) and leaving the rest to the next; an empty queue times
    // out.
    void queue_answer(std::string bytes) { answers_.push_back(std::move(bytes)); }
    // With an empty queue, ibrd answers the bytes last written (an echo device).
    void set_echo(bool on) { echo_ = on; }
    // The next `times` calls of `name` return ERR (ibdev: -1).
    void fail_next(const std::string &name, int times = 1) { failures_[name] += times; }

    const std::vector<GpibCall> &calls() const { return calls_; }
    std::vector<GpibCall> calls_named(const std::string &name) const;
    // The bytes of every ibwrt, in order.
    std::vector<std::string> written() const;
    int count(const std::string &name) const { return static_cast<int>(calls_named(name).size()); }
    // Descriptors opened and not yet taken offline.
    int online_devices() const;

    // Implementation of the calls (public for the thunks).
    int ibdev(int board, int pad, int sad, int timo, int eot, int eos);
    int ibpad(int ud, int pad);
    int ibclr(int ud);
    int ibwrt(int ud, const void *buffer, size_t count);
    int ibrd(int ud, void *buffer, size_t count);
    int ibeos(int ud, int eos);
    int ibloc(int ud);
    int ibonl(int ud, int v);
    int ibstop(int ud);
    int ibwait(int ud, int mask);

    struct Device {
        int pad = -1;
        int eos = 0;
        int timo = 0;
        int eot = 0;
        bool online = true;
    };
    const std::map<int, Device> &devices() const { return devices_; }

private:
    FakeGpib();
    int status(const std::string &name);
    GpibLibrary table_{};
    std::vector<GpibCall> calls_;
    std::deque<std::string> answers_;
    std::map<std::string, int> failures_;
    std::map<int, Device> devices_;
    int nextDescriptor_ = 1;
    bool echo_ = false;
    std::string lastWritten_;
};

}  // namespace kt5241::testing
