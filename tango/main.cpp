// kt5241-tango: the Tango device server of kt5241 sources.
//
//   kt5241-tango INSTANCE [Tango options: -v4, -file=DB, -ORBendPoint ...]
#include <tango.h>

#include "kt5241_class.h"

// Tango asks the server for its classes here: at the start, and again after
// the admin device deleted them (RestartServer, its Init).
void Tango::DServer::class_factory() { add_class(new kt5241::tango_server::Kt5241Class("Kt5241")); }

int main(int argc, char *argv[]) {
    try {
        Tango::Util *util = Tango::Util::init(argc, argv);
        util->server_init(false);
        std::cout << "Ready to accept request" << std::endl;
        util->server_run();
    } catch (const std::bad_alloc &) {
        std::cerr << "kt5241-tango: out of memory" << std::endl;
        return 1;
    } catch (const CORBA::Exception &failure) {
        Tango::Except::print_exception(failure);
        return 1;
    }
    Tango::Util::instance()->server_cleanup();
    return 0;
}
