"""Python interface to the kt5241 programmable DC voltage and current source.

Example::

    import kt5241

    with kt5241.open_gpib(5, reset=True) as source:
        print(source.identification)
        source.configure_voltage(kt5241.VoltageRange.R10V, current_limit=0.05)
        source.voltage = 1.5
        print(source.voltage, source.status)

Openers (each returns an Instrument, a context manager that closes it)
    open_gpib(address, reset=False, verify=True)
    open_serial(com_port=1, baud_rate=9600, timeout=1.0, block_check=True,
                group=1, user=2, reset=False, verify=True)

The handle (Instrument); values in V and A unless a unit is named
    voltage, current           output set-points (read and set)
    current_mA                 the current set-point in mA
    set_voltage(value, unit="V"), set_current(value, unit)
                               a value in a unit: "V" "mV" "uV", "A" "mA" "uA"
    configure_voltage(range, current_limit= | current_limit_mA=, sense=)
    configure_current(range, voltage_limit)
    voltage_config, current_config
                               the configuration the instrument reports
    status                     event status and questionable condition, in words
    errors(), next_error(), check_errors(), system_error()
                               the instrument's error queue
    send(message), query(message)
                               any SCPI message; an answer
    lock_keys(locked=True), go_to_local(), close()
    verify, earlier_errors, output, interrupted, id, interface,
    identification, closed

Exceptions (all Kt5241Error but LibraryError and Interrupted)
    Kt5241Error                any failure: .status, .function, .text, .code
    ArgumentError              an argument failed the driver's test (a ValueError)
    MessageError               a message the driver will not send (a ValueError)
    PortError                  the serial port cannot be used (an OSError)
    LinkError                  the exchange failed (an OSError)
    ReplyTimeoutError          no reply or answer in time (231, a TimeoutError)
    NotReachableError          not this handle's instrument now (232):
                               InstrumentClosedError, InterfaceChangedError
    AnswerError                an answer without its number (236)
    AnswerCutError             an answer longer than the driver delivers (239)
    InstrumentError            the instrument refused a setting (312)
    LimitReached               the level stands, held by a limit (310, 311)
    LibraryError               the driver library cannot be loaded (an OSError)
    Interrupted                Ctrl-C, raised once the call had finished (a
                               KeyboardInterrupt), with how the call ended
    EarlierErrorsWarning       a setting was applied, and before it the status
                               held errors something earlier left (a warning)

Verified settings.  A setting is judged by what it caused: before it the
handle reads "*ESR?" (and the error queue) whenever anything since the
last reading could have left an event (an opening, an unverified call, a
query, a failed call), and reports what it finds apart, as EarlierErrors
(the exception's .earlier, the handle's earlier_errors, or an
EarlierErrorsWarning when the setting was applied); then it sends the
setting and reads "*ESR?" again: applied, LimitReached (the level stands),
InstrumentError (refused, with the instrument's errors), or the link's
exception with verdict "unknown" (it went out; the check did not answer).
Settings and their checks hold one lock: no other thread's call comes
between them.

Status codes: StatusCode (an IntEnum of the header's codes), status_text().
Enumerations: VoltageRange, CurrentRange (.full_scale in V and A), Sense,
VoltageUnit, CurrentUnit.  PyMeasure: kt5241.pymeasure.Kt5241Source.
help(kt5241.Instrument) and help(kt5241.Kt5241Error) tell the rest.

Units.  Every number without a unit is in volts or amperes; a unit text,
a VoltageUnit or CurrentUnit, or a name that ends in its unit (current_mA,
current_limit_mA=, voltage_limit_V=) asks for another.  set_current needs
its unit (it used to take milliamperes without one), and configure_voltage
takes its current limit by name.

The library is found through the environment variable KT5241_LIBRARY (a
path), else where `cmake --install` put it next to the package, else by the
system's usual search ("libkt5241.so.1" on Linux, "kt5241.dll" on Windows).

The driver's state is driver-wide: the most recent open_gpib or open_serial
decides whether every open instrument is reached over GPIB or over the
serial line.  A handle knows its link: while the driver is on the other one
its calls raise InterfaceChangedError and send nothing; opening any
instrument of its link again makes it reachable.  Every handle of one
instrument shares its state: closing one closes them all.

Every argument is checked before it is handed to the C library: an integer
outside the C int range or a real that is not finite raises ValueError, and
nothing is sent.

Ctrl-C during a call (a serial exchange can take seconds) takes effect when
the driver returns, which Python cannot hasten; the package then lets the
call finish, with the check of a setting, and raises Interrupted with how it
ended ("applied", "refused: ...", "unknown ..."); the handle keeps it in
`interrupted`.
"""

from ._codes import StatusCode as StatusCode
from ._driver import MAX_CMD as MAX_CMD, load_library as load_library
from ._errors import (AnswerCutError as AnswerCutError, AnswerError as AnswerError,
                      ArgumentError as ArgumentError,
                      EarlierErrorsWarning as EarlierErrorsWarning,
                      InstrumentClosedError as InstrumentClosedError,
                      InstrumentError as InstrumentError,
                      InterfaceChangedError as InterfaceChangedError,
                      Kt5241Error as Kt5241Error, LibraryError as LibraryError,
                      LimitReached as LimitReached, LinkError as LinkError,
                      MessageError as MessageError, NotReachableError as NotReachableError,
                      PortError as PortError, ReplyTimeoutError as ReplyTimeoutError,
                      status_text as status_text)
from ._instrument import (GPIB as GPIB, SERIAL as SERIAL, CurrentConfig as CurrentConfig,
                          CurrentRange as CurrentRange, CurrentUnit as CurrentUnit,
                          EarlierErrors as EarlierErrors,
                          Instrument as Instrument, Sense as Sense, Status as Status,
                          VoltageConfig as VoltageConfig, VoltageRange as VoltageRange,
                          VoltageUnit as VoltageUnit, open_gpib as open_gpib,
                          open_serial as open_serial)
from ._interrupts import Interrupted as Interrupted
from ._policy import EVENT_STATUS_BITS as EVENT_STATUS_BITS
from ._policy import QUESTIONABLE_BITS as QUESTIONABLE_BITS

# No __all__: pydoc documents every class named in one, and help(kt5241)
# would list the inherited members of each enumeration and exception after
# the overview above.  The names above are exported explicitly ("as"), for
# type checkers.

__version__ = "1.1.0"
