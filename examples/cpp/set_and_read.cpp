// Opens a kt5241, puts it into current output, sets 2.5 mA and reads the
// configuration and the current back.
//
//   set_and_read [gpib ADDRESS]                over GPIB (default: address 5)
//   set_and_read serial COMPORT GROUP USER     over RS-232, 9600 baud, block check on
#include <kt5241.h>

#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>

namespace {

// A non-zero status as an exception.
void check(int status, const char *call) {
    if (status != 0) throw std::runtime_error(std::string(call) + " returned status " + std::to_string(status));
}

// An open instrument, closed when it goes out of scope.
class Source {
public:
    static Source gpib(int address) {
        char idn[kt5241_MAX_CMD];
        int id = 0;
        check(kt5241_init_gpib(address, 1, idn, &id), "kt5241_init_gpib");
        return Source(id, idn);
    }
    static Source serial(int comPort, int group, int user) {
        char idn[kt5241_MAX_CMD];
        int id = 0;
        check(kt5241_init_serial(comPort, 9600, 1.0, 1, group, user, idn, 1, &id),
              "kt5241_init_serial");
        return Source(id, idn);
    }
    Source(Source &&other) noexcept : id_(other.id_), idn_(std::move(other.idn_)) { other.id_ = 0; }
    Source(const Source &) = delete;
    Source &operator=(const Source &) = delete;
    Source &operator=(Source &&) = delete;
    ~Source() {
        if (id_ != 0) kt5241_close(id_);
    }

    int id() const { return id_; }
    const std::string &identification() const { return idn_; }

private:
    Source(int id, const char *idn) : id_(id), idn_(idn) {
        idn_.erase(idn_.find_last_not_of("\r\n") + 1);
    }
    int id_;
    std::string idn_;
};

}  // namespace

int main(int argc, char **argv) try {
    const std::string link = argc > 1 ? argv[1] : "gpib";
    if (!((link == "gpib" && (argc == 1 || argc == 3)) || (link == "serial" && argc == 5))) {
        std::cerr << "usage: " << argv[0] << " [gpib ADDRESS | serial COMPORT GROUP USER]\n";
        return 2;
    }
    Source source = link == "serial"
                        ? Source::serial(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]))
                        : Source::gpib(argc == 3 ? std::atoi(argv[2]) : 5);
    std::cout << "instrument " << source.id() << ": " << source.identification() << '\n';

    // 10 mA range, 5 V voltage limit; then 2.5 mA.
    check(kt5241_set_curr_config(source.id(), 2, 5.0), "kt5241_set_curr_config");
    int currentRange = 0;
    double voltageLimitV = 0.0;
    check(kt5241_get_curr_config(source.id(), &currentRange, &voltageLimitV), "kt5241_get_curr_config");
    std::cout << "range " << currentRange << ", voltage limit " << voltageLimitV << " V\n";

    check(kt5241_set_curr_value(source.id(), 2.5, 1), "kt5241_set_curr_value");
    double currentmA = 0.0;
    check(kt5241_get_curr_value(source.id(), &currentmA), "kt5241_get_curr_value");
    std::cout << "current " << currentmA << " mA\n";
    return 0;
} catch (const std::exception &error) {
    std::cerr << error.what() << '\n';
    return 1;
}
