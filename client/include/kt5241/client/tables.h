/*
 * kt5241/client/tables.h - the tables of the instrument client, as X-macro
 * lists in the manner of kt5241.h.
 *
 * What the client knows of the instrument beyond the driver's functions
 * lives here once: the words of the status registers, how a register or an
 * error queue entry decides the verdict of a setting, the bound of an error
 * queue reading, the names of the verdicts, and the units a value can go out
 * in.  The C++ client (kt5241::client) is built from these lists, and a
 * binding that calls the C API itself (Python, through ctypes) generates its
 * tables from this file, so that both judge a setting alike.
 *
 * Each list is one #define of the form NAME(X) whose body is a sequence of
 * X(...) entries, continued with backslashes; an entry's fields are names,
 * whole numbers and texts, a text written as one string literal or as
 * adjacent ones (which C joins).  The header is valid C as well as C++.
 */
#ifndef KT5241_CLIENT_TABLES_H
#define KT5241_CLIENT_TABLES_H

/*
 * The roles a status bit or an error queue entry plays in judging a
 * setting:
 *   NONE     says nothing about it;
 *   REFUSAL  the instrument did not execute (all of) the message;
 *   DEVICE   a device-dependent error: a limit reached when the
 *            questionable condition says so (the level stands, a limit holds
 *            the output), else a refusal.
 * A refusal outweighs a limit: event status 40 (command error and
 * device-dependent error) with a limit condition is a refusal.
 */

/* The standard event status register ("*ESR?", IEEE 488.2; reading it
 * clears it): X(name, bit, "words", role). */
#define kt5241_CLIENT_EVENT_BITS(X)                              \
    X(OPERATION_COMPLETE, 1, "operation complete", NONE)         \
    X(REQUEST_CONTROL, 2, "request control", NONE)               \
    X(QUERY_ERROR, 4, "query error", REFUSAL)                    \
    X(DEVICE_ERROR, 8, "device-dependent error", DEVICE)         \
    X(EXECUTION_ERROR, 16, "execution error", REFUSAL)           \
    X(COMMAND_ERROR, 32, "command error", REFUSAL)               \
    X(USER_REQUEST, 64, "user request", NONE)                    \
    X(POWER_ON, 128, "power on", NONE)

/* The questionable condition register ("STAT:QUES:COND?"): the output held
 * at a limit.  X(name, bit, "words", "the quantity whose limit holds"). */
#define kt5241_CLIENT_CONDITION_BITS(X)                                \
    X(VOLTAGE_LIMIT, 1, "limit reached on voltage", "voltage")         \
    X(CURRENT_LIMIT, 2, "limit reached on current", "current")

/* Classes of error queue codes (SCPI's numbering), for the verdict of a
 * setting whose event status the client did not read itself (the driver's
 * own check over GPIB): X(name, lowest, highest, "words", role).  Codes in
 * no class (positive, instrument-specific ones) count as DEVICE. */
#define kt5241_CLIENT_ERROR_CLASSES(X)                                  \
    X(COMMAND, -199, -100, "command error", REFUSAL)                    \
    X(EXECUTION, -299, -200, "execution error", REFUSAL)                \
    X(DEVICE_SPECIFIC, -399, -300, "device-specific error", DEVICE)     \
    X(QUERY, -499, -400, "query error", REFUSAL)

/* Constants: X(name, value, "what it is"). */
#define kt5241_CLIENT_CONSTANTS(X)                                                        \
    X(QUEUE_BOUND, 32, "the most error queue entries one reading takes: an instrument "   \
                       "that never answers code 0 cannot hold a caller")                  \
    X(DECIMALS, 6, "decimals of the driver's fixed-point text of a value (\"%f\")")       \
    X(SELECT_REPLY_PAUSE_MS, 10, "the driver's pause after each reply of a serial select")    \
    X(BINARY_NOISE_EXPONENT, -9, "a binary number that no unit carries exactly goes out "     \
                                 "rounded to the finest unit's last decimal when that moves " \
                                 "it by at most 10 to this power of itself")

/* The verdicts of a setting: X(name, "json name", "words").  The first four
 * judge what the instrument did; NOT_VERIFIED and FAILED say why there is
 * no judgement. */
#define kt5241_CLIENT_VERDICTS(X)                                                              \
    X(APPLIED, "applied", "the instrument executed it")                                        \
    X(APPLIED_AT_LIMIT, "applied_at_limit", "the level stands, and a limit holds the output")  \
    X(REFUSED, "refused", "the instrument refused it")                                         \
    X(UNKNOWN, "unknown", "it went out, but the check did not answer: whether the "            \
                          "instrument executed it is unknown")                                 \
    X(NOT_VERIFIED, "not_verified", "it went out; nobody asked the instrument")                \
    X(FAILED, "failed", "the driver call failed")

/* The units a value goes out in, coarsest first: X(name, the driver's unit
 * index, "SCPI suffix the driver appends", "unit for people", power of ten
 * relative to V or A).  A value goes out in the unit it was given in when
 * the driver has that unit and its six decimals carry the value exactly,
 * else in the coarsest unit that carries it exactly; when none does it is
 * not sent. */
#define kt5241_CLIENT_VOLTAGE_UNITS(X)  \
    X(V, 2, "V", "V", 0)                \
    X(MV, 1, "MV", "mV", -3)            \
    X(UV, 0, "UV", "uV", -6)

#define kt5241_CLIENT_CURRENT_UNITS(X)  \
    X(MA, 1, "MA", "mA", -3)            \
    X(UA, 0, "UA", "uA", -6)

#endif /* KT5241_CLIENT_TABLES_H */
