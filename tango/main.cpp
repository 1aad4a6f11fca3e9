// kt5241-tango: the Tango device server of kt5241 sources.
//
//   kt5241-tango INSTANCE [Tango options: -v4, -file=DB, -ORBendPoint ...]
#include <tango.h>

#include <string>

#include "document_path.h"
#include "kt5241_class.h"

namespace {

const char kUsage[] =
    "usage: kt5241-tango INSTANCE [-v[LEVEL]] [-file=DATABASE_FILE] [-ORBendPoint giop:tcp:HOST:PORT]\n"
    "Serves kt5241 DC voltage and current sources as Tango devices (class Kt5241,\n"
    "one device per instrument), over GPIB or RS-232 through the kt5241 driver.\n"
    "INSTANCE is the server's instance: with a Tango database (TANGO_HOST) its\n"
    "devices and their properties come from there, with -file= from a Tango file\n"
    "database.\n"
    "\n"
    "  -v[LEVEL]              Tango's trace level, 1 to 5\n"
    "  -file=DATABASE_FILE    a Tango file database instead of the Tango database\n"
    "  -ORBendPoint giop:tcp:HOST:PORT   where the server listens\n"
    "  --help                 this text\n";

}  // namespace

// Tango asks the server for its classes here: at the start, and again after
// the admin device deleted them (RestartServer, its Init).
void Tango::DServer::class_factory() { add_class(new kt5241::tango_server::Kt5241Class("Kt5241")); }

int main(int argc, char *argv[]) {
    // Help is answered before Tango sees the arguments, and only when --help stands alone; next to
    // an instance name it goes on to Tango's own option parsing.
    if (argc == 2 && std::string(argv[1]) == "--help") {
        const std::string document = kt5241::docs::documentPath(
            kt5241::docs::procSelfProgram(), KT5241_TANGO_DOCS_FROM_BIN, "tango.md", "docs/tango.md");
        std::cout << kUsage << "\nProperties, attributes, commands, states and deployment: " << document
                  << std::endl;
        return 0;
    }
    try {
        // init() takes the instance name and the Tango options and makes the process's one Util;
        // server_init() then has Tango call class_factory() above, so the device class exists
        // before requests are served.
        Tango::Util *util = Tango::Util::init(argc, argv);
        util->server_init(false);
        std::cout << "Ready to accept request" << std::endl;
        // Blocks while requests are served. The ready line above is printed only once
        // server_init() has returned without throwing.
        util->server_run();
    } catch (const std::bad_alloc &) {
        std::cerr << "kt5241-tango: out of memory" << std::endl;
        return 1;
    } catch (const CORBA::Exception &failure) {
        // Tango's DevFailed derives from CORBA::Exception, so a failed start is printed here and
        // ends with exit status 1.
        Tango::Except::print_exception(failure);
        return 1;
    }
    // `util` is local to the try block, so the singleton is fetched again; both catches return
    // before this.
    Tango::Util::instance()->server_cleanup();
    return 0;
}
