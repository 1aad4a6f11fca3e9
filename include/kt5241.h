/*
 * kt5241.h - driver for the kt5241 programmable DC voltage and current source.
 *
 * Contract
 * --------
 * Status codes.  Every function returns an int status code:
 *     0          success;
 *     -1 .. -7   the argument tested n-th failed its range test (code -n).
 *                The order of testing is part of each function's contract
 *                and is given with the function; it is not always the
 *                parameter order.  Pointer and text arguments are not
 *                counted in that order;
 *     < -7 (and, from kt5241_init_serial only, any negative value)
 *                an error of the serial port service, passed on unchanged
 *                (kt5241_PORT_ERRORS below);
 *     > 0        a driver or instrument error (kt5241_STATUS_CODES below).
 *     The driver holds no message texts; the lists below carry them for
 *     programs that want to show one.
 *
 * Threads.  The driver's state is driver-wide, not per instrument (the
 *     interface chosen by the latest initialisation, the text buffers, the
 *     serial protocol settings).  Every function holds one driver-wide lock
 *     for its whole duration, so calls from several threads are serialized
 *     and each exchange with an instrument is whole; a call that waits on an
 *     instrument makes the other threads wait too.
 *
 * Interface.  The most recent kt5241_init_gpib or kt5241_init_serial (even
 *     one that fails its argument tests) decides whether every open
 *     instrument is reached over GPIB or over the serial line.
 *
 * Buffers.  Every text output (instrumentIDString, systemError,
 *     instrumentAnswers) is a caller's buffer of at least kt5241_MAX_CMD
 *     (100) bytes.  The driver always ends what it writes there with a zero
 *     byte within those 100 bytes: a GPIB answer is delivered as at most 99
 *     bytes and a zero, a serial answer as at most 97 characters (without
 *     the instrument's line end) and a zero.
 *
 * Cut answers.  An answer longer than that (over GPIB more than 99 bytes,
 *     over the serial line more than 97 characters before the line end) is
 *     still read to its end, so that none of it is left for the next
 *     exchange: over GPIB further reads until the instrument marks the end
 *     (EOI or the line feed), at most kt5241_GPIB_MAX_READS_ON of them;
 *     over the serial line the whole answer block up to its ETX and its
 *     block check (at most kt5241_SERIAL_MAX_BLOCK_TEXT bytes of text).  Its
 *     first part is delivered, zero-terminated, and the call returns
 *     kt5241_ERR_ANSWER_CUT (239): kt5241_receive_scpi, kt5241_system_error
 *     and the read-back functions, which take no number from a cut answer.
 *     The two initialisations accept a cut identification: the instrument
 *     is opened and 0 is returned, with instrumentIDString holding the
 *     first 99 bytes (GPIB) or 97 characters (serial) of it.
 *
 * Messages.  A message is a text of at most kt5241_MAX_CMD characters; the
 *     driver appends one line feed.  A longer message is refused with
 *     kt5241_ERR_MESSAGE_TOO_LONG (235), and one that holds a byte to which
 *     the link gives a meaning with kt5241_ERR_RESERVED_BYTE (240), both
 *     before anything is sent.  Reserved over GPIB: the line feed (10),
 *     which would end the message early.  Reserved over the serial line:
 *     the line feed and the block protocol's STX (2), ETX (3), EOT (4), ENQ
 *     (5), ACK (6) and NAK (21), with which a message could end its own
 *     frame and start another one, for any instrument on the line.  Every
 *     other byte, 0x80 to 0xFF included, is sent as it is.  Which set
 *     applies follows the interface of the latest initialisation.
 *
 * Waits.  A call blocks while it waits for the instrument.  Over GPIB the
 *     first read of an answer is preceded by a 0.05 s pause, and every read
 *     is bounded by the device's 10 s time-out; a cut answer adds at most
 *     kt5241_GPIB_MAX_READS_ON reads.  Over the serial line every read is
 *     bounded by the port time-out T given to kt5241_init_serial, and:
 *     - a select exchange (every message) waits at most
 *       (1 + 22 + 16) * T + 22 * 0.01 s: T to bring the line into step
 *       (below), 1 + 5 + kt5241_SERIAL_MAX_JUNK_REPLIES reply reads, the
 *       0.01 s pause after each reply byte, and T after each stray reply;
 *     - a poll exchange (the answer of a query) waits at most 54 * T: T to
 *       bring the line into step, then up to six answer blocks (the first
 *       and one after each of five NAKs) of at most 8 * T each (2 * T for
 *       the opening byte, 5 * T for a text of up to
 *       kt5241_SERIAL_MAX_BLOCK_TEXT bytes, T for the block check), 4 * T
 *       for the block sent again after the last NAK, which is read and
 *       dropped (2 * T, T and T), and T for the closing byte.
 *     The README lists the longest wait of each function.
 *
 * Keeping the serial line in step.  An instrument may answer after the
 *     driver has stopped waiting; those bytes must not become the reply to
 *     a later frame.  So every exchange that did not end cleanly (231, 300,
 *     301, 230 after a frame went out, a stray reply byte, a missing or
 *     unexpected closing byte) holds its COM port back for T: the next
 *     exchange on that port, and the repetition of a frame after a stray
 *     reply, first reads and drops whatever arrives until T has passed since
 *     then, and discards what is waiting.  A call that comes later than that
 *     pays nothing; on a healthy line nothing is held.  Late bytes that
 *     arrive more than T after the exchange gave up are beyond this bound.
 *     An answer block begins with STX (or is EOT, 301); any other opening
 *     byte ends the poll with 231.  A cut answer read to its end leaves the
 *     line in step and holds nothing.
 *
 * Serial lines.  A COM port's device belongs to one program at a time.  The
 *     driver takes it when kt5241_init_serial opens the port and gives it up
 *     when no open instrument names the port any more (kt5241_close of the
 *     last one, or an initialisation that fails), or when the program ends,
 *     however it ends (killed too): nothing it leaves on the device keeps
 *     the next program out.  While it is held, another program's
 *     kt5241_init_serial on it fails at once with kt5241_PORT_ERR_BUSY and
 *     sends nothing; the instruments of one line are used from one program.
 *
 * Pointers.  A null pointer passed for a text or an output makes the call
 *     return kt5241_ERR_NULL_POINTER after its range tests and before
 *     anything is sent.
 */
#ifndef KT5241_H
#define KT5241_H

/* The calling convention: stdcall on 32-bit Windows, the default elsewhere. */
#if defined(_WIN32) && !defined(_WIN64)
#define KT5241_CALL __stdcall
#else
#define KT5241_CALL
#endif

#if defined(KT5241_BUILDING_LIBRARY)
#if defined(_WIN32)
#define KT5241_API __declspec(dllexport)
#else
#define KT5241_API __attribute__((visibility("default")))
#endif
#else
#define KT5241_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Constants of the interface description (module DLLConstants). */
enum {
    kt5241_CURRENT_ERROR = 2,     /* questionable condition bit: current (311) */
    kt5241_DEVICE_DEPT_ERROR = 8, /* event status bit: device-dependent error */
    kt5241_EXECUTION_ERROR = 16,  /* event status bit: execution error (312) */
    kt5241_GPIB = 0,              /* interface: GPIB */
    kt5241_MAX_CMD = 100,         /* longest message; size of every text buffer */
    kt5241_MAX_INSTR = 10,        /* GPIB slots; upper bound of instrumentID */
    kt5241_SERIAL = 1,            /* interface: RS-232 */
    kt5241_VOLTAGE_ERROR = 1      /* questionable condition bit: voltage (310) */
};

/* Control characters of the serial block protocol.  Define
 * KT5241_NO_CONTROL_CHARACTER_NAMES before including this header when these
 * short names clash with names of your own program. */
#ifndef KT5241_NO_CONTROL_CHARACTER_NAMES
enum { ACK = 6, CR = 13, ENQ = 5, EOT = 4, ETX = 3, NAK = 21, NUL = 0, STX = 2 };
#endif

/* A serial select exchange sends its frame again after each of up to this
 * many reply bytes that are neither ACK, NAK nor EOT; the next such byte
 * ends it with kt5241_ERR_READ (231): the instrument may have taken any of
 * those frames, so the outcome is unknown, as after a reply that never
 * came.  Unlike 300 (NAKs), it is not followed by the status check of a
 * value setting. */
enum { kt5241_SERIAL_MAX_JUNK_REPLIES = 16 };

/* The longest answer block text a serial poll reads to its ETX (five reads
 * of 99 bytes, the ETX within them); a block without ETX by then ends the
 * poll with 231. */
enum { kt5241_SERIAL_MAX_BLOCK_TEXT = 494 };

/* The most reads a GPIB query makes after the first one to reach the end of
 * an answer longer than 99 bytes (each of 99 bytes, bounded by the device's
 * time-out, with no pause); what is still left then is the instrument's to
 * drop at the next message, as IEEE 488.2 instruments do. */
enum { kt5241_GPIB_MAX_READS_ON = 10 };

/*
 * Driver and instrument status codes: X(name, value, text).
 * Codes -1 to -7 (argument tests) are not listed: -n names the n-th test.
 */
#define kt5241_STATUS_CODES(X)                                                               \
    X(kt5241_SUCCESS, 0, "success")                                                          \
    X(kt5241_ERR_NO_SLOT, 220,                                                               \
      "no free instrument slot, no GPIB device descriptor, or the GPIB library could not "  \
      "be loaded (libgpib.so.0, ni4882.dll/gpib-32.dll or KT5241_GPIB_LIBRARY)")            \
    X(kt5241_ERR_SLOT_FREE, 221, "the slot to be released holds no connection")              \
    X(kt5241_ERR_DEVICE_CLEAR, 224, "the GPIB device clear failed")                          \
    X(kt5241_ERR_WRITE, 230,                                                                 \
      "writing the message failed, or no open instrument with this instrumentID")           \
    X(kt5241_ERR_READ, 231,                                                                  \
      "reading the answer or reply failed or timed out, or the serial replies were "        \
      "neither ACK, NAK nor EOT")                                                            \
    X(kt5241_ERR_NOT_OPEN, 232, "the instrument is not open")                                \
    X(kt5241_ERR_ADDRESS, 233, "setting the GPIB primary address failed")                    \
    X(kt5241_ERR_LOCAL, 234, "the return to local failed")                                   \
    X(kt5241_ERR_MESSAGE_TOO_LONG, 235,                                                      \
      "the message, or the message made from a value, is longer than 100 characters")       \
    X(kt5241_ERR_NO_NUMBER, 236, "no number was read from the answer")                       \
    X(kt5241_ERR_EOS_MODE, 237, "setting the GPIB end-of-string mode failed")                \
    X(kt5241_ERR_NULL_POINTER, 238, "a text or output argument is a null pointer")           \
    X(kt5241_ERR_ANSWER_CUT, 239,                                                            \
      "the answer is longer than the driver delivers (GPIB 99 bytes, serial 97 characters): " \
      "it was read to its end and only its first part delivered, cut")                      \
    X(kt5241_ERR_RESERVED_BYTE, 240,                                                         \
      "the message holds a byte the link reserves (a line feed; on the serial line also "   \
      "STX, ETX, EOT, ENQ, ACK or NAK): nothing was sent")                                   \
    X(kt5241_ERR_RETRY_LIMIT, 300, "the instrument kept refusing (NAK or bad block check)")  \
    X(kt5241_ERR_EOT, 301, "the instrument ended the exchange (EOT)")                        \
    X(kt5241_ERR_VOLTAGE, 310, "questionable status: voltage error")                         \
    X(kt5241_ERR_CURRENT, 311, "questionable status: current error")                         \
    X(kt5241_ERR_EXECUTION, 312, "execution error: the instrument refused the value")

/*
 * Errors of the serial port service, returned by kt5241_init_serial when the
 * COM port cannot be opened or configured: X(name, value, text).
 */
#define kt5241_PORT_ERRORS(X)                                                          \
    X(kt5241_PORT_ERR_PORT_NUMBER, -101, "the COM port number is not 1 to 4")          \
    X(kt5241_PORT_ERR_OPEN, -102, "the COM port's device cannot be opened")            \
    X(kt5241_PORT_ERR_NOT_SERIAL, -103, "the COM port's device is not a serial line")  \
    X(kt5241_PORT_ERR_BAUD_RATE, -104, "the baud rate is not supported by the port")   \
    X(kt5241_PORT_ERR_NOT_OPEN, -105, "the COM port is not open")                      \
    X(kt5241_PORT_ERR_TIMEOUT, -106, "the port time-out ran out")                      \
    X(kt5241_PORT_ERR_IO, -107, "reading or writing the port failed")                  \
    X(kt5241_PORT_ERR_TIMEOUT_VALUE, -108, "the port time-out cannot be set")          \
    X(kt5241_PORT_ERR_LINE_SETTINGS, -109, "only 8 data bits, no parity, 1 stop bit")  \
    X(kt5241_PORT_ERR_BUSY, -110, "the COM port is held by another program")

/*
 * The arguments each function tests, in the order of testing: status -n
 * names the n-th of them.  X(function, "names, in order, comma-separated").
 * kt5241_send_scpi and kt5241_receive_scpi test none.
 */
#define kt5241_ARGUMENT_TESTS(X)                                                              \
    X(kt5241_init_gpib, "address,reset")                                                      \
    X(kt5241_init_serial,                                                                     \
      "COMPort,baudRate,timeout_seconds,blockCheck,groupAddress,userAddress,reset")           \
    X(kt5241_local_gpib, "instrumentID")                                                      \
    X(kt5241_set_volt_config, "instrumentID,voltageRange,voltageSense,currentLimitmA")        \
    X(kt5241_get_volt_config, "instrumentID")                                                 \
    X(kt5241_set_curr_config, "instrumentID,currentRange,voltageLimitV")                      \
    X(kt5241_get_curr_config, "instrumentID")                                                 \
    X(kt5241_set_volt_value, "instrumentID,voltageUnit,voltageValue")                         \
    X(kt5241_get_volt_value, "instrumentID")                                                  \
    X(kt5241_set_curr_value, "instrumentID,currentUnit,currentValue")                         \
    X(kt5241_get_curr_value, "instrumentID")                                                  \
    X(kt5241_system_error, "instrumentID")                                                    \
    X(kt5241_system_keyboard, "instrumentID,keyboard")                                        \
    X(kt5241_send_scpi, "")                                                                   \
    X(kt5241_receive_scpi, "")                                                                \
    X(kt5241_close, "instrumentID")

#define kt5241_DEFINE_CODE_(name, value, text) name = value,
enum kt5241_status { kt5241_STATUS_CODES(kt5241_DEFINE_CODE_) };
enum kt5241_port_error { kt5241_PORT_ERRORS(kt5241_DEFINE_CODE_) };
#undef kt5241_DEFINE_CODE_

/* ---- Initialize -------------------------------------------------------- */

/* Opens the instrument at GPIB primary address `address`.  With reset 1 the
 * instrument first gets a device clear and "*RST".  Always reads "*IDN?"
 * into instrumentIDString (>= 100 bytes; a longer identification is
 * delivered cut to its first 99 bytes, and the opening still succeeds) and,
 * on success only, writes the instrument's number to *instrumentID.  Switches every open instrument to
 * GPIB, even when an argument test then fails.  The GPIB library is loaded
 * at the first opening: KT5241_GPIB_LIBRARY when set, else libgpib.so.0 on
 * Linux, ni4882.dll then gpib-32.dll for 64-bit Windows, gpib-32.dll then
 * ni4882.dll for 32-bit Windows (220 when none loads).
 * Tests: -1 address 0..30; -2 reset 0..1.
 * Codes: 220, 224, 230, 231, 233, 237, 238. */
KT5241_API int KT5241_CALL kt5241_init_gpib(int address, int reset, char *instrumentIDString,
                                            int *instrumentID);

/* Opens the instrument at groupAddress/userAddress on COM port COMPort
 * (baudRate 8N1, reads bounded by timeout_seconds; blockCheck 1 adds a block
 * check character to every frame, for every serial instrument).  With reset
 * 1 sends "*RST"; always reads "*IDN?" into instrumentIDString (>= 100
 * bytes; a longer identification is delivered cut to its first 97
 * characters, and the opening still succeeds); on success writes the
 * instrument's number (1..9) to *instrumentID.
 * Switches every open instrument to the serial line, even when an argument
 * test then fails.
 * A time-out of 0 lets every read take only what has already arrived, so
 * the first exchange fails at once with 231 (its frame has gone out).
 * Tests: -1 COMPort 1..4; -2 baudRate 1200..19200; -3 timeout_seconds
 * 0.0..72000.0; -4 blockCheck 0..1; -5 groupAddress 0..15; -6 userAddress
 * 0..15; -7 reset 0..1.
 * Codes: 220, 230, 231, 238, 300, 301, and the port errors (-110: another
 * program holds the line). */
KT5241_API int KT5241_CALL kt5241_init_serial(int COMPort, int baudRate, double timeout_seconds,
                                              int blockCheck, int groupAddress, int userAddress,
                                              char *instrumentIDString, int reset,
                                              int *instrumentID);

/* Sends go-to-local to the GPIB instrument instrumentID, whatever interface
 * the latest initialisation chose; 232, and nothing on the bus, when no
 * GPIB instrument is open under that number.
 * Tests: -1 instrumentID 1..10.  Codes: 232, 234. */
KT5241_API int KT5241_CALL kt5241_local_gpib(int instrumentID);

/* ---- Configure --------------------------------------------------------- */

/* Voltage output: voltageRange 0 auto, 1 10 mV, 2 100 mV, 3 1 V, 4 10 V,
 * 5 100 V; currentLimitmA from 0.10000000149011612 to 200.0 mA (to 20.0 mA
 * on the 100 V range); voltageSense 0 internal, 1 external.  Sends the limit,
 * then the range, then the sense.
 * Tests: -1 instrumentID 1..10; -2 voltageRange 0..5; -3 voltageSense 0..1;
 * -4 currentLimitmA.  Codes: transport codes. */
KT5241_API int KT5241_CALL kt5241_set_volt_config(int instrumentID, int voltageRange,
                                                  double currentLimitmA, int voltageSense);

/* Reads the voltage configuration back as the enumerations above
 * (*voltageSense -1 when the instrument names neither sense).  Each output
 * is written as soon as its answer is decoded.
 * Tests: -1 instrumentID 1..10.  Codes: transport codes, 236, 238, 239. */
KT5241_API int KT5241_CALL kt5241_get_volt_config(int instrumentID, int *voltageRange,
                                                  double *currentLimitmA, int *voltageSense);

/* Current output: currentRange 0 auto, 1 1 mA, 2 10 mA, 3 100 mA;
 * voltageLimitV from 0.10000000149011612 to 180.0 V (to 20.0 V on the
 * 100 mA range).  Sends the limit, then the range.
 * Tests: -1 instrumentID 1..10; -2 currentRange 0..3; -3 voltageLimitV.
 * Codes: transport codes. */
KT5241_API int KT5241_CALL kt5241_set_curr_config(int instrumentID, int currentRange,
                                                  double voltageLimitV);

/* Reads the current configuration back.
 * Tests: -1 instrumentID 1..10.  Codes: transport codes, 236, 238, 239. */
KT5241_API int KT5241_CALL kt5241_get_curr_config(int instrumentID, int *currentRange,
                                                  double *voltageLimitV);

/* ---- Output Values ----------------------------------------------------- */

/* Sets the output voltage; voltageUnit 0 uV, 1 mV, 2 V.  Over GPIB the
 * instrument's status is checked after the setting (310, 311, 312); over
 * the serial line only when the instrument kept refusing the setting with
 * NAK (300).  The instrument never took that value, so the call returns 300
 * unless the check finds an error standing (310, 311 or 312, which then
 * take its place); a clean status, or a check that fails itself, leaves the
 * 300.  A serial select that ends in 231 (no reply, or too many stray
 * replies) is not checked: whether the value arrived is unknown.
 * Tests: -1 instrumentID 1..10; -2 voltageUnit 0..2; -3 voltageValue finite
 * (NaN and the infinities have no fixed-point text).
 * Codes: transport codes, 235, 236, 239, 310, 311, 312. */
KT5241_API int KT5241_CALL kt5241_set_volt_value(int instrumentID, double voltageValue,
                                                 int voltageUnit);

/* Reads the output voltage in volts.
 * Tests: -1 instrumentID 1..10.  Codes: transport codes, 236, 238, 239. */
KT5241_API int KT5241_CALL kt5241_get_volt_value(int instrumentID, double *voltageValueV);

/* Sets the output current; currentUnit 0 uA, 1 mA.  Status check as above.
 * Tests: -1 instrumentID 1..10; -2 currentUnit 0..1; -3 currentValue finite.
 * Codes: transport codes, 235, 236, 239, 310, 311, 312. */
KT5241_API int KT5241_CALL kt5241_set_curr_value(int instrumentID, double currentValue,
                                                 int currentUnit);

/* Reads the output current in milliamperes.
 * Tests: -1 instrumentID 1..10.  Codes: transport codes, 236, 238, 239. */
KT5241_API int KT5241_CALL kt5241_get_curr_value(int instrumentID, double *currentValuemA);

/* ---- System ------------------------------------------------------------ */

/* Reads one entry of the instrument's error queue, unparsed, into
 * systemError (>= 100 bytes); 239 with its first part when it is longer.
 * Tests: -1 instrumentID 1..10.  Codes: transport codes, 238, 239. */
KT5241_API int KT5241_CALL kt5241_system_error(int instrumentID, char *systemError);

/* Locks (keyboard 1) or unlocks (keyboard 0) the front panel keys.
 * Tests: -1 instrumentID 1..10; -2 keyboard 0..1.  Codes: transport codes. */
KT5241_API int KT5241_CALL kt5241_system_keyboard(int instrumentID, int keyboard);

/* Sends any SCPI message (at most 100 characters, none of the link's
 * reserved bytes: see Messages above).
 * No range tests; an instrumentID that names no open instrument gives 230.
 * Codes: 230, 235, 238, 240, and over the serial line 231, 300, 301. */
KT5241_API int KT5241_CALL kt5241_send_scpi(int instrumentID, const char *sendSCPIMessage);

/* Sends a SCPI query and reads its answer into instrumentAnswers
 * (>= 100 bytes, always zero-terminated; 239 with its first part when the
 * answer is longer, see Cut answers above).  After a failed write nothing
 * is read and instrumentAnswers is untouched.
 * No range tests.  Codes: 230, 231, 235, 238, 239, 240, and over the serial
 * line 300, 301. */
KT5241_API int KT5241_CALL kt5241_receive_scpi(int instrumentID, const char *sendSCPIMessage,
                                               char *instrumentAnswers);

/* ---- Close ------------------------------------------------------------- */

/* Closes the instrument in the table of the current interface.  A COM port
 * that no open instrument names any more is closed with it.
 * Tests: -1 instrumentID 1..10.  Codes: 232. */
KT5241_API int KT5241_CALL kt5241_close(int instrumentID);

#ifdef __cplusplus
}
#endif

#endif /* KT5241_H */
