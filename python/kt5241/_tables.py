"""The instrument client's tables (generated from client/include/kt5241/client/tables.h
by tools/generate_codes.py): one tuple of entries per list, each entry the
fields of its X(...) in the header's order."""

EVENT_BITS = (
    ('OPERATION_COMPLETE', 1, 'operation complete', 'NONE'),
    ('REQUEST_CONTROL', 2, 'request control', 'NONE'),
    ('QUERY_ERROR', 4, 'query error', 'REFUSAL'),
    ('DEVICE_ERROR', 8, 'device-dependent error', 'DEVICE'),
    ('EXECUTION_ERROR', 16, 'execution error', 'REFUSAL'),
    ('COMMAND_ERROR', 32, 'command error', 'REFUSAL'),
    ('USER_REQUEST', 64, 'user request', 'NONE'),
    ('POWER_ON', 128, 'power on', 'NONE'),
)

CONDITION_BITS = (
    ('VOLTAGE_LIMIT', 1, 'limit reached on voltage', 'voltage'),
    ('CURRENT_LIMIT', 2, 'limit reached on current', 'current'),
)

ERROR_CLASSES = (
    ('COMMAND', -199, -100, 'command error', 'REFUSAL'),
    ('EXECUTION', -299, -200, 'execution error', 'REFUSAL'),
    ('DEVICE_SPECIFIC', -399, -300, 'device-specific error', 'DEVICE'),
    ('QUERY', -499, -400, 'query error', 'REFUSAL'),
)

CONSTANTS = (
    ('QUEUE_BOUND', 32, 'the most error queue entries one reading takes: an instrument that never answers code 0 cannot hold a caller'),
    ('DECIMALS', 6, 'decimals of the driver\'s fixed-point text of a value ("%f")'),
    ('SELECT_REPLY_PAUSE_MS', 10, "the driver's pause after each reply of a serial select"),
    ('BINARY_NOISE_EXPONENT', -9, "a binary number that no unit carries exactly goes out rounded to the finest unit's last decimal when that moves it by at most 10 to this power of itself"),
)

VERDICTS = (
    ('APPLIED', 'applied', 'the instrument executed it'),
    ('APPLIED_AT_LIMIT', 'applied_at_limit', 'the level stands, and a limit holds the output'),
    ('REFUSED', 'refused', 'the instrument refused it'),
    ('UNKNOWN', 'unknown', 'it went out, but the check did not answer: whether the instrument executed it is unknown'),
    ('NOT_VERIFIED', 'not_verified', 'it went out; nobody asked the instrument'),
    ('FAILED', 'failed', 'the driver call failed'),
)

VOLTAGE_UNITS = (
    ('V', 2, 'V', 'V', 0),
    ('MV', 1, 'MV', 'mV', -3),
    ('UV', 0, 'UV', 'uV', -6),
)

CURRENT_UNITS = (
    ('MA', 1, 'MA', 'mA', -3),
    ('UA', 0, 'UA', 'uA', -6),
)
